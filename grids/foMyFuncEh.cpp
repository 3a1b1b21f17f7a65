/*
 * Reads a grid's filter row into conditions and turns them into the dataset's filter text, and
 * also saves and restores grid layouts in the registry and copies selections as text.
 * ReadGridFilterCells parses each changed cell, typed text through ParseFilterRowText and picked
 * values through resolvePicks, then checks the resulting piece with the dataset's filter compiler.
 * For each column it keeps, in a static map keyed by column id, the last condition taken, so that
 * a refused text leaves that condition in force with a hint. ApplyGridFilter joins every column's
 * piece with AND, falls back to those last conditions for pieces the dataset refuses, and sets the
 * filter. Picked values become pieces naming raw stored values, kept until ForgetResolvedPicks
 * clears them.
 */
#include "grids/foMyFuncEh.h"

#include "base/Exception.h"
#include "dataset/FilterExpr.h"
#include "dataset/Formats.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TDataSet.h"
#include "dataset/TField.h"
#include "ui/Registry.h"

#include <QHash>
#include <QHeaderView>
#include <QSet>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

// ---- filter row input ---------------------------------------------------------------------

namespace {

// Decimal counts as a number along with the built-in integer and floating types, so list items and
// compared values of either kind take the numeric branches.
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

// How a column's input is read: texts and Booleans are kept as text, while numbers and dates are
// converted.
enum class ColKind { Text, Number, DateTime, Boolean };

ColKind kindOf(const TColumnEh *column)
{
    // A multi-value column is read as text whatever its field's type, and so is a column with no
    // field.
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

// Only one pair of matching quotes, single or double, is removed, and only when it wraps the whole
// text: 'a' gives a, while 'a stays as it is.
QString unquote(const QString &s)
{
    if (s.size() >= 2 && (s.front() == u'\'' || s.front() == u'"') && s.back() == s.front())
        return s.mid(1, s.size() - 2);
    return s;
}

// Splits at the top-level separator (outside quotes and parentheses).
QStringList splitTopLevel(const QString &s, QChar sep)
{
    QStringList parts;
    QString cur;
    // A null QChar means no quote is open, and only the quote that opened closes it, so an
    // apostrophe inside double quotes is plain text.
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
        // Every character except a top-level separator is kept, quotes and parentheses included:
        // a;'b;c' splits into a and 'b;c'.
        cur += c;
    }
    // The last piece is added even when it is empty, so a trailing separator yields an empty
    // piece, which the list parser refuses.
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

// A relation word counts only with whitespace on both sides, at depth zero and outside quotes. In
// ">5 and <9" one AND is found at position 2 with length 5, which covers the spaces on both sides.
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
        // AND is tried before OR at each space; a word such as ANDY is not taken, because the
        // character right after the word must be whitespace.
        for (const auto &[word, isOr] : {std::pair{QStringLiteral("AND"), false}, std::pair{QStringLiteral("OR"), true}}) {
            const qsizetype end = i + 1 + word.size();
            // Because end must be before the text's end, a text ending in " and" has no relation
            // there, and the word stays part of the value.
            if (end < s.size() && s[end].isSpace()
                && QStringView(s).mid(i + 1, word.size()).compare(word, Qt::CaseInsensitive) == 0) {
                out.push_back({i, word.size() + 2, isOr});
                break;
            }
        }
    }
    return out;
}

// With asText (the operand of ~ and !~), any column keeps the text. Otherwise numbers go through
// fmt::TextToFloat and dates through fmt::TextToDateTime, and the error names the value that
// failed.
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

// Tries a list first, then a sign, then a bare value; error is set only when it returns false.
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
        // Semicolons separate the items when splitting by them gives at least two top-level
        // pieces, otherwise commas do. So "1,5; 2" splits at ; into 1,5 and 2, keeping decimal
        // commas, while "a, b" splits at the comma.
        const QStringList parts = splitTopLevel(inner, splitTopLevel(inner, u';').size() > 1 ? u';' : u',');
        QVariantList items;
        for (const QString &p : parts) {
            // An empty item, as in "in (1;;2)" or "in ()", is refused rather than read as an empty
            // value.
            if (p.trimmed().isEmpty()) {
                error = QStringLiteral("Пустой элемент в списке «%1»").arg(sign);
                return false;
            }
            QVariant v;
            // List items are never read as text, so in number and date columns each item must
            // convert.
            if (!readValue(p, kind, false, v, error))
                return false;
            items << v;
        }
        op = listOp;
        value = items;
        return true;
    }
    // Two-character signs come before their one-character prefixes, so >=5 is not read as > with
    // the value =5.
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
        // Only = and its negations <> and != take null: =null becomes IS NULL and <>NULL becomes
        // IS NOT NULL, both with no operand.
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
        // For ~ and !~ the operand stays text even in a number or date column, because it is
        // searched for inside the cell's text.
        if (!readValue(rest, kind, sop == fopLike || sop == fopNotLike, value, error))
            return false;
        // The dataset orders Booleans only against true and false.
        const bool order = sop == fopGreater || sop == fopLess || sop == fopGreaterOrEqual || sop == fopLessOrEqual;
        // For a Boolean column the operand is still the typed text with its quotes removed, so it
        // is compared to true and false as a word.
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

// Per-column state between reads of the filter row, found by column id in cellStates; text and
// picked decide whether a cell has to be read again.
struct CellState
{
    QString text;               // the cell's text last read
    bool picked = false;        // ... and whether it was a value picked from the drop-down
    TSTFilterExpressionEh good; // the last condition taken, in force while the text is not
    QString goodText;           // the text that condition came from, for the hint
    // Pieces of picked values (the value -> its rows), kept for the pick in the cell and for
    // the one in force; dropped when the dataset closes, since its rows are then gone.
    QHash<QString, QString> pickPieces;
};

