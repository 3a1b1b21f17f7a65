#include "FilterExpr.h"

#include "Collation.h"
#include "Formats.h"

#include "base/Exception.h"

#include <cmath>
#include <string>
#include <string_view>
#include <limits>

namespace dsimpl {

namespace {

// ---- values --------------------------------------------------------------------------

struct Val
{
    enum K : uint8_t { Null, Bool, Int, Dec, Float, Date, Text };
    K k = Null;
    int64_t i = 0; // Bool, Int, Dec (scaled), Date (wall-clock ms)
    double f = 0;
    QString s; // Text; for a number literal also its source text
};

enum class SType { Null, Bool, Num, Date, Text };

SType staticType(TFieldType t)
{
    switch (kindOf(t)) {
    case Kind::Float: return SType::Num;
    case Kind::Bool: return SType::Bool;
    case Kind::Text: return SType::Text;
    case Kind::Int:
        return (t == ftDate || t == ftTime || t == ftDateTime) ? SType::Date : SType::Num;
    }
    return SType::Text;
}

double toDouble(const Val &v)
{
    switch (v.k) {
    case Val::Float: return v.f;
    case Val::Dec: return double(v.i) / double(Decimal::Factor);
    default: return double(v.i);
    }
}

int cmpNum(const Val &a, const Val &b)
{
    if (a.k == Val::Float || b.k == Val::Float) {
        const double x = toDouble(a), y = toDouble(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.k == Val::Dec || b.k == Val::Dec) {
        constexpr int64_t lim = std::numeric_limits<int64_t>::max() / Decimal::Factor;
        auto scaled = [&](const Val &v, int64_t &out) {
            if (v.k == Val::Dec) {
                out = v.i;
                return true;
            }
            if (v.i > lim || v.i < -lim)
                return false;
            out = v.i * Decimal::Factor;
            return true;
        };
        int64_t x, y;
        if (!scaled(a, x) || !scaled(b, y)) {
            const double dx = toDouble(a), dy = toDouble(b);
            return dx < dy ? -1 : (dx > dy ? 1 : 0);
        }
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
}

QString textOf(const Val &v)
{
    switch (v.k) {
    case Val::Null: return QString();
    case Val::Text: return v.s;
    case Val::Bool: return v.i ? QStringLiteral("True") : QStringLiteral("False");
    case Val::Int: return v.s.isEmpty() ? QString::number(v.i) : v.s;
    case Val::Dec: return v.s.isEmpty() ? fmt::DecimalToStr(Decimal::fromScaled(v.i)) : v.s;
    case Val::Float: return v.s.isEmpty() ? fmt::FloatToStr(v.f) : v.s;
    case Val::Date: return fmt::DateTimeToStr(wire::fromWallMsecs(v.i));
    }
    return QString();
}

[[noreturn]] void fail(int pos, const QString &what)
{
    throw EDatabaseError(QStringLiteral("Filter expression error at position %1: %2").arg(pos).arg(what));
}

// Upper case of ASCII and of the common Cyrillic block straight on UTF-8, as
// QString::toUpper() would give it; false for any other character (the caller then
// takes the long way).
bool upperUtf8(QByteArrayView in, std::string &out)
{
    out.resize(size_t(in.size()));
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    const qsizetype n = in.size();
    for (qsizetype i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c < 0x80) {
            out[size_t(i)] = char(c >= 'a' && c <= 'z' ? c - 0x20 : c);
            continue;
        }
        if (i + 1 >= n || (c != 0xD0 && c != 0xD1))
            return false;
        unsigned char d = p[i + 1];
        if (d < 0x80 || d > 0xBF)
            return false;
        if (c == 0xD0) {
            if (d >= 0xB0) // а..п
                d -= 0x20;
        } else if (d <= 0x8F) { // р..я
            c = 0xD0;
            d += 0x20;
        } else if (d <= 0x9F) { // ѐ..џ, ё among them
            c = 0xD0;
            d -= 0x10;
        } else {
            return false;
        }
        out[size_t(i)] = char(c);
        out[size_t(++i)] = char(d);
    }
    return true;
}

} // namespace

// ---- nodes ---------------------------------------------------------------------------

struct FilterNode
{
    int pos = 0;
    virtual ~FilterNode() = default;
    virtual SType type() const = 0;
    virtual Val value(const std::vector<Column> &, int) const { return Val(); }
    virtual bool test(const std::vector<Column> &cols, int rec) const
    {
        const Val v = value(cols, rec);
        return v.k == Val::Bool && v.i != 0;
    }
    virtual bool isCondition() const { return false; }
    virtual bool isLiteral() const { return false; }
    virtual const Val *constant() const { return nullptr; } // a literal's value, not copied
    // A text value as stored (UTF-8), without building a QString; false when the node
    // has no such form.
    virtual bool rawText(const std::vector<Column> &, int, QByteArrayView &, bool &) const { return false; }
    // Rough price of an evaluation; AND and OR try the cheaper side first.
    virtual int cost() const { return 1; }
};

using NodeP = std::unique_ptr<FilterNode>;

namespace {

struct Literal : FilterNode
{
    Val v;
    SType t;
    QByteArray utf8; // of a text
    Literal(Val val, SType st) : v(std::move(val)), t(st) { setUtf8(); }
    void setUtf8() { utf8 = v.k == Val::Text ? v.s.toUtf8() : QByteArray(); }
    SType type() const override { return t; }
    Val value(const std::vector<Column> &, int) const override { return v; }
    bool isLiteral() const override { return true; }
    const Val *constant() const override { return &v; }
    bool rawText(const std::vector<Column> &, int, QByteArrayView &out, bool &isNull) const override
    {
        if (v.k != Val::Text)
            return false;
        out = utf8;
        isNull = false;
        return true;
    }
    int cost() const override { return 0; }
};

struct FieldRef : FilterNode
{
    int col;
    TFieldType ft;
    FieldRef(int c, TFieldType t) : col(c), ft(t) {}
    SType type() const override { return staticType(ft); }
    Val value(const std::vector<Column> &cols, int rec) const override
    {
        const Column &c = cols[size_t(col)];
        Val v;
        if (c.isNull(rec))
            return v;
        switch (c.kind()) {
        case Kind::Float:
            v.k = Val::Float;
            v.f = c.f(rec);
            break;
        case Kind::Bool:
            v.k = Val::Bool;
            v.i = c.b(rec);
            break;
        case Kind::Text:
            v.k = Val::Text;
            v.s = QString::fromUtf8(c.text(rec));
            break;
        case Kind::Int:
            v.i = c.i(rec);
            v.k = ft == ftBCD ? Val::Dec : (staticType(ft) == SType::Date ? Val::Date : Val::Int);
            break;
        }
        return v;
    }
    bool rawText(const std::vector<Column> &cols, int rec, QByteArrayView &out, bool &isNull) const override
    {
        const Column &c = cols[size_t(col)];
        if (c.kind() != Kind::Text)
            return false;
        isNull = c.isNull(rec);
        if (!isNull)
            out = c.text(rec);
        return true;
    }
    int cost() const override { return staticType(ft) == SType::Text ? 4 : 1; }
};

struct CaseFn : FilterNode
{
    NodeP arg;
    bool upper;
    CaseFn(NodeP a, bool up) : arg(std::move(a)), upper(up) {}
    SType type() const override { return SType::Text; }
    Val value(const std::vector<Column> &cols, int rec) const override
    {
        Val v = arg->value(cols, rec);
        if (v.k == Val::Null)
            return v;
        v.s = upper ? textOf(v).toUpper() : textOf(v).toLower();
        v.k = Val::Text;
        return v;
    }
    int cost() const override { return arg->cost() + 8; }
};

struct Cond : FilterNode
{
    SType type() const override { return SType::Bool; }
    bool isCondition() const override { return true; }
};

struct BoolTest : Cond
{
    NodeP arg;
    explicit BoolTest(NodeP a) : arg(std::move(a)) {}
    bool test(const std::vector<Column> &cols, int rec) const override
    {
        const Val v = arg->value(cols, rec);
        return v.k == Val::Bool && v.i != 0;
    }
    int cost() const override { return arg->cost(); }
};

struct Logic : Cond
{
    enum Op { And, Or, Not } op;
    NodeP a, b;
    Logic(Op o, NodeP x, NodeP y = nullptr) : op(o), a(std::move(x)), b(std::move(y))
    {
        // Conditions have no side effects and no unknown state, so the order is free.
        if (b && b->cost() < a->cost())
            std::swap(a, b);
    }
    int cost() const override { return a->cost() + (b ? b->cost() : 0); }
    bool test(const std::vector<Column> &cols, int rec) const override
    {
        switch (op) {
        case And: return a->test(cols, rec) && b->test(cols, rec);
        case Or: return a->test(cols, rec) || b->test(cols, rec);
        case Not: return !a->test(cols, rec);
        }
        return false;
    }
};

enum class CmpOp { Eq, Ne, Lt, Gt, Le, Ge };

struct Compare : Cond
{
    NodeP a, b;
    CmpOp op;
    SType mode;
    bool ci;
    Compare(NodeP x, NodeP y, CmpOp o, SType m, bool caseIns)
        : a(std::move(x)), b(std::move(y)), op(o), mode(m), ci(caseIns) {}
    bool test(const std::vector<Column> &cols, int rec) const override
    {
        if (mode == SType::Text) {
            const int raw = rawCompare(cols, rec);
            if (raw == kNull)
                return false;
            if (raw != kSlow)
                return holds(raw);
        }
        Val xv, yv;
        const Val *px = a->constant(), *py = b->constant();
        if (!px) {
            xv = a->value(cols, rec);
            px = &xv;
        }
        if (px->k == Val::Null)
            return false;
        if (!py) {
            yv = b->value(cols, rec);
            py = &yv;
        }
        if (py->k == Val::Null)
            return false;
        const Val &x = *px, &y = *py;
        int c = 0;
        switch (mode) {
        case SType::Text: {
            const QString tx = textOf(x), ty = textOf(y);
            if (op == CmpOp::Eq || op == CmpOp::Ne) {
                const bool eq = ci ? tx.compare(ty, Qt::CaseInsensitive) == 0 : tx == ty;
                return (op == CmpOp::Eq) == eq;
            }
            c = collation::compare(QStringView(tx), QStringView(ty), ci);
            break;
        }
        case SType::Num:
        case SType::Bool:
            c = cmpNum(x, y);
            break;
        case SType::Date:
            c = x.i < y.i ? -1 : (x.i > y.i ? 1 : 0);
            break;
        case SType::Null:
            return false;
        }
        return holds(c);
    }

