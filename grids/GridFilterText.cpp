/*
 * Turns the text typed in a filter-row cell into a column condition, and turns a condition back
 * into a piece of the dataset's filter text. ParseFilterRowText splits the text at one top-level
 * AND or OR. It reads each side with parseCondition into an operator and a value typed by the
 * column's kind, and fills a TSTFilterExpressionEh. BuildOperatorFilterText writes one operator
 * and value as filter syntax. It widens equality on dates to the typed day or minute, on numbers
 * to a range, and on multi-value columns to a LIKE search. FilterValueText and BuildLikeFilterText
 * write the literals those pieces share.
 */
#include "grids/GridFilterText.h"

#include "dataset/Formats.h"
#include "dataset/TField.h"
#include "remote/Decimal.h"

#include <QStringList>

#include <cmath>
#include <utility>
#include <vector>

// ---- filter row input ---------------------------------------------------------------------

namespace {

// Decimal is a user type, so it is tested by its registered id after the built-in numeric types.
bool isNumberVariant(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return v.typeId() == qMetaTypeId<Decimal>();
    }
}

double numberOf(const QVariant &v)
{
    if (v.typeId() == qMetaTypeId<Decimal>())
        return v.value<Decimal>().toDouble();
    return v.toDouble();
}

enum class ColKind { Text, Number, DateTime, Boolean };

// A multi-value column is read as text whatever its field is, so its values are searched for
// rather than compared. A column without a field is text too.
ColKind kindOf(const TColumnEh *column)
{
    if (!column || column->Tag() == MULTI_VALUE_TAG)
        return ColKind::Text;
    const TField *f = column->Field();
    if (f && f->IsNumeric())
        return ColKind::Number;
    if (f && f->IsDateTime())
        return ColKind::DateTime;
    if (f && f->DataType() == ftBoolean)
        return ColKind::Boolean;
    return ColKind::Text;
}

// Only a matching pair at both ends is removed: "'abc'" gives abc, while "'abc" or a lone quote
// stays as it is.
QString unquote(const QString &s)
{
    if (s.size() >= 2 && (s.front() == u'\'' || s.front() == u'"') && s.back() == s.front())
        return s.mid(1, s.size() - 2);
    return s;
}

// Splits at the top-level separator (outside quotes and parentheses).
QStringList splitTopLevel(const QString &s, QChar sep)
{
    // Quotes and parentheses are kept in the parts, and only the separator itself is dropped:
    // "a;(b;c)" split at ';' gives a and (b;c). A stray ')' drives depth below zero, after which
    // no separator splits.
    QStringList parts;
    QString cur;
    QChar quote;
    int depth = 0;
    for (QChar c : s) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            --depth;
        } else if (c == sep && depth == 0) {
            parts << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    parts << cur;
    return parts;
}

// Positions of " AND " / " OR " outside quotes and parentheses: {pos, length, isOr}.
struct RelationAt
{
    qsizetype pos;
    qsizetype len;
    bool isOr;
};

// A relation is a whitespace character, then AND or OR in any case, then another whitespace
// character, all outside quotes and parentheses. pos is the first whitespace, and len covers the
// word and both spaces. In ">1 and <5" the match is at 2 with length 5, leaving ">1" and "<5". A
// word joined to its neighbours, as in "brand", is no relation.
std::vector<RelationAt> findRelations(const QString &s)
{
    std::vector<RelationAt> out;
    QChar quote;
    int depth = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            continue;
        }
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        if (depth != 0 || !c.isSpace())
            continue;
        for (const auto &[word, isOr] : {std::pair{QStringLiteral("AND"), false}, std::pair{QStringLiteral("OR"), true}}) {
            const qsizetype end = i + 1 + word.size();
            if (end < s.size() && s[end].isSpace()
                && QStringView(s).mid(i + 1, word.size()).compare(word, Qt::CaseInsensitive) == 0) {
                out.push_back({i, word.size() + 2, isOr});
                break;
            }
        }
    }
    return out;
}