// A function-local static, so the map is built on first use and shared by every grid; the code
// here never erases entries, it only clears their pickPieces.
std::unordered_map<quint64, CellState> &cellStates()
{
    static std::unordered_map<quint64, CellState> states;
    return states;
}

QString floatText(double v)
{
    return fmt::FloatToStr(v);
}

} // namespace

// Empty text gives an empty expression and true. One relation splits the text into two conditions,
// and more than one is an error. Out is left untouched on failure, and ExpressionType follows the
// column kind, with Booleans typed as text.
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
    // For example, ">1 AND <5 OR =9" has two relations and is refused as a whole.
    if (rels.size() > 1) {
        err = QStringLiteral("Можно соединить не больше двух условий (AND или OR)");
        ok = false;
    } else if (rels.empty()) {
        ok = parseCondition(s, kind, e.Operator1, e.Operand1, err);
    } else {
        const RelationAt r = rels.front();
        // The second condition is parsed only if the first one succeeded, so err keeps the first
        // failure.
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
    // Spaces and no-break spaces are dropped first, so digit groups written with spaces read as
    // one number; empty or unreadable text gives 0.
    QString s = S.trimmed();
    s.remove(u' ');
    s.remove(QChar(0xA0));
    if (s.isEmpty())
        return 0;
    double d = 0;
    return fmt::TextToFloat(s, d) ? d : 0;
}

// Numbers come out unquoted through fmt::FloatToStr and date-times quoted. Any other value is
// quoted after its % signs and apostrophes are removed, so it's 50% becomes 'its 50'.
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

// Builds four alternatives: F contains U, F equals U, and both again on UPPER(F), with U's
// apostrophes removed. For F Name and U AB the result is (Name LIKE '%AB%' OR Name='AB' OR
// UPPER(Name) LIKE '%AB%' OR UPPER(Name)='AB').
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
    // A plain name starts with a letter, _ or @ and holds only letters, digits, _ and @. The
    // filter keywords are bracketed too, so a field named Like becomes [Like] while Amount stays
    // Amount.
    bool plain = !F.isEmpty() && (F[0].isLetter() || F[0] == u'_' || F[0] == u'@');
    for (QChar c : F)
        plain = plain && (c.isLetterOrNumber() || c == u'_' || c == u'@');
    for (const char *kw : {"AND", "OR", "NOT", "LIKE", "IS", "NULL", "TRUE", "FALSE"})
        plain = plain && F.compare(QLatin1String(kw), Qt::CaseInsensitive) != 0;
    return plain ? F : u'[' + F + u']';
}

QString likePiece(const QString &F, const QVariant &v)
{
    // The value is uppercased after FilterValueText, and BuildLikeFilterText strips the quotes
    // that call added again: ab gives the pattern AB, and any % or ' in the value is gone.
    return BuildLikeFilterText(F, FilterValueText(v).toUpper());
}

// The bounds of what a typed date-time stands for: its whole day, or its whole minute.
void dateBounds(const QDateTime &v, QString &lo, QString &hi)
{
    // A time of exactly midnight is read as a whole day, so a date typed without a time spans
    // 00:00:00 to 23:59:59. A date typed with 10:15 spans 10:15:00 to 10:15:59.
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

// Both bounds are inclusive and cover the whole day or minute as dateBounds gives them.
QString dateRangePiece(const QString &F, const QDateTime &v)
{
    QString lo, hi;
    dateBounds(v, lo, hi);
    return u'(' + F + QStringLiteral(">='") + lo + QStringLiteral("' AND ") + F + QStringLiteral("<='") + hi
        + QStringLiteral("')");
}

// A closed range of x plus or minus the tolerance: x 10 with tolerance 0.005 gives F>=9.995 AND
// F<=10.005, written as floatText writes those numbers.
QString numberRangePiece(const QString &F, double x, double tolerance)
{
    return u'(' + F + QStringLiteral(">=") + floatText(x - tolerance) + QStringLiteral(" AND ") + F
        + QStringLiteral("<=") + floatText(x + tolerance) + u')';
}

// Only the plain comparison and null operators have a text here; list and like operators are
// written by their own branches of BuildOperatorFilterText.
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

// F is the name as fieldRef writes it, and B is always bracketed; each branch uses one or the
// other. A multi-value column turns = and <> into a like and a not-like search. The results start
// with a space or parenthesis, so conditionPiece and the grid filter can join them directly with
// AND and OR.
QString BuildOperatorFilterText(TSTFilterOperatorEh Operator, const QVariant &Value, const TColumnEh *Column)
{
    if (!Column || Operator == fopNone)
        return QString();
    const QString F = fieldRef(Column->FieldName());
    const QString B = u'[' + Column->FieldName() + u']';
    const TField *field = Column->Field();
    const bool multi = Column->Tag() == MULTI_VALUE_TAG;
    TSTFilterOperatorEh op = Operator;
    if (op == fopEqual && multi)
        op = fopLike;
    else if (op == fopNotEqual && multi)
        op = fopNotLike; // a list "is not" a value when the value is not in it

    // Each list item becomes its own piece, and the pieces are joined by OR. Numbers become a
    // range of plus or minus 0.005, multi-value columns a like search, and date-times their day or
    // minute; anything else becomes [F] = value. A value that is not a list gives a single
    // equality.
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
        // The negated like is wrapped whole, so NOT covers all four alternatives of the piece.
        const QString piece = likePiece(F, Value);
        return op == fopLike ? piece : QStringLiteral(" NOT (") + piece + QStringLiteral(") ");
    }
    if (field && field->IsDateTime() && Value.typeId() == QMetaType::QDateTime && op != fopIsNull
        && op != fopIsNotNull) {
        // Comparisons take the typed day (or minute) as a whole.
        QString lo, hi;
        dateBounds(Value.toDateTime(), lo, hi);
        const QString f = u' ' + B + u' ';
        switch (op) {
        case fopEqual: return dateRangePiece(F, Value.toDateTime());
        case fopNotEqual:
            // Not equal means outside the day or minute, that is, before its start or after its
            // end.
            return u'(' + F + QStringLiteral("<'") + lo + QStringLiteral("' OR ") + F + QStringLiteral(">'") + hi
                + QStringLiteral("')");
        // Greater than a day means after its last second, and less than a day means before its
        // first second. So for a date typed as a day, > leaves out that whole day while >= takes
        // it in.
        case fopGreater: return f + QStringLiteral("> '") + hi + u'\'';
        case fopGreaterOrEqual: return f + QStringLiteral(">= '") + lo + u'\'';
        case fopLess: return f + QStringLiteral("< '") + lo + u'\'';
        case fopLessOrEqual: return f + QStringLiteral("<= '") + hi + u'\'';
        default: break;
        }
    }
    // An equality on a number becomes a range 50 wide on each side, read back through its own
    // filter text: 120 gives 70 through 170.
    if (op == fopEqual && field && field->IsNumeric() && isNumberVariant(Value))
        return numberRangePiece(F, FilterTextToFloat(FilterValueText(Value)), 50);
    if ((op == fopIsNull || op == fopIsNotNull) && field && field->IsText()) {
        // An empty text is as empty as a missing one.
        return op == fopIsNull ? QStringLiteral(" (") + B + QStringLiteral(" IS NULL OR ") + B + QStringLiteral(" = '')")
                               : QStringLiteral(" (") + B + QStringLiteral(" IS NOT NULL AND ") + B
                + QStringLiteral(" <> '')");
    }
    QString piece = u' ' + B + u' ' + operatorText(op);
    if (op != fopIsNull && op != fopIsNotNull)
        piece += u' ' + FilterValueText(Value);
    return piece;
}