    bool holds(int c) const
    {
        switch (op) {
        case CmpOp::Eq: return c == 0;
        case CmpOp::Ne: return c != 0;
        case CmpOp::Lt: return c < 0;
        case CmpOp::Gt: return c > 0;
        case CmpOp::Le: return c <= 0;
        case CmpOp::Ge: return c >= 0;
        }
        return false;
    }

    static constexpr int kNull = 1000, kSlow = 1001;
    // Two stored texts compared as UTF-8: -1/0/1, kNull, or kSlow when either side has
    // no stored form or a case-insensitive equality needs more than the quick fold.
    int rawCompare(const std::vector<Column> &cols, int rec) const
    {
        QByteArrayView x, y;
        bool nx = false, ny = false;
        if (!a->rawText(cols, rec, x, nx) || !b->rawText(cols, rec, y, ny))
            return kSlow;
        if (nx || ny)
            return kNull;
        if (op == CmpOp::Eq || op == CmpOp::Ne) {
            if (!ci)
                return x == y ? 0 : 1;
            thread_local std::string ux, uy;
            if (!upperUtf8(x, ux) || !upperUtf8(y, uy))
                return kSlow;
            return ux == uy ? 0 : 1;
        }
        const int c = collation::compare(x, y, ci);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }

    int cost() const override { return a->cost() + b->cost() + (mode == SType::Text ? 2 : 1); }
};

struct IsNull : Cond
{
    NodeP a;
    bool negated;
    IsNull(NodeP x, bool neg) : a(std::move(x)), negated(neg) {}
    bool test(const std::vector<Column> &cols, int rec) const override
    {
        QByteArrayView raw;
        bool isNull = false;
        if (a->rawText(cols, rec, raw, isNull))
            return isNull != negated;
        return (a->value(cols, rec).k == Val::Null) != negated;
    }
    int cost() const override { return a->cost(); }
};

struct Like : Cond
{
    enum Shape { General, Exact, Prefix, Suffix, Contains };
    NodeP a, pattern;
    bool negated;
    Qt::CaseSensitivity cs;
    Shape shape = General;
    QString fixed; // the literal part of a simple constant pattern
    // Quick way for a stored text (or its UPPER) against a simple constant pattern.
    const FilterNode *rawSide = nullptr;
    bool fold = false;
    std::string fixedUtf8;
    Like(NodeP x, NodeP p, bool neg, bool ci)
        : a(std::move(x)), pattern(std::move(p)), negated(neg), cs(ci ? Qt::CaseInsensitive : Qt::CaseSensitive)
    {
        setShape();
        if (shape == General)
            return;
        const auto *up = dynamic_cast<const CaseFn *>(a.get());
        const FilterNode *inner = up && up->upper ? up->arg.get() : (up ? nullptr : a.get());
        if (!inner || !dynamic_cast<const FieldRef *>(inner) || inner->type() != SType::Text)
            return;
        const QByteArray f = fixed.toUtf8();
        fold = up || ci;
        if (ci) {
            if (!upperUtf8(f, fixedUtf8))
                return;
        } else {
            fixedUtf8.assign(f.constData(), size_t(f.size()));
        }
        rawSide = inner;
    }