// asText forces a text value for the LIKE operators, so "~12" on a number column searches for the
// characters 12. A number or date that cannot be read fails with its message in error and leaves
// out unchanged.
bool readValue(const QString &raw, ColKind kind, bool asText, QVariant &out, QString &error)
{
    const QString v = unquote(raw.trimmed());
    if (asText || kind == ColKind::Text || kind == ColKind::Boolean) {
        out = v;
        return true;
    }
    if (kind == ColKind::Number) {
        double d = 0;
        // "inf" and "nan" read as numbers but no filter can hold them.
        if (!fmt::TextToFloat(v, d) || !std::isfinite(d)) {
            error = QStringLiteral("«%1» — не число").arg(v);
            return false;
        }
        out = d;
        return true;
    }
    QDateTime dt;
    if (!fmt::TextToDateTime(v, dt)) {
        error = QStringLiteral("«%1» — не дата (пишите дд.мм.гггг или дд.мм.гггг чч:мм)").arg(v);
        return false;
    }
    // Seconds are not kept: a condition on a time selects its whole minute.
    if (dt.time().second() != 0 || dt.time().msec() != 0)
        dt.setTime(QTime(dt.time().hour(), dt.time().minute()));
    out = dt;
    return true;
}

bool startsWithCI(QStringView s, QStringView prefix)
{
    return s.startsWith(prefix, Qt::CaseInsensitive);
}

// Tries the list forms first, then the operator signs, and takes anything else as a bare value;
// the first form that matches decides. Error texts end up in the cell's hint.
bool parseCondition(const QString &text, ColKind kind, TSTFilterOperatorEh &op, QVariant &value, QString &error)
{
    QString s = text.trimmed();
    if (s.isEmpty()) {
        error = QStringLiteral("Пустое условие рядом с AND/OR");
        return false;
    }
    // Lists: "in (a;b)" and "!in (a;b)".
    for (const auto &[sign, listOp] : {std::pair{QStringLiteral("!in"), fopNotIn}, std::pair{QStringLiteral("in"), fopIn}}) {
        if (!startsWithCI(s, sign))
            continue;
        const QString rest = s.mid(sign.size()).trimmed();
        if (!rest.startsWith(u'('))
            continue; // "index" is a plain value, not a list
        if (!rest.endsWith(u')')) {
            error = QStringLiteral("Список не закрыт скобкой «)»");
            return false;
        }
        const QString inner = rest.mid(1, rest.size() - 2);
        // The separator is ';' when the inner text has a top-level ';', otherwise ','. So "in
        // (1;2,5)" gives 1 and 2,5, while "in (1,2)" gives 1 and 2.
        const QStringList parts = splitTopLevel(inner, splitTopLevel(inner, u';').size() > 1 ? u';' : u',');
        QVariantList items;
        for (const QString &p : parts) {
            if (p.trimmed().isEmpty()) {
                error = QStringLiteral("Пустой элемент в списке «%1»").arg(sign);
                return false;
            }
            QVariant v;
            if (!readValue(p, kind, false, v, error))
                return false;
            items << v;
        }
        op = listOp;
        value = items;
        return true;
    }
    // Two-character signs come before their one-character prefixes, so ">=5" reads as >= with 5
    // and not as > with "=5". Likewise "!~" is tried before "~".
    static const std::pair<const char16_t *, TSTFilterOperatorEh> signs[] = {
        {u"!~", fopNotLike}, {u"~", fopLike},          {u">=", fopGreaterOrEqual}, {u"<=", fopLessOrEqual},
        {u"<>", fopNotEqual}, {u"!=", fopNotEqual},    {u"=", fopEqual},          {u">", fopGreater},
        {u"<", fopLess},
    };
    for (const auto &[sign, sop] : signs) {
        const QStringView sv(sign);
        if (!s.startsWith(sv))
            continue;
        const QString rest = s.mid(sv.size()).trimmed();
        // "= null", "<> null" and "!= null", with null in any case, become the null tests with no
        // value.
        if ((sop == fopEqual || sop == fopNotEqual) && rest.compare(u"null", Qt::CaseInsensitive) == 0) {
            op = sop == fopEqual ? fopIsNull : fopIsNotNull;
            value = QVariant();
            return true;
        }
        if (rest.isEmpty()) {
            error = QStringLiteral("После «%1» нет значения").arg(sv.toString());
            return false;
        }
        op = sop;
        if (!readValue(rest, kind, sop == fopLike || sop == fopNotLike, value, error))
            return false;
        // The dataset orders Booleans only against true and false.
        const bool order = sop == fopGreater || sop == fopLess || sop == fopGreaterOrEqual || sop == fopLessOrEqual;
        const QString b = value.toString();
        if (kind == ColKind::Boolean && order && b.compare(u"true", Qt::CaseInsensitive) != 0
            && b.compare(u"false", Qt::CaseInsensitive) != 0) {
            error = QStringLiteral("«%1» — логическое значение сравнивается только с True или False").arg(b);
            return false;
        }
        return true;
    }
    // A bare value: texts (and the True/False of Booleans) are searched for, numbers and
    // dates compared.
    op = kind == ColKind::Text || kind == ColKind::Boolean ? fopLike : fopEqual;
    return readValue(s, kind, false, value, error);
}