namespace {

// The piece of one condition of a column (both of its conditions with a relation); a
// picked value's piece is the one its pick was resolved to ("" while it is not).
QString conditionPiece(const TSTFilterExpressionEh &e, const TColumnEh *column)
{
    // No piece for an empty type, a missing first operator, or a column without a field.
    if (e.ExpressionType == fetNone || !column->Field() || e.Operator1 == fopNone)
        return QString();
    // A picked condition is never rebuilt from its value. Its piece is looked up under the picked
    // text in the column's pickPieces and stays empty until resolvePicks has stored it.
    if (e.Picked) {
        const auto it = cellStates().find(column->Id());
        return it == cellStates().end() ? QString() : it->second.pickPieces.value(e.Operand1.toString());
    }
    QString p = BuildOperatorFilterText(e.Operator1, e.Operand1, column);
    // The second condition is added only when there is a relation and an operator. An OR pair is
    // parenthesized so the ANDs that join columns cannot bind into it; an AND pair needs no
    // parentheses.
    if (e.Relation != frNone && e.Operator2 != fopNone) {
        p += QStringLiteral(" ") + (e.Relation == frOr ? QStringLiteral("OR") : QStringLiteral("AND"))
            + BuildOperatorFilterText(e.Operator2, e.Operand2, column);
        if (e.Relation == frOr)
            p = u'(' + p + u')';
    }
    return p;
}

// Whether the dataset takes a filter text, asked without setting it. A dataset without
// fields is not asked: it reads its filter when it opens.
bool datasetAccepts(const TDataSet *ds, const QString &text)
{
    // Empty text, and any text for a dataset with no fields, counts as accepted without compiling.
    if (!ds || ds->FieldCount() == 0 || text.trimmed().isEmpty())
        return true;
    std::vector<TFieldType> types;
    for (int i = 0; i < ds->FieldCount(); ++i)
        types.push_back(ds->Fields(i)->DataType());
    try {
        // The text is compiled against the dataset's field types and its case option, but never
        // set. Only EDatabaseError means a refusal; any other exception passes to the caller.
        dsimpl::FilterProgram::compile(
            text,
            [ds](QStringView name) {
                const TField *f = ds->FindField(name.toString());
                return f ? f->Index() : -1;
            },
            types, ds->FilterOptions().testFlag(foCaseInsensitive));
        return true;
    } catch (const EDatabaseError &) {
        return false;
    }
}

// The reason shown when the dataset refuses a cell's piece.
const QString kRefused = QStringLiteral("Условие не подходит к данным столбца");

// What stays in force while a cell's text is not taken, for its hint.
QString conditionInForce(const CellState *st)
{
    // A cell with no state, or with an empty last condition, has no filter in force on its column.
    if (!st || st->good.ExpressionType == fetNone)
        return QStringLiteral("Фильтр по этому столбцу не действует.");
    if (st->good.Picked)
        return QStringLiteral("Действует прежнее условие: значение «%1», выбранное из списка.")
            .arg(st->good.Operand1.toString());
    return QStringLiteral("Действует прежнее условие «%1».").arg(st->goodText.trimmed());
}

QString pickHint(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("Выбрано из списка: только строки с пустым значением.")
                           : QStringLiteral("Выбрано из списка: только строки со значением «%1».").arg(value);
}

// A cell whose text is not in force: tinted, with the reason and what applies instead.
void markNotInForce(TDBGridEh *grid, TColumnEh *col, const CellState *st, const QString &why)
{
    // The cell's expression goes back to the last condition taken, or to an empty one when there
    // is no state, while the hint gives the reason the typed text was not taken.
    const QString hint = why + QStringLiteral(". ") + conditionInForce(st);
    col->STFilter().SetExpression(st ? st->good : TSTFilterExpressionEh());
    col->STFilter().SetHint(hint, true);
    // Say it at once, where the user typed.
    if (grid->isVisible() && grid->horizontalHeader()) {
        QHeaderView *header = grid->horizontalHeader();
        const QRect cell = grid->FilterCellRect(col);
        if (!cell.isEmpty())
            QToolTip::showText(header->viewport()->mapToGlobal(cell.bottomLeft()), hint, header->viewport());
    }
}

// ---- picked values ----

// A picked value keeps the rows whose cell shows it as the value list does. The rows are
// found once, over every record, and the piece names their raw values, so no character of
// the value is read as filter syntax. A date-time entry stands for its minute.
const QString kListNumberMask = QStringLiteral("### ### ### ### ##0.00");
// Minutes are the finest step of the list's dates, so resolvePicks can write a date-time in this
// exact form as a range over its minute without scanning.
const QString kListDateTimeMask = QStringLiteral("yyyy-mm-dd hh:nn");

// Apostrophes are doubled rather than removed, so the literal names the text exactly: it's gives
// 'it''s'.
QString quoted(QString text)
{
    text.replace(u'\'', QStringLiteral("''"));
    return u'\'' + text + u'\'';
}

// "[F] = <the raw value>" in the dataset's filter syntax, exactly; "" when it cannot be written.
QString rawValuePiece(const TField *field, const QVariant &v)
{
    const QString F = u'[' + field->FieldName() + u']';
    // An invalid variant is a null cell and is matched by IS NULL.
    if (!v.isValid())
        return F + QStringLiteral(" IS NULL");
    const QString name = field->FieldName();
    QString lit;
    // Each type gets a literal that reads back as the same stored value: Booleans as TRUE or
    // FALSE, date-times to the millisecond, BCD in Decimal's own text, other non-float numbers in
    // whole digits, floats in 17 significant digits, and everything else quoted.
    if (field->DataType() == ftBoolean) {
        lit = v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    } else if (field->IsDateTime()) {
        lit = quoted(fmt::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"),
                                         ConvertToFieldType(ftDateTime, v, name).toDateTime()));
    } else if (field->DataType() == ftBCD) {
        lit = ConvertToFieldType(ftBCD, v, name).value<Decimal>().toString();
    } else if (field->IsNumeric() && field->DataType() != ftFloat) {
        lit = QString::number(v.toLongLong());
    } else if (field->IsNumeric()) {
        const double d = ConvertToFieldType(ftFloat, v, name).toDouble();
        // An infinite or NaN float cannot be written, and the empty result makes resolvePicks skip
        // that row.
        if (!std::isfinite(d))
            return QString();
        lit = QString::number(d, 'e', 16); // 17 digits: the same double again
    } else {
        lit = quoted(ValueToText(v));
    }
    return F + QStringLiteral(" = ") + lit;
}