    void setShape()
    {
        if (!pattern->isLiteral())
            return;
        const QString p0 = textOf(pattern->value({}, 0));
        const bool lead = p0.startsWith(u'%'), trail = p0.size() > 1 && p0.endsWith(u'%');
        const QString mid = p0.mid(lead ? 1 : 0, p0.size() - (lead ? 1 : 0) - (trail ? 1 : 0));
        if (mid.contains(u'%') || mid.contains(u'_'))
            return;
        fixed = mid;
        shape = lead && trail ? Contains : lead ? Suffix : trail ? Prefix : Exact;
        if (p0 == u"%")
            shape = Prefix, fixed.clear();
    }

    // -1: no quick answer
    int quick(const std::vector<Column> &cols, int rec) const
    {
        QByteArrayView t;
        bool isNull = false;
        rawSide->rawText(cols, rec, t, isNull);
        if (isNull)
            return negated ? 1 : 0;
        thread_local std::string folded;
        if (fold) {
            if (!upperUtf8(t, folded))
                return -1;
            t = QByteArrayView(folded.data(), qsizetype(folded.size()));
        }
        const std::string_view text(t.data(), size_t(t.size()));
        const std::string_view pat(fixedUtf8);
        bool m = false;
        switch (shape) {
        case Exact: m = text == pat; break;
        case Prefix: m = text.substr(0, pat.size()) == pat; break;
        case Suffix: m = text.size() >= pat.size() && text.substr(text.size() - pat.size()) == pat; break;
        case Contains: m = text.find(pat) != std::string_view::npos; break;
        case General: return -1;
        }
        return m != negated ? 1 : 0;
    }
    bool test(const std::vector<Column> &cols, int rec) const override
    {
        if (rawSide) {
            const int q = quick(cols, rec);
            if (q >= 0)
                return q == 1;
        }
        const Val x = a->value(cols, rec);
        if (x.k == Val::Null)
            return negated;
        const QString t = textOf(x);
        bool m = false;
        switch (shape) {
        case Exact: m = t.compare(fixed, cs) == 0; break;
        case Prefix: m = t.startsWith(fixed, cs); break;
        case Suffix: m = t.endsWith(fixed, cs); break;
        case Contains: m = t.contains(fixed, cs); break;
        case General: {
            const Val p = pattern->value(cols, rec);
            if (p.k == Val::Null)
                return negated;
            m = likeMatch(t, textOf(p), cs);
            break;
        }
        }
        return m != negated;
    }
    int cost() const override { return a->cost() + 4; }
};

// ---- tokens --------------------------------------------------------------------------

struct Tok
{
    enum T { End, Ident, Bracket, String, Number, LParen, RParen, Op, Minus };
    T t = End;
    QString text;
    int pos = 0; // 1-based
};

class Lexer
{
public:
    explicit Lexer(const QString &s) : m_s(s) {}