QString floatText(double v)
{
    return fmt::FloatToStr(v);
}

} // namespace

// An empty or blank text gives the default expression and succeeds, which clears the column's
// condition. Only one relation is allowed, and both sides are read against the same column kind.
// On failure out is left alone and error gets the message; on success error is cleared. Boolean
// columns get fetText, since they are searched like text.
bool ParseFilterRowText(const QString &text, const TColumnEh *column, TSTFilterExpressionEh &out, QString *error)
{
    QString err;
    TSTFilterExpressionEh e;
    const QString s = text.trimmed();
    if (s.isEmpty()) {
        out = e;
        return true;
    }
    const ColKind kind = kindOf(column);
    const auto rels = findRelations(s);
    bool ok = true;
    if (rels.size() > 1) {
        err = QStringLiteral("Можно соединить не больше двух условий (AND или OR)");
        ok = false;
    } else if (rels.empty()) {
        ok = parseCondition(s, kind, e.Operator1, e.Operand1, err);
    } else {
        const RelationAt r = rels.front();
        ok = parseCondition(s.left(r.pos), kind, e.Operator1, e.Operand1, err)
            && parseCondition(s.mid(r.pos + r.len), kind, e.Operator2, e.Operand2, err);
        e.Relation = r.isOr ? frOr : frAnd;
    }
    if (!ok) {
        if (error)
            *error = err;
        return false;
    }
    e.ExpressionType = kind == ColKind::Number ? fetNumber : kind == ColKind::DateTime ? fetDateTime : fetText;
    out = e;
    if (error)
        error->clear();
    return true;
}

// ---- filter text --------------------------------------------------------------------------

double FilterTextToFloat(const QString &S)
{
    // Spaces and no-break spaces are removed first, so a grouped number such as "1 234" reads as
    // 1234. An empty or unreadable text gives 0 rather than a failure.
    QString s = S.trimmed();
    s.remove(u' ');
    s.remove(QChar(0xA0));
    if (s.isEmpty())
        return 0;
    double d = 0;
    return fmt::TextToFloat(s, d) ? d : 0;
}

// Numbers are written bare with FloatToStr and date-times quoted with DateTimeToStr. Anything else
// is quoted with its percent signs and apostrophes removed, so the text cannot end the literal or
// add wildcards.
QString FilterValueText(const QVariant &Value)
{
    if (isNumberVariant(Value))
        return floatText(numberOf(Value));
    if (Value.typeId() == QMetaType::QDateTime)
        return u'\'' + fmt::DateTimeToStr(Value.toDateTime()) + u'\'';
    QString t = Value.toString();
    t.remove(u'%');
    t.remove(u'\'');
    return u'\'' + t + u'\'';
}