// One pick waiting for its rows; pieces collects one raw-value piece per distinct stored value
// found, and seen keeps that list free of duplicates.
struct PendingPick
{
    TColumnEh *column;
    TField *field;
    QString value;
    bool multi;
    QStringList pieces;
    QSet<QString> seen;
};

// A plain column matches the list text exactly. A multi-value column matches when any ;-separated
// part, trimmed, equals the value, so b is shown by "a; b; c".
bool shows(const PendingPick &p, const QString &listText)
{
    if (!p.multi)
        return listText == p.value;
    for (const QString &piece : listText.split(u';'))
        if (piece.trimmed() == p.value)
            return true;
    return false;
}

// Resolves the picks into pieces, with one pass over every record for all of them.
void resolvePicks(TDataSet *ds, std::vector<PendingPick> &picks)
{
    std::vector<PendingPick *> scan;
    for (PendingPick &p : picks) {
        QDateTime minute;
        // A date-time value written exactly in the list's minute format needs no scan: it becomes
        // the range from its :00 to its :59.999 and so covers every stored value of that minute. A
        // text that reads as a date but is formatted differently is scanned like any other value.
        if (p.field->IsDateTime() && fmt::TextToDateTime(p.value, minute)
            && fmt::FormatDateTime(kListDateTimeMask, minute) == p.value) {
            const QString F = u'[' + p.field->FieldName() + u']';
            p.pieces << F + QStringLiteral(" >= ") + quoted(p.value + QStringLiteral(":00")) + QStringLiteral(" AND ") + F
                    + QStringLiteral(" <= ") + quoted(p.value + QStringLiteral(":59.999"));
        } else {
            scan.push_back(&p);
        }
    }
    if (!scan.empty() && ds->Active()) {
        // The rows that other columns hide now count as well: they show again when those change.
        const bool unfilter = ds->Filtered() && !ds->Filter().trimmed().isEmpty() && ds->Filter().trimmed() != u"1=1";
        // Controls stay disabled through the scan. On both exits they are enabled again, after the
        // filter has been restored.
        ds->DisableControls();
        try {
            if (unfilter)
                ds->SetFiltered(false);
            // One pass over the records serves every pick: each record's cell is compared as the
            // value list shows it, and its raw value is recorded.
            for (int row = 0; row < ds->RecordCount(); ++row) {
                for (PendingPick *p : scan) {
                    if (!shows(*p, ValueListTextAt(ds, row, p->field)))
                        continue;
                    const QString piece = rawValuePiece(p->field, ds->ValueAt(row, p->field->Index()));
                    if (!piece.isEmpty() && !p->seen.contains(piece)) {
                        p->seen.insert(piece);
                        p->pieces << piece;
                    }
                }
            }
            if (unfilter)
                ds->SetFiltered(true);
        } catch (...) {
            if (unfilter)
                ds->SetFiltered(true);
            ds->EnableControls();
            throw;
        }
        ds->EnableControls();
    }
    for (PendingPick &p : picks) {
        // A pick that matched no row becomes 1=0, so its filter lets no row through instead of
        // vanishing. The pieces are ORed, parenthesized and stored under the picked text in the
        // column's state, where conditionPiece finds them.
        const QString piece = p.pieces.isEmpty() ? QStringLiteral("1=0") : p.pieces.join(QStringLiteral(" OR "));
        cellStates()[p.column->Id()].pickPieces.insert(p.value, u'(' + piece + u')');
    }
}

} // namespace