    Tok next()
    {
        while (m_i < m_s.size() && m_s[m_i].isSpace())
            ++m_i;
        Tok t;
        t.pos = int(m_i) + 1;
        if (m_i >= m_s.size())
            return t;
        const QChar c = m_s[m_i];
        if (c == u'(' || c == u')') {
            t.t = c == u'(' ? Tok::LParen : Tok::RParen;
            ++m_i;
        } else if (c == u'\'') {
            t.t = Tok::String;
            ++m_i;
            for (;;) {
                if (m_i >= m_s.size())
                    fail(t.pos, QStringLiteral("unterminated text literal"));
                if (m_s[m_i] == u'\'') {
                    if (m_i + 1 < m_s.size() && m_s[m_i + 1] == u'\'') {
                        t.text += u'\'';
                        m_i += 2;
                        continue;
                    }
                    ++m_i;
                    break;
                }
                t.text += m_s[m_i++];
            }
        } else if (c == u'[') {
            t.t = Tok::Bracket;
            const qsizetype end = m_s.indexOf(u']', m_i + 1);
            if (end < 0)
                fail(t.pos, QStringLiteral("missing ']'"));
            t.text = m_s.mid(m_i + 1, end - m_i - 1);
            m_i = end + 1;
        } else if (c >= u'0' && c <= u'9') {
            t.t = Tok::Number;
            const qsizetype start = m_i;
            auto digits = [&] {
                while (m_i < m_s.size() && m_s[m_i] >= u'0' && m_s[m_i] <= u'9')
                    ++m_i;
            };
            digits();
            if (m_i + 1 < m_s.size() && (m_s[m_i] == u'.' || m_s[m_i] == u',') && m_s[m_i + 1] >= u'0'
                && m_s[m_i + 1] <= u'9') {
                ++m_i;
                digits();
            }
            if (m_i < m_s.size() && (m_s[m_i] == u'e' || m_s[m_i] == u'E')) {
                qsizetype j = m_i + 1;
                if (j < m_s.size() && (m_s[j] == u'+' || m_s[j] == u'-'))
                    ++j;
                if (j < m_s.size() && m_s[j] >= u'0' && m_s[j] <= u'9') {
                    m_i = j;
                    digits();
                }
            }
            t.text = m_s.mid(start, m_i - start);
        } else if (c.isLetter() || c == u'_' || c == u'@') {
            t.t = Tok::Ident;
            const qsizetype start = m_i;
            while (m_i < m_s.size() && (m_s[m_i].isLetterOrNumber() || m_s[m_i] == u'_' || m_s[m_i] == u'@'))
                ++m_i;
            t.text = m_s.mid(start, m_i - start);
        } else if (c == u'-') {
            t.t = Tok::Minus;
            ++m_i;
        } else if (c == u'=' || c == u'<' || c == u'>' || c == u'!') {
            t.t = Tok::Op;
            QString op(c);
            ++m_i;
            if (m_i < m_s.size() && (m_s[m_i] == u'=' || (c == u'<' && m_s[m_i] == u'>'))) {
                if (c != u'=')
                    op += m_s[m_i++];
            }
            if (op == u"!")
                fail(t.pos, QStringLiteral("unexpected '!'"));
            t.text = op;
        } else {
            fail(t.pos, QStringLiteral("unexpected character '%1'").arg(c));
        }
        return t;
    }

private:
    const QString &m_s;
    qsizetype m_i = 0;
};

// ---- parser --------------------------------------------------------------------------

class Parser
{
public:
    Parser(const QString &text, const FilterProgram::FieldLookup &lookup,
           const std::vector<TFieldType> &types, bool ci)
        : m_lex(text), m_lookup(lookup), m_types(types), m_ci(ci)
    {
        advance();
    }

