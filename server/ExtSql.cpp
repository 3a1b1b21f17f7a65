/*
 * Reads a filter condition text against five fixed forms and, on a match, builds SQL of its own
 * with every value bound; anything else is refused with a ServerError. tokenize splits both the
 * input and the form patterns into tokens, and formTokens caches the patterns' tokens once. parse
 * tries each form through matchForm, which compares literal tokens, checks the kind of each slot,
 * limits field slots to the listed counterparty columns and requires a repeated slot to carry the
 * same value. On a match, sqlOf and the slot values fill a Condition. Otherwise the refusal uses
 * the reason from the form whose match got furthest.
 */
#include "ExtSql.h"

#include "Registry.h"

#include <QHash>

#include <limits>

namespace srv::extsql {

namespace {

// Every refusal text starts with this prefix, so the message names the condition as its source.
const QString kPrefix = QStringLiteral("Неверное условие отбора (@ExtSQL): ");

[[noreturn]] void refuse(const QString &why)
{
    throw ServerError(kPrefix + why);
}

// A character as the refusal shows it: control and invisible characters by their code.
QString shown(QChar c)
{
    // Printable, non-blank characters are shown as they are; anything else is shown by its code.
    // For example, a tab gives "U+0009".
    if (c.isPrint() && !c.isSpace())
        return QString(c);
    return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
}

QString shortened(const QString &s)
{
    // Texts longer than 24 characters are cut to their first 24 plus an ellipsis, which keeps a
    // refusal short however long the input is.
    return s.size() <= 24 ? s : s.left(24) + QStringLiteral("…");
}

enum class Tok { Word, Int, Text, Punct, Slot };

struct Token
{
    Tok kind = Tok::Punct;
    QString text;  // Word: as written; Text: the value, quotes undone; Punct: the character; Slot: its letter
    qint64 num = 0; // Int
    int pos = 0;    // 1-based character position in the condition
};

bool isBlank(QChar c)
{
    // Only these four characters count as blanks; any other space character is refused as an
    // invalid character.
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool isWordStart(QChar c)
{
    // Only ASCII letters and the underscore can start a word. Digits may follow but not lead, and
    // non-ASCII letters are refused.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Identifiers and keywords, integers, quoted texts with doubled quotes, and ( ) = . ;
// `withSlots` lets the forms below write their values as $X.
QList<Token> tokenize(const QString &s, bool withSlots = false)
{
    QList<Token> out;
    const int n = int(s.size());
    int i = 0;
    while (i < n) {
        const QChar c = s.at(i);
        if (isBlank(c)) {
            ++i;
            continue;
        }
        Token t;
        t.pos = i + 1;
        if (isWordStart(c)) {
            int j = i + 1;
            while (j < n && (isWordStart(s.at(j)) || isDigit(s.at(j))))
                ++j;
            t.kind = Tok::Word;
            t.text = s.mid(i, j - i);
            i = j;
        } else if (isDigit(c) || (c == u'-' && i + 1 < n && isDigit(s.at(i + 1)))) {
            int j = c == u'-' ? i + 1 : i;
            qint64 v = 0;
            // Accumulation stops once the value passes INT_MAX + 1, so a long run of digits cannot
            // overflow qint64. INT_MAX + 1 is still allowed because "-2147483648" reaches
            // 2147483648 before negation and then becomes INT_MIN, while "2147483648" fails the
            // range check below.
            bool big = false;
            for (; j < n && isDigit(s.at(j)); ++j) {
                if (!big)
                    v = v * 10 + (s.at(j).unicode() - u'0');
                big = big || v > qint64(std::numeric_limits<int>::max()) + 1;
            }
            if (c == u'-')
                v = -v;
            if (big || v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
                refuse(QStringLiteral("число %1 в позиции %2 вне допустимого диапазона")
                           .arg(shortened(s.mid(i, j - i)))
                           .arg(i + 1));
            t.kind = Tok::Int;
            t.num = v;
            // The text keeps the number as written, sign included.
            t.text = s.mid(i, j - i);
            i = j;
        } else if (c == u'\'') {
            // Inside quotes, a doubled quote stands for one quote character, so 'O''Neil' gives
            // O'Neil. End of input before the closing quote is refused with the opening position.
            QString value;
            int j = i + 1;
            for (;;) {
                if (j >= n)
                    refuse(QStringLiteral("не закрыта кавычка, открытая в позиции %1").arg(i + 1));
                if (s.at(j) == u'\'') {
                    if (j + 1 < n && s.at(j + 1) == u'\'') {
                        value += u'\'';
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += s.at(j++);
            }
            t.kind = Tok::Text;
            t.text = value;
            i = j;
        } else if (c == u'(' || c == u')' || c == u'=' || c == u'.') {
            t.kind = Tok::Punct;
            t.text = QString(c);
            ++i;
        } else if (withSlots && c == u'$' && i + 1 < n) {
            t.kind = Tok::Slot;
            t.text = QString(s.at(i + 1));
            i += 2;
        } else {
            refuse(QStringLiteral("недопустимый символ «%1» в позиции %2").arg(shown(c)).arg(i + 1));
        }
        out.append(t);
    }
    return out;
}

// The forms as the client's builders write them; blanks are free between tokens.
//   $U user id, $S a quoted text, $F a counterparty field, $V a quoted text or an integer,
//   $C and $A ids. A slot that comes again must carry the same value.
struct Form
{
    Shape shape;
    const char16_t *pattern;
};

// parse tries the forms in this order, and the index of a form here is the same as its index in
// formTokens.
const Form kForms[] = {
    {Shape::Buffer, u"AND id_File in (select id_File from VX_Buff where id_User=$U)"},
    {Shape::WorkType, u"AND (WorkTypeName1 = $S OR WorkTypeName2 = $S OR WorkTypeName3 = $S"
                      u" OR WorkTypeName4 = $S OR WorkTypeName5 = $S)"},
    {Shape::CounterpartyField, u"AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE $F = $V)"
                               u" OR id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE $F = $V))"},
    {Shape::CounterpartyLink, u"AND ( (id_Bayer = $C AND id_Seller in (SELECT id_Obj FROM VW_CA X1 (NOLOCK)"
                              u" WHERE X1.id_Obj = $A)) OR (id_Seller = $C AND id_Bayer in"
                              u" (SELECT id_Obj FROM VW_CA X2 (NOLOCK) WHERE X2.id_Obj = $A)))"},
    {Shape::WorkTypeLink, u"AND (id_WorkType = $A OR id_WorkType2 = $A OR id_WorkType3 = $A"
                          u" OR id_WorkType4 = $A OR id_WorkType5 = $A) AND (id_Bayer = $C OR id_Seller = $C)"},
};

const QList<QList<Token>> &formTokens()
{
    // The patterns are tokenized once, on first use, and shared by every later parse.
    static const QList<QList<Token>> forms = [] {
        QList<QList<Token>> l;
        for (const Form &f : kForms)
            l.append(tokenize(QString::fromUtf16(f.pattern), true));
        return l;
    }();
    return forms;
}

// The five text columns of the search window's counterparty grid, the only fields a
// counterparty-field condition may name.
const char *const kCounterpartyFields[] = {"ObjName", "CAName", "isSellerStr", "isBayerStr", "isUsedStr"};

// The comparison ignores case, and the result is the listed spelling, so "objname" gives
// "ObjName". Only a listed name can ever reach the SQL.
std::optional<QString> counterpartyField(const QString &name)
{
    for (const char *f : kCounterpartyFields)
        if (name.compare(QLatin1String(f), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(f);
    return std::nullopt;
}

QString expected(const Token &t)
{
    // Literal tokens are quoted as written. Slots are described by the kind of value they take,
    // and U, C and A fall to "number".
    if (t.kind != Tok::Slot)
        return QStringLiteral("«%1»").arg(t.text);
    switch (t.text.at(0).unicode()) {
    case u'S':
        return QStringLiteral("текст в кавычках");
    case u'F':
        return QStringLiteral("имя поля");
    case u'V':
        return QStringLiteral("текст в кавычках или число");
    default:
        return QStringLiteral("число");
    }
}

struct Match
{
    bool ok = false;
    // parse keeps the failed match with the largest reached, so the refusal explains the form the
    // input came closest to.
    int reached = -1; // index of the input token where the match stopped
    QString why;
    QHash<QChar, Token> values;
};

// Used for repeated slots. Integers compare by value, so 05 equals 5; words compare without case;
// texts must be identical.
bool sameValue(const Token &a, const Token &b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Tok::Int:
        return a.num == b.num;
    case Tok::Word:
        return a.text.compare(b.text, Qt::CaseInsensitive) == 0;
    default:
        return a.text == b.text;
    }
}

Match matchForm(const QList<Token> &form, const QList<Token> &in, int textLength)
{
    Match m;
    // Past the last token, the position reported is one after the end of the text.
    auto posOf = [&](int i) { return i < in.size() ? in[i].pos : textLength + 1; };
    for (int i = 0; i < form.size(); ++i) {
        const Token &want = form[i];
        // reached is updated before each check, so a failure at step i records i.
        m.reached = i;
        if (i >= in.size()) {
            m.why = QStringLiteral("условие обрывается, в конце ожидалось %1").arg(expected(want));
            return m;
        }
        const Token &got = in[i];
        if (want.kind != Tok::Slot) {
            const bool same = want.kind == got.kind
                && (want.kind == Tok::Word ? want.text.compare(got.text, Qt::CaseInsensitive) == 0
                                           : want.text == got.text);
            if (!same) {
                m.why = QStringLiteral("в позиции %1 ожидалось %2").arg(posOf(i)).arg(expected(want));
                return m;
            }
            continue;
        }
        const QChar slot = want.text.at(0);
        bool kindOk = false;
        switch (slot.unicode()) {
        case u'S':
            kindOk = got.kind == Tok::Text;
            break;
        case u'F':
            kindOk = got.kind == Tok::Word;
            break;
        case u'V':
            kindOk = got.kind == Tok::Text || got.kind == Tok::Int;
            break;
        default:
            kindOk = got.kind == Tok::Int;
            break;
        }
        if (!kindOk) {
            m.why = QStringLiteral("в позиции %1 ожидалось %2").arg(posOf(i)).arg(expected(want));
            return m;
        }
        // A field slot must also name one of the listed counterparty columns, not just any word.
        if (slot == u'F' && !counterpartyField(got.text)) {
            m.why = QStringLiteral("неизвестное поле «%1» в позиции %2").arg(shortened(got.text)).arg(got.pos);
            return m;
        }
        // The first occurrence of a slot fixes its value. For example, in the kind-of-activity
        // form, 'a' four times and then 'b' is refused, naming both positions.
        const auto seen = m.values.constFind(slot);
        if (seen != m.values.cend()) {
            if (!sameValue(*seen, got)) {
                m.why = QStringLiteral("значение в позиции %1 не совпадает с тем же значением в позиции %2")
                            .arg(got.pos)
                            .arg(seen->pos);
                return m;
            }
        } else {
            m.values.insert(slot, got);
        }
    }
    // A full match sets reached to the form's size, above any partial match. Input tokens beyond
    // the form are then refused as extra text.
    m.reached = int(form.size());
    if (in.size() > form.size()) {
        m.why = QStringLiteral("лишний текст в позиции %1").arg(in[form.size()].pos);
        return m;
    }
    m.ok = true;
    return m;
}

// %1 is only ever filled with a listed counterparty column, and the value is only ever bound as
// :ext_v.
const QString kFieldSql = QStringLiteral(
    "(f.id_Seller IN (SELECT ca.id_Obj FROM VW_CA ca WHERE ca.%1 = :ext_v)"
    " OR f.id_Bayer IN (SELECT ca.id_Obj FROM VW_CA ca WHERE ca.%1 = :ext_v))");

// The SQL refers to the file as alias f and to the kind-of-activity names as w1..w5. Values appear
// only as :ext_ placeholders.
QString sqlOf(Shape shape, const QString &field = QString())
{
    switch (shape) {
    case Shape::Buffer:
        return QStringLiteral("f.id_File IN (SELECT vb.id_File FROM VX_Buff vb WHERE vb.id_User = :ext_u)");
    case Shape::WorkType:
        return QStringLiteral("(w1.ObjName = :ext_v OR w2.ObjName = :ext_v OR w3.ObjName = :ext_v"
                              " OR w4.ObjName = :ext_v OR w5.ObjName = :ext_v)");
    case Shape::CounterpartyField:
        return kFieldSql.arg(field);
    case Shape::CounterpartyLink:
        return QStringLiteral(
            "((f.id_Bayer = :ext_c AND f.id_Seller IN (SELECT ca.id_Obj FROM VW_CA ca WHERE ca.id_Obj = :ext_a))"
            " OR (f.id_Seller = :ext_c AND f.id_Bayer IN (SELECT ca.id_Obj FROM VW_CA ca WHERE ca.id_Obj = :ext_a)))");
    case Shape::WorkTypeLink:
        return QStringLiteral("(f.id_WorkType = :ext_a OR f.id_WorkType2 = :ext_a OR f.id_WorkType3 = :ext_a"
                              " OR f.id_WorkType4 = :ext_a OR f.id_WorkType5 = :ext_a)"
                              " AND (f.id_Bayer = :ext_c OR f.id_Seller = :ext_c)");
    }
    return QString();
}

QVariant valueOf(const Token &t)
{
    // Int tokens were range-checked in tokenize, so the int cast keeps their value.
    return t.kind == Tok::Int ? QVariant(int(t.num)) : QVariant(t.text);
}

} // namespace

std::optional<Condition> parse(const QString &text)
{
    // An empty text means there is no condition.
    if (text.isEmpty())
        return std::nullopt;
    // The length is checked before tokenizing, which bounds the work done on any input.
    if (text.size() > kMaxLength)
        refuse(QStringLiteral("текст длиннее %1 символов").arg(kMaxLength));
    const QList<Token> in = tokenize(text);
    // A text of blanks alone also means there is no condition.
    if (in.isEmpty())
        return std::nullopt;

    const QList<QList<Token>> &forms = formTokens();
    // best starts with reached at -1, so the first failed form always replaces it. On a tie, the
    // earlier form is kept.
    Match best;
    for (qsizetype k = 0; k < forms.size(); ++k) {
        Match m = matchForm(forms[k], in, int(text.size()));
        if (m.ok) {
            Condition c;
            c.shape = kForms[k].shape;
            switch (c.shape) {
            case Shape::Buffer:
                // The user id is kept separately as well, so the caller can check access to that
                // user's buffer.
                c.bufferUser = int(m.values.value(u'U').num);
                c.binds = {{QStringLiteral(":ext_u"), *c.bufferUser}};
                c.sql = sqlOf(c.shape);
                break;
            case Shape::WorkType:
                c.binds = {{QStringLiteral(":ext_v"), m.values.value(u'S').text}};
                c.sql = sqlOf(c.shape);
                break;
            case Shape::CounterpartyField:
                c.binds = {{QStringLiteral(":ext_v"), valueOf(m.values.value(u'V'))}};
                // This lookup cannot fail, because matchForm has already accepted the field name.
                c.field = *counterpartyField(m.values.value(u'F').text);
                c.sql = sqlOf(c.shape, c.field);
                break;
            case Shape::CounterpartyLink:
            case Shape::WorkTypeLink:
                c.binds = {{QStringLiteral(":ext_c"), int(m.values.value(u'C').num)},
                           {QStringLiteral(":ext_a"), int(m.values.value(u'A').num)}};
                c.sql = sqlOf(c.shape);
                break;
            }
            return c;
        }
        if (m.reached > best.reached)
            best = std::move(m);
    }
    // Every failed match sets why, so when no form matches, the refusal always has a reason.
    refuse(best.why);
}

// The counterparty-field form adds one SQL text per listed column, so the list has four fixed
// texts plus five field variants.
QStringList allSqlForms()
{
    QStringList out;
    for (const Form &f : kForms) {
        if (f.shape != Shape::CounterpartyField) {
            out << sqlOf(f.shape);
            continue;
        }
        for (const char *field : kCounterpartyFields)
            out << sqlOf(f.shape, QString::fromLatin1(field));
    }
    return out;
}

} // namespace srv::extsql