// Rebuilds the text the value list shows for a cell. Numbers without a display format use the
// grouped two-decimal mask, date-times are shown to the minute, and anything else, nulls included,
// uses the dataset's display text. All results are trimmed, so the mask's leading spaces do not
// count.
QString ValueListTextAt(const TDataSet *DataSet, int Row, const TField *Field)
{
    const QVariant v = DataSet->ValueAt(Row, Field->Index());
    if (v.isValid() && Field->IsNumeric() && Field->DisplayFormat().isEmpty()) {
        const QString name = Field->FieldName();
        return (Field->DataType() == ftBCD
                    ? fmt::FormatDecimal(kListNumberMask, ConvertToFieldType(ftBCD, v, name).value<Decimal>())
                    : fmt::FormatFloat(kListNumberMask, ConvertToFieldType(ftFloat, v, name).toDouble()))
            .trimmed();
    }
    if (v.isValid() && Field->IsDateTime())
        return fmt::FormatDateTime(kListDateTimeMask, ConvertToFieldType(ftDateTime, v, Field->FieldName()).toDateTime())
            .trimmed();
    return DataSet->DisplayTextAt(Row, Field->Index()).trimmed();
}

// Works in two passes. First it collects the cells to read and every pick that lacks a piece, then
// resolves all picks in one scan. Second, it parses each collected cell, checks it with the
// dataset, and either takes it as the cell's condition or restores the last one with a hint.
void ReadGridFilterCells(TDBGridEh *grid)
{
    if (!grid)
        return;
    TDataSet *ds = grid->DataSet();
    auto &states = cellStates();
    // Cells whose text changed (or is not in force and may be now), and the picks to resolve.
    std::vector<TColumnEh *> toRead;
    std::vector<PendingPick> picks;
    // A pick is queued only if the column has no piece for that value yet and the same column and
    // value are not already queued; a column without a field is skipped.
    auto needPick = [&](TColumnEh *col, const QString &value) {
        const auto it = states.find(col->Id());
        if (it != states.end() && it->second.pickPieces.contains(value))
            return;
        for (const PendingPick &p : picks)
            if (p.column == col && p.value == value)
                return;
        if (TField *f = col->Field())
            picks.push_back({col, f, value, col->Tag() == MULTI_VALUE_TAG, {}, {}});
    };
    for (int i = 0; i < grid->Columns().Count(); ++i) {
        TColumnEh *col = grid->Columns().Items(i);
        const TColumnSTFilterEh &st = col->STFilter();
        const QString text = st.ExpressionStr();
        const auto it = states.find(col->Id());
        if (it == states.end()) {
            if (text.trimmed().isEmpty() && !st.Picked())
                continue; // a condition set in code stays
        } else if (it->second.good.Picked) {
            needPick(col, it->second.good.Operand1.toString());
        }
        // A cell is read again when its text or its picked flag changed, or when it is marked
        // unreadable, so a text refused earlier is tried again on every read.
        if (it == states.end() || it->second.text != text || it->second.picked != st.Picked() || st.Unreadable()) {
            toRead.push_back(col);
            if (st.Picked())
                needPick(col, text);
        }
    }
    if (!picks.empty() && ds)
        resolvePicks(ds, picks);

    for (TColumnEh *col : toRead) {
        CellState &st = states[col->Id()];
        st.text = col->STFilter().ExpressionStr();
        st.picked = col->STFilter().Picked();
        TSTFilterExpressionEh e;
        QString why;
        bool ok = true;
        // A picked text becomes its expression directly, while typed text is parsed according to
        // the column's kind.
        if (st.picked)
            e = PickedFilterExpressionEh(st.text);
        else
            ok = ParseFilterRowText(st.text, col, e, &why);
        // The piece is checked alone, without the other columns' pieces, so a condition can pass
        // here and still be refused together with the others.
        if (ok && !datasetAccepts(ds, conditionPiece(e, col))) {
            ok = false;
            why = kRefused;
        }
        if (ok) {
            // good and goodText change only on success, so a text refused later falls back to this
            // one.
            st.good = e;
            st.goodText = st.text;
            col->STFilter().SetExpression(e);
            col->STFilter().SetHint(st.picked ? pickHint(st.text) : QString());
        } else {
            markNotInForce(grid, col, &st, why);
        }
        // Only the pick in the cell and the one in force are worth keeping.
        for (auto p = st.pickPieces.begin(); p != st.pickPieces.end();) {
            const bool keep = (st.picked && p.key() == st.text) || (st.good.Picked && p.key() == st.good.Operand1.toString());
            p = keep ? std::next(p) : st.pickPieces.erase(p);
        }
    }
}

// Clears every resolved pick of the grid's columns; the pick in force gets its piece back on the
// next ReadGridFilterCells, which queues it again.
void ForgetResolvedPicks(TDBGridEh *grid)
{
    if (!grid)
        return;
    for (int i = 0; i < grid->Columns().Count(); ++i)
        if (const auto it = cellStates().find(grid->Columns().Items(i)->Id()); it != cellStates().end())
            it->second.pickPieces.clear();
}

QString FilterCellHint(const TColumnEh *column)
{
    return column ? column->STFilter().Hint() : QString();
}

// ExceptColumn gives no piece, so a caller can build the filter that all the other columns set.
QString BuildColumnFilterText(const TColumnEh *Column, const TColumnEh *ExceptColumn)
{
    if (!Column || Column == ExceptColumn)
        return QString();
    return conditionPiece(Column->STFilter().Expression(), Column);
}