    NodeP parse()
    {
        NodeP root = cond(parseOr());
        if (m_tok.t != Tok::End)
            fail(m_tok.pos, QStringLiteral("unexpected '%1'").arg(describe(m_tok)));
        return root;
    }

private:
    void advance() { m_tok = m_lex.next(); }

    bool keyword(const char *kw) const
    {
        return m_tok.t == Tok::Ident && m_tok.text.compare(QLatin1String(kw), Qt::CaseInsensitive) == 0;
    }

    static QString describe(const Tok &t)
    {
        switch (t.t) {
        case Tok::End: return QStringLiteral("end of text");
        case Tok::String: return u'\'' + t.text + u'\'';
        case Tok::Bracket: return u'[' + t.text + u']';
        case Tok::LParen: return QStringLiteral("(");
        case Tok::RParen: return QStringLiteral(")");
        case Tok::Minus: return QStringLiteral("-");
        default: return t.text;
        }
    }

    NodeP cond(NodeP n)
    {
        if (n->isCondition())
            return n;
        if (n->type() == SType::Bool) {
            const int pos = n->pos;
            auto t = std::make_unique<BoolTest>(std::move(n));
            t->pos = pos;
            return t;
        }
        fail(n->pos, QStringLiteral("a condition is expected"));
    }