// Matches U as a substring or exactly, both against the field as stored and against UPPER of it,
// so an upper-cased U finds the value in any case. Apostrophes are removed, including the quotes
// FilterValueText puts around text values.
QString BuildLikeFilterText(const QString &F, const QString &U)
{
    QString u = U;
    u.remove(u'\'');
    return u'(' + F + QStringLiteral(" LIKE '%") + u + QStringLiteral("%' OR ") + F + QStringLiteral("='") + u
        + QStringLiteral("' OR UPPER(") + F + QStringLiteral(") LIKE '%") + u + QStringLiteral("%' OR UPPER(") + F
        + QStringLiteral(")='") + u + QStringLiteral("')");
}

namespace {

// A field name as the unbracketed pieces write it: bracketed when it is no plain name.
QString fieldRef(const QString &F)
{
    // A plain name starts with a letter, '_' or '@', holds only letters, digits, '_' and '@', and
    // is none of the filter keywords. Any other name is bracketed.
    bool plain = !F.isEmpty() && (F[0].isLetter() || F[0] == u'_' || F[0] == u'@');
    for (QChar c : F)
        plain = plain && (c.isLetterOrNumber() || c == u'_' || c == u'@');
    for (const char *kw : {"AND", "OR", "NOT", "LIKE", "IS", "NULL", "TRUE", "FALSE"})
        plain = plain && F.compare(QLatin1String(kw), Qt::CaseInsensitive) != 0;
    return plain ? F : u'[' + F + u']';
}

// The value goes through FilterValueText and upper case before BuildLikeFilterText strips its
// quotes, so neither '%' nor an apostrophe reaches the pattern.
QString likePiece(const QString &F, const QVariant &v)
{
    return BuildLikeFilterText(F, FilterValueText(v).toUpper());
}

// The bounds of what a typed date-time stands for: its whole day, or its whole minute.
void dateBounds(const QDateTime &v, QString &lo, QString &hi)
{
    // Midnight stands for the whole day, from 00:00:00 to 23:59:59. Any other time stands for its
    // minute: 14:30 gives 14:30:00 to 14:30:59. Both bounds are written after the date as
    // dd.mm.yyyy.
    if (v.time() == QTime(0, 0)) {
        const QString d = fmt::FormatDateTime(QStringLiteral("dd.mm.yyyy"), v);
        lo = d + QStringLiteral(" 00:00:00");
        hi = d + QStringLiteral(" 23:59:59");
    } else {
        const QString t = fmt::FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn"), v);
        lo = t + QStringLiteral(":00");
        hi = t + QStringLiteral(":59");
    }
}

QString dateRangePiece(const QString &F, const QDateTime &v)
{
    QString lo, hi;
    dateBounds(v, lo, hi);
    return u'(' + F + QStringLiteral(">='") + lo + QStringLiteral("' AND ") + F + QStringLiteral("<='") + hi
        + QStringLiteral("')");
}

// Both bounds are inclusive: x 2.5 with tolerance 0.005 gives F>=2.495 AND F<=2.505, as floatText
// writes the numbers.
QString numberRangePiece(const QString &F, double x, double tolerance)
{
    return u'(' + F + QStringLiteral(">=") + floatText(x - tolerance) + QStringLiteral(" AND ") + F
        + QStringLiteral("<=") + floatText(x + tolerance) + u')';
}

// Only the plain comparisons and the null tests have a sign here. The list and LIKE operators are
// written by BuildOperatorFilterText itself and give "".
QString operatorText(TSTFilterOperatorEh op)
{
    switch (op) {
    case fopEqual: return QStringLiteral("=");
    case fopNotEqual: return QStringLiteral("<>");
    case fopGreater: return QStringLiteral(">");
    case fopLess: return QStringLiteral("<");
    case fopGreaterOrEqual: return QStringLiteral(">=");
    case fopLessOrEqual: return QStringLiteral("<=");
    case fopIsNull: return QStringLiteral("IS NULL");
    case fopIsNotNull: return QStringLiteral("IS NOT NULL");
    default: return QString();
    }
}

} // namespace