// Pieces are joined with " AND ". chop(4) removes the last "AND " and leaves a trailing space, and
// with no pieces the text stays empty.
QString BuildGridFilterText(TDBGridEh *Grid, const TColumnEh *ExceptColumn)
{
    if (!Grid || !Grid->DataSet())
        return QString();
    QString text;
    for (int i = 0; i < Grid->Columns().Count(); ++i) {
        const QString piece = BuildColumnFilterText(Grid->Columns().Items(i), ExceptColumn);
        if (!piece.isEmpty())
            text += piece + QStringLiteral(" AND ");
    }
    text.chop(4);
    return text;
}

// Works only for a grid whose filter is local, and filters the grid's own dataset.
void ApplyGridFilter(TDBGridEh *Grid, TDataSet *, TColumnEh *ExceptColumn, bool)
{
    if (!Grid || !Grid->STFilter().Local)
        return;
    TDataSet *ds = Grid->DataSet();
    if (!ds)
        return;
    QString text = BuildGridFilterText(Grid, ExceptColumn);
    if (!datasetAccepts(ds, text)) {
        // A condition the dataset refuses (one set in code, or one the fields no longer
        // take) gives way to its column's last one; the other columns still apply.
        text.clear();
        // Each column is then checked alone. A refused piece is replaced by the column's last
        // condition taken; if that is refused too, it is dropped and the condition cleared. Either
        // way the cell is marked as not in force.
        for (int i = 0; i < Grid->Columns().Count(); ++i) {
            TColumnEh *col = Grid->Columns().Items(i);
            QString piece = BuildColumnFilterText(col, ExceptColumn);
            if (!datasetAccepts(ds, piece)) {
                const auto it = cellStates().find(col->Id());
                const CellState *st = it == cellStates().end() ? nullptr : &it->second;
                piece = st ? conditionPiece(st->good, col) : QString();
                if (!datasetAccepts(ds, piece)) {
                    piece.clear();
                    if (it != cellStates().end())
                        it->second.good = TSTFilterExpressionEh();
                }
                markNotInForce(Grid, col, st, kRefused);
            }
            if (!piece.isEmpty())
                text += piece + QStringLiteral(" AND ");
        }
        text.chop(4);
        // When each piece passes alone but not all together, nothing is set and the user is asked
        // to remove one.
        if (!datasetAccepts(ds, text))
            throw Exception(QStringLiteral("Условия строки фильтра вместе применить нельзя: уберите одно из них."));
    }
    // An empty filter is written as 1=1, so the dataset stays filtered by a condition every row
    // meets.
    if (text.isEmpty())
        text = QStringLiteral("1=1");
    ds->SetFilter(text);
    ds->SetFiltered(true);
}

// ---- layouts ------------------------------------------------------------------------------