    NodeP value(NodeP n)
    {
        if (n->isCondition())
            fail(n->pos, QStringLiteral("a value is expected"));
        return n;
    }

    NodeP parseOr()
    {
        NodeP left = parseAnd();
        while (keyword("OR")) {
            const int pos = m_tok.pos;
            advance();
            NodeP right = parseAnd();
            left = std::make_unique<Logic>(Logic::Or, cond(std::move(left)), cond(std::move(right)));
            left->pos = pos;
        }
        return left;
    }

    NodeP parseAnd()
    {
        NodeP left = parseNot();
        while (keyword("AND")) {
            const int pos = m_tok.pos;
            advance();
            NodeP right = parseNot();
            left = std::make_unique<Logic>(Logic::And, cond(std::move(left)), cond(std::move(right)));
            left->pos = pos;
        }
        return left;
    }

    NodeP parseNot()
    {
        if (keyword("NOT")) {
            const int pos = m_tok.pos;
            advance();
            NodeP n = std::make_unique<Logic>(Logic::Not, cond(parseNot()));
            n->pos = pos;
            return n;
        }
        return parseCompare();
    }

    NodeP parseCompare()
    {
        NodeP left = parseOperand();
        const int pos = m_tok.pos;
        if (m_tok.t == Tok::Op) {
            const QString op = m_tok.text;
            advance();
            NodeP right = parseOperand();
            const CmpOp o = op == u"=" ? CmpOp::Eq
                            : (op == u"<>" || op == u"!=") ? CmpOp::Ne
                            : op == u"<" ? CmpOp::Lt
                            : op == u">" ? CmpOp::Gt
                            : op == u"<=" ? CmpOp::Le
                                          : CmpOp::Ge;
            return makeCompare(value(std::move(left)), value(std::move(right)), o, pos);
        }
        bool negated = false;
        if (keyword("NOT")) {
            advance();
            if (!keyword("LIKE"))
                fail(m_tok.pos, QStringLiteral("LIKE is expected after NOT"));
            negated = true;
        }
        if (keyword("LIKE")) {
            advance();
            NodeP pattern = value(parseOperand());
            NodeP n = std::make_unique<Like>(value(std::move(left)), std::move(pattern), negated, m_ci);
            n->pos = pos;
            return n;
        }
        if (keyword("IS")) {
            advance();
            bool neg = false;
            if (keyword("NOT")) {
                neg = true;
                advance();
            }
            if (!keyword("NULL"))
                fail(m_tok.pos, QStringLiteral("NULL is expected after IS"));
            advance();
            NodeP n = std::make_unique<IsNull>(value(std::move(left)), neg);
            n->pos = pos;
            return n;
        }
        return left;
    }