// Writes one operator with its value as a filter piece for the column's field; "" when there is no
// column or no operator. F is the name as fieldRef writes it, and B is always bracketed; each kind
// of piece below uses one or the other.
QString BuildOperatorFilterText(TSTFilterOperatorEh Operator, const QVariant &Value, const TColumnEh *Column)
{
    if (!Column || Operator == fopNone)
        return QString();
    const QString F = fieldRef(Column->FieldName());
    const QString B = u'[' + Column->FieldName() + u']';
    const TField *field = Column->Field();
    const bool multi = Column->Tag() == MULTI_VALUE_TAG;
    TSTFilterOperatorEh op = Operator;
    // On a multi-value column equality means containing the value, so = and <> become LIKE and NOT
    // LIKE.
    if (op == fopEqual && multi)
        op = fopLike;
    else if (op == fopNotEqual && multi)
        op = fopNotLike; // a list "is not" a value when the value is not in it

    // Each list element gets the piece its kind needs: numbers a ±0.005 range, multi-value columns
    // a LIKE search, date-times their day or minute, and anything else an equality. The pieces are
    // joined with OR. A value that is not a list gives a single equality.
    if (op == fopIn || op == fopNotIn) {
        QStringList pieces;
        if (Value.typeId() == QMetaType::QVariantList) {
            for (const QVariant &el : Value.toList()) {
                if (field && field->IsNumeric() && isNumberVariant(el))
                    pieces << numberRangePiece(F, numberOf(el), 0.005);
                else if (multi)
                    pieces << likePiece(F, el);
                else if (field && field->IsDateTime() && el.typeId() == QMetaType::QDateTime)
                    pieces << dateRangePiece(F, el.toDateTime());
                else
                    pieces << B + QStringLiteral(" = ") + FilterValueText(el);
            }
        } else {
            pieces << B + QStringLiteral(" = ") + FilterValueText(Value);
        }
        const QString list = QStringLiteral(" (") + pieces.join(QStringLiteral(" OR ")) + u')';
        // A "not in" list really excludes its values.
        return op == fopIn ? list : QStringLiteral(" NOT") + list + u' ';
    }
    if (op == fopLike || op == fopNotLike) {
        const QString piece = likePiece(F, Value);
        return op == fopLike ? piece : QStringLiteral(" NOT (") + piece + QStringLiteral(") ");
    }
    // With a date-time value, comparisons take the typed day or minute as a whole: > and <= use
    // the upper bound, >= and < the lower one. So "> a day" excludes that whole day, and "<= a
    // day" includes it.
    if (field && field->IsDateTime() && Value.typeId() == QMetaType::QDateTime && op != fopIsNull
        && op != fopIsNotNull) {
        // Comparisons take the typed day (or minute) as a whole.
        QString lo, hi;
        dateBounds(Value.toDateTime(), lo, hi);
        const QString f = u' ' + B + u' ';
        switch (op) {
        case fopEqual: return dateRangePiece(F, Value.toDateTime());
        case fopNotEqual:
            return u'(' + F + QStringLiteral("<'") + lo + QStringLiteral("' OR ") + F + QStringLiteral(">'") + hi
                + QStringLiteral("')");
        case fopGreater: return f + QStringLiteral("> '") + hi + u'\'';
        case fopGreaterOrEqual: return f + QStringLiteral(">= '") + lo + u'\'';
        case fopLess: return f + QStringLiteral("< '") + lo + u'\'';
        case fopLessOrEqual: return f + QStringLiteral("<= '") + hi + u'\'';
        default: break;
        }
    }
    if (op == fopEqual && field && field->IsNumeric() && isNumberVariant(Value))
        return numberRangePiece(F, FilterTextToFloat(FilterValueText(Value)), 50);
    if ((op == fopIsNull || op == fopIsNotNull) && field && field->IsText()) {
        // An empty text is as empty as a missing one.
        return op == fopIsNull ? QStringLiteral(" (") + B + QStringLiteral(" IS NULL OR ") + B + QStringLiteral(" = '')")
                               : QStringLiteral(" (") + B + QStringLiteral(" IS NOT NULL AND ") + B
                + QStringLiteral(" <> '')");
    }
    // Any other case is written as " [F] op value", and the null tests get no value.
    QString piece = u' ' + B + u' ' + operatorText(op);
    if (op != fopIsNull && op != fopIsNotNull)
        piece += u' ' + FilterValueText(Value);
    return piece;
}