namespace {

// Registry value names: each prefix plus the field name holds a column's width, visibility and
// place, and each index prefix plus a number from 0 holds one stored index definition.
const QString kColumn = QStringLiteral("Column_");
const QString kVisibleColumn = QStringLiteral("VisibleColumn_");
const QString kIndexColumn = QStringLiteral("IndexColumn_");
const QString kIndexFields = QStringLiteral("IndexDefs_Fields");
const QString kIndexDescending = QStringLiteral("IndexDefs_Descending");
const QString kIndexDescFields = QStringLiteral("IndexDefs_DescFields");

// Only a value stored as a number counts. A missing value, a string value or one that does not
// convert gives nothing, and the caller keeps its default.
std::optional<int> regInt(const QString &key, const QString &name)
{
    const QVariant v = ui::RegRead(key, name);
    if (!v.isValid() || v.typeId() == QMetaType::QString)
        return std::nullopt;
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

// The narrowest width that shows a column's title, each level of an "A|B" title (the lower one
// with room for a sort sign), and a date of its field's display format whole; the grid's own
// padding as its header and cells draw them.
int fitWidth(const TDBGridEh *grid, const QString &caption, const QString &dateFormat, bool sortSign)
{
    const QFontMetrics fm = grid->fontMetrics();
    const QStringList levels = caption.split(u'|');
    int need = 0;
    for (int i = 0; i < levels.size(); ++i) {
        const bool lower = i == levels.size() - 1;
        // Text width plus 6 and 2 of padding, with 14 more for the sort sign on the lowest level:
        // a lowest caption 100 wide with a title button needs 122.
        need = std::max(need, fm.horizontalAdvance(levels.at(i)) + 6 + (lower && sortSign ? 14 : 0) + 2);
    }
    if (!dateFormat.isEmpty()) {
        // A late day and time: as wide as any date of the format.
        const QDateTime sample(QDate(2028, 12, 28), QTime(23, 58, 58));
        need = std::max(need, fm.horizontalAdvance(fmt::FormatDateTime(dateFormat, sample)) + 4 + 4);
    }
    return need;
}

// A column of the designed layout that would cut its title or its dates is widened, once:
// a width the user saved is never touched.
void widenToFit(const TDBGridEh *grid, TColumnEh *column)
{
    const TField *f = column->Field();
    const QString dateFormat = f && f->IsDateTime() ? f->DisplayFormat() : QString();
    const int need = fitWidth(grid, column->Title().Caption(), dateFormat, column->Title().TitleButton());
    if (column->Width() < need)
        column->SetWidth(need);
}

bool sameFieldList(const QString &a, const QString &b)
{
    // The comparison ignores case, and an empty list never matches, so an index with no descending
    // fields is not taken as all descending.
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// Each column's width, visibility and position are written under its field name, so two columns of
// the same field share one set of values.
void SaveGridEhLayout(TDBGridEh *Grid, const QString &Key)
{
    if (!Grid)
        return;
    for (int p = 0; p < Grid->Columns().Count(); ++p) {
        const TColumnEh *c = Grid->Columns().Items(p);
        ui::RegWrite(Key, kColumn + c->FieldName(), c->Width());
        ui::RegWrite(Key, kVisibleColumn + c->FieldName(), c->Visible() ? 1 : 0);
        ui::RegWrite(Key, kIndexColumn + c->FieldName(), p);
    }
    auto *cds = qobject_cast<TClientDataSet *>(Grid->DataSet());
    if (!cds)
        return;
    // Only the index in force is kept: the load applies every stored definition in turn and
    // the last one stays, so anything else would come back as a different order.
    int count = 0;
    if (const TIndexDef *def = cds->IndexName().isEmpty() ? nullptr : cds->IndexDefs().Find(cds->IndexName())) {
        // An index saved as all descending keeps only the flag. Descending fields are stored only
        // for a partly descending index, and an empty value is stored otherwise.
        const bool allDesc = def->Options.testFlag(ixDescending) || sameFieldList(def->DescFields, def->Fields);
        ui::RegWrite(Key, kIndexFields + u'0', def->Fields);
        ui::RegWrite(Key, kIndexDescending + u'0', allDesc ? 1 : 0);
        ui::RegWrite(Key, kIndexDescFields + u'0', allDesc || def->DescFields.isEmpty() ? QVariant() : QVariant(def->DescFields));
        count = 1;
    }
    // Numbered values of an earlier save would otherwise be restored after ours.
    for (int i = count; ui::RegValueExists(Key, kIndexFields + QString::number(i)); ++i) {
        ui::RegDeleteValue(Key, kIndexFields + QString::number(i));
        ui::RegDeleteValue(Key, kIndexDescending + QString::number(i));
        ui::RegDeleteValue(Key, kIndexDescFields + QString::number(i));
    }
}

// Throws for a field of any dataset that is not a TClientDataSet. The marker shows only when the
// index in force sorts by exactly this one field: up for descending, down for ascending.
TSortMarkerEh SortMarkerForField(const TField *Field)
{
    if (!Field)
        return smNoneEh;
    const auto *cds = qobject_cast<const TClientDataSet *>(Field->DataSet());
    if (!cds)
        throw Exception(QStringLiteral("Invalid class typecast"));
    if (cds->IndexName().isEmpty())
        return smNoneEh;
    const TIndexDef *def = cds->IndexDefs().Find(cds->IndexName());
    if (!def || def->Fields != Field->FieldName())
        return smNoneEh;
    const bool desc = def->Options.testFlag(ixDescending) || def->DescFields == def->Fields;
    return desc ? smUpEh : smDownEh;
}

// Frozen columns are set to 0 while columns move and are put back at the end, even after a
// failure. Without a saved key the designed layout is only widened to fit. Otherwise widths,
// visibility and order come from the registry, and the stored index is applied to a
// TClientDataSet.
void LoadGridEhLayout(TDBGridEh *Grid, const QString &Key)
{
    if (!Grid)
        return;
    const int frozen = Grid->FrozenCols();
    Grid->SetFrozenCols(0);
    try {
        if (ui::RegKeyExists(Key)) {
            std::vector<TColumnEh *> cols;
            for (int i = 0; i < Grid->Columns().Count(); ++i)
                cols.push_back(Grid->Columns().Items(i));
            const int count = int(cols.size());
            struct Place
            {
                int pos;
                bool stored;
                TColumnEh *column;
            };
            std::vector<Place> order;
            for (int i = 0; i < count; ++i) {
                TColumnEh *c = cols[size_t(i)];
                // Loading a saved layout also turns on title buttons and end ellipses for every
                // column.
                c->Title().SetTitleButton(true);
                c->Title().SetEndEllipsis(true);
                c->SetEndEllipsis(true);
                if (const auto w = regInt(Key, kColumn + c->FieldName()))
                    c->SetWidth(*w);
                else
                    widenToFit(Grid, c);
                // Any width above 300, whether saved or widened, is cut to 300.
                if (c->Width() > 300)
                    c->SetWidth(300);
                const auto pos = regInt(Key, kIndexColumn + c->FieldName());
                // A position past the columns (one removed since) is ignored.
                const bool stored = pos && *pos >= 0 && *pos < count;
                // A column without a valid stored place takes its current index as its place.
                order.push_back({stored ? *pos : i, stored, c});
                if (const auto vis = regInt(Key, kVisibleColumn + c->FieldName()))
                    c->SetVisible(*vis != 0);
            }
            // A stable sort by stored position gives back exactly the saved order; moving the
            // columns one by one to their stored places would shift those placed before. A
            // column without a stored place keeps its own, after a stored one of the same place.
            std::stable_sort(order.begin(), order.end(), [](const Place &a, const Place &b) {
                // For example, columns A, B, C with stored places 1, none and 0 come out as C, A,
                // B. B's current index 1 ties with A's stored 1, and the stored place goes first.
                return a.pos != b.pos ? a.pos < b.pos : (a.stored && !b.stored);
            });
            for (int k = 0; k < count; ++k)
                order[size_t(k)].column->SetIndex(k);

            if (auto *cds = qobject_cast<TClientDataSet *>(Grid->DataSet())) {
                for (int i = 0;; ++i) {
                    const QVariant fields = ui::RegRead(Key, kIndexFields + QString::number(i));
                    if (!fields.isValid())
                        break;
                    // Every restored index ignores case.
                    TIndexOptions options = ixCaseInsensitive;
                    if (const auto d = regInt(Key, kIndexDescending + QString::number(i)); d && *d != 0)
                        options |= ixDescending;
                    const QString descFields = ui::RegRead(Key, kIndexDescFields + QString::number(i)).toString();
                    const QString F = fields.toString();
                    const TField *f = cds->FindField(F);
                    // A name that is not a field is still applied when it holds a ;, as a list of
                    // several fields that the single lookup cannot find.
                    if (f ? f->FieldKind() == fkCalculated : !F.contains(u';'))
                        continue; // a calculated field, or a field that is gone
                    // Each applied definition replaces all index definitions, and the index name
                    // follows it as ix plus the field list.
                    cds->IndexDefs().Clear();
                    cds->IndexDefs().Add(QStringLiteral("ix") + F, F, options, descFields);
                    cds->SetIndexName(QStringLiteral("ix") + F);
                }
                // The sort marker is set only when there is exactly one definition, and only on
                // the first column of that field; a multi-field list matches no column name.
                if (cds->IndexDefs().Count() == 1) {
                    const TIndexDef &def = cds->IndexDefs().Items(0);
                    for (TColumnEh *c : cols) {
                        if (c->FieldName() != def.Fields)
                            continue;
                        if (TField *f = c->Field())
                            c->Title().SetSortMarker(SortMarkerForField(f));
                        break;
                    }
                }
            }
        } else {
            // Without a saved layout only widths change, and only upward.
            for (int i = 0; i < Grid->Columns().Count(); ++i)
                widenToFit(Grid, Grid->Columns().Items(i));
        }
    } catch (...) {
        // A layout that cannot be restored leaves what was applied so far.
    }
    Grid->SetFrozenCols(frozen);
}

// ---- selection text -----------------------------------------------------------------------

QString AddCellText(const QString &Text, int ColIndex, int LastIndex)
{
    // A tab follows every cell except the one at LastIndex.
    return ColIndex == LastIndex ? Text : Text + u'\t';
}

namespace {

const QString kCRLF = QStringLiteral("\r\n");

// Writes a title line, every record from the first, then each footer row; the dataset is left at
// its end for the caller to restore.
QString columnsText(TDBGridEh *grid, TDataSet *ds, const std::vector<TColumnEh *> &cols)
{
    QString text;
    const int last = int(cols.size()) - 1;
    for (int i = 0; i <= last; ++i)
        text += AddCellText(cols[size_t(i)]->Title().Caption(), i, last);
    text += kCRLF;
    ds->First();
    while (!ds->Eof()) {
        for (int i = 0; i <= last; ++i)
            text += AddCellText(cols[size_t(i)]->DisplayText(), i, last);
        text += kCRLF;
        ds->Next();
    }
    for (int f = 0; f < grid->FooterRowCount(); ++f) {
        for (int i = 0; i <= last; ++i)
            text += AddCellText(grid->GetFooterValue(f, cols[size_t(i)]), i, last);
        text += kCRLF;
    }
    return text;
}

} // namespace

// Returns the current cell alone when nothing is selected. Otherwise it walks the dataset with
// controls disabled and restores the bookmark and controls on both exits.
QString GridSelectionToText(TDBGridEh *Grid)
{
    if (!Grid)
        return QString();
    const TDBGridEhSelection &sel = Grid->Selection();
    if (sel.SelectionType() == gstNon) {
        const TColumnEh *c = Grid->SelectedField();
        return c && c->Field() ? c->DisplayText() : QString();
    }
    TDataSet *ds = Grid->DataSet();
    if (!ds || !ds->Active())
        return QString();
    QString text;
    const TBookmark here = ds->GetBookmark();
    ds->DisableControls();
    try {
        switch (sel.SelectionType()) {
        case gstRecordBookmarks: {
            const std::vector<TColumnEh *> cols = Grid->Columns().VisibleColumns();
            const int last = int(cols.size()) - 1;
            for (int r = 0; r < sel.Rows().Count(); ++r) {
                if (!ds->BookmarkValid(sel.Rows()[r]))
                    continue; // a chosen row that the filter hides now
                ds->GotoBookmark(sel.Rows()[r]);
                for (int i = 0; i <= last; ++i)
                    text += AddCellText(cols[size_t(i)]->DisplayText(), i, last);
                text += kCRLF;
            }
            break;
        }
        case gstRectangle: {
            const TSelectionRectEh &rc = sel.Rect();
            if (!ds->BookmarkValid(rc.TopRow))
                break;
            ds->GotoBookmark(rc.TopRow);
            // Columns past the last are not read, and hidden ones inside the block are skipped.
            const int right = std::min(rc.RightCol, Grid->Columns().Count() - 1);
            for (;;) {
                for (int p = std::max(rc.LeftCol, 0); p <= right; ++p) {
                    const TColumnEh *c = Grid->Columns().Items(p);
                    if (c->Visible())
                        text += AddCellText(c->DisplayText(), p, rc.RightCol);
                }
                // The bottom row ends the loop after its cells are written, and CRLF goes only
                // between rows.
                if (ds->GetBookmark() == rc.BottomRow)
                    break;
                ds->Next();
                if (ds->Eof())
                    break;
                text += kCRLF;
            }
            break;
        }
        case gstColumns:
            text = columnsText(Grid, ds, sel.Columns());
            break;
        case gstAll:
            text = columnsText(Grid, ds, Grid->Columns().VisibleColumns());
            break;
        case gstNon:
            break;
        }
    } catch (...) {
        // The user's place and the controls come back before the exception passes on.
        if (ds->BookmarkValid(here))
            ds->GotoBookmark(here);
        ds->EnableControls();
        throw;
    }
    if (ds->BookmarkValid(here))
        ds->GotoBookmark(here);
    ds->EnableControls();
    return text;
}

std::unique_ptr<char16_t[]> GridSelectionToWideText(TDBGridEh *Grid)
{
    const QString text = GridSelectionToText(Grid);
    // Length plus one for the terminating zero.
    auto buf = std::make_unique<char16_t[]>(size_t(text.size()) + 1);
    std::copy(text.utf16(), text.utf16() + text.size(), buf.get());
    buf[size_t(text.size())] = u'\0';
    return buf;
}