    NodeP numberLiteral(const Tok &t, bool negative)
    {
        const QString src = negative ? u'-' + t.text : t.text;
        Val v;
        v.s = src;
        const qsizetype sep = qMax(t.text.indexOf(u'.'), t.text.indexOf(u','));
        const bool exp = t.text.contains(u'e', Qt::CaseInsensitive);
        bool ok = false;
        if (sep < 0 && !exp) {
            v.i = src.toLongLong(&ok);
            v.k = Val::Int;
        }
        if (!ok && !exp && (sep < 0 || t.text.size() - sep - 1 <= Decimal::Scale)) {
            if (const auto d = Decimal::fromString(src)) {
                v.k = Val::Dec;
                v.i = d->scaled;
                ok = true;
            }
        }
        if (!ok) {
            v.k = Val::Float;
            if (!fmt::TextToFloat(src, v.f))
                fail(t.pos, QStringLiteral("'%1' is not a number").arg(src));
        }
        auto n = std::make_unique<Literal>(v, SType::Num);
        n->pos = t.pos;
        return n;
    }

    NodeP parseOperand()
    {
        const Tok t = m_tok;
        switch (t.t) {
        case Tok::LParen: {
            advance();
            NodeP inner = parseOr();
            if (m_tok.t != Tok::RParen)
                fail(m_tok.pos, QStringLiteral("')' is expected instead of %1").arg(describe(m_tok)));
            advance();
            return inner;
        }
        case Tok::Minus: {
            advance();
            if (m_tok.t != Tok::Number)
                fail(m_tok.pos, QStringLiteral("a number is expected after '-'"));
            const Tok num = m_tok;
            advance();
            return numberLiteral(num, true);
        }
        case Tok::Number:
            advance();
            return numberLiteral(t, false);
        case Tok::String: {
            advance();
            Val v;
            v.k = Val::Text;
            v.s = t.text;
            auto n = std::make_unique<Literal>(v, SType::Text);
            n->pos = t.pos;
            return n;
        }
        case Tok::Bracket:
            advance();
            return field(t);
        case Tok::Ident: {
            if (keyword("TRUE") || keyword("FALSE")) {
                Val v;
                v.k = Val::Bool;
                v.i = keyword("TRUE");
                advance();
                auto n = std::make_unique<Literal>(v, SType::Bool);
                n->pos = t.pos;
                return n;
            }
            if (keyword("NULL")) {
                advance();
                auto n = std::make_unique<Literal>(Val(), SType::Null);
                n->pos = t.pos;
                return n;
            }
            const bool up = keyword("UPPER"), low = keyword("LOWER");
            advance();
            if ((up || low) && m_tok.t == Tok::LParen) {
                advance();
                NodeP arg = value(parseOr());
                if (m_tok.t != Tok::RParen)
                    fail(m_tok.pos, QStringLiteral("')' is expected instead of %1").arg(describe(m_tok)));
                advance();
                auto n = std::make_unique<CaseFn>(std::move(arg), up);
                n->pos = t.pos;
                return n;
            }
            for (const char *kw : {"AND", "OR", "NOT", "LIKE", "IS"})
                if (t.text.compare(QLatin1String(kw), Qt::CaseInsensitive) == 0)
                    fail(t.pos, QStringLiteral("a value is expected instead of %1").arg(t.text));
            return field(t);
        }
        default:
            fail(t.pos, QStringLiteral("a value is expected instead of %1").arg(describe(t)));
        }
    }

    NodeP field(const Tok &t)
    {
        const int idx = m_lookup(t.text);
        if (idx < 0)
            fail(t.pos, QStringLiteral("unknown field '%1'").arg(t.text));
        auto n = std::make_unique<FieldRef>(idx, m_types[size_t(idx)]);
        n->pos = t.pos;
        return n;
    }

    // Turns a text literal into the type of the other side when it reads as one.
    static bool convertLiteral(FilterNode &lit, SType to)
    {
        auto &l = static_cast<Literal &>(lit);
        const QString s = l.v.s;
        Val v;
        if (to == SType::Date) {
            QDateTime dt;
            if (!fmt::TextToDateTime(s, dt))
                return false;
            v.k = Val::Date;
            v.i = wire::wallMsecs(dt);
        } else if (to == SType::Num) {
            const QString t = s.trimmed();
            if (const auto d = Decimal::fromString(QString(t).remove(u' ').remove(QChar(0xA0)))) {
                v.k = Val::Dec;
                v.i = d->scaled;
            } else if (fmt::TextToFloat(t, v.f)) {
                v.k = Val::Float;
            } else {
                return false;
            }
        } else if (to == SType::Bool) {
            if (s.compare(u"true", Qt::CaseInsensitive) == 0)
                v.i = 1;
            else if (s.compare(u"false", Qt::CaseInsensitive) != 0)
                return false;
            v.k = Val::Bool;
        } else {
            return false;
        }
        l.v = v;
        l.t = to;
        l.setUtf8();
        return true;
    }

    NodeP makeCompare(NodeP a, NodeP b, CmpOp op, int pos)
    {
        SType ta = a->type(), tb = b->type();
        SType mode = ta;
        const bool equality = op == CmpOp::Eq || op == CmpOp::Ne;
        if (ta == SType::Null || tb == SType::Null) {
            mode = SType::Null;
        } else if (ta != tb) {
            const bool numBool = (ta == SType::Num && tb == SType::Bool) || (ta == SType::Bool && tb == SType::Num);
            if (numBool) {
                mode = SType::Num;
            } else if (ta == SType::Text || tb == SType::Text) {
                FilterNode &textSide = ta == SType::Text ? *a : *b;
                const SType other = ta == SType::Text ? tb : ta;
                if (textSide.isLiteral() && convertLiteral(textSide, other)) {
                    mode = other;
                } else if (textSide.isLiteral() && !equality) {
                    const QString s = static_cast<Literal &>(textSide).v.s;
                    fail(textSide.pos, other == SType::Date
                                           ? QStringLiteral("'%1' is not a date").arg(s)
                                           : QStringLiteral("'%1' cannot be compared with this field").arg(s));
                } else {
                    mode = SType::Text; // compared as the texts the user sees
                }
            } else {
                fail(pos, QStringLiteral("these values cannot be compared"));
            }
        }
        auto n = std::make_unique<Compare>(std::move(a), std::move(b), op, mode, m_ci);
        n->pos = pos;
        return n;
    }

    Lexer m_lex;
    const FilterProgram::FieldLookup &m_lookup;
    const std::vector<TFieldType> &m_types;
    bool m_ci;
    Tok m_tok;
};

} // namespace

bool likeMatch(QStringView s, QStringView p, Qt::CaseSensitivity cs)
{
    auto same = [cs](QChar a, QChar b) {
        return a == b || (cs == Qt::CaseInsensitive && a.toCaseFolded() == b.toCaseFolded());
    };
    qsizetype si = 0, pi = 0, star = -1, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] != u'%' && (p[pi] == u'_' || same(p[pi], s[si]))) {
            ++si;
            ++pi;
        } else if (pi < p.size() && p[pi] == u'%') {
            star = pi++;
            mark = si;
        } else if (star >= 0) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'%')
        ++pi;
    return pi == p.size();
}

std::unique_ptr<FilterProgram> FilterProgram::compile(const QString &text, const FieldLookup &lookup,
                                                      const std::vector<TFieldType> &types, bool ci)
{
    if (text.trimmed().isEmpty())
        return nullptr;
    std::unique_ptr<FilterProgram> p(new FilterProgram);
    p->m_root = Parser(text, lookup, types, ci).parse();
    return p;
}

FilterProgram::~FilterProgram() = default;

bool FilterProgram::matches(const std::vector<Column> &columns, int record) const
{
    return m_root->test(columns, record);
}

} // namespace dsimpl
