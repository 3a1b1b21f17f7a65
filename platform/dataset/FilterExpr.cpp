/*
 * Compiles a filter text into a tree of nodes and tests records against it, reading values
 * straight from DataStore columns. The Lexer cuts the text into tokens, and the Parser builds
 * nodes by recursive descent (OR over AND over NOT over one comparison), turning a text literal
 * into the other side's type where it reads as one. Once the tree is complete, prepare() runs
 * bottom up: it prices nodes, sets Compare to read numbers and dates directly, drops implied terms
 * of an OR, and gathers long OR lists into hashed text sets and sorted range sets.
 * FilterProgram::matches then calls test on the root for each record.
 */
#include "FilterExpr.h"

#include "Collation.h"
#include "Formats.h"
#include "UpperSearch.h"

#include "base/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace dsimpl {

namespace {

// ---- values --------------------------------------------------------------------------

struct Val
{
    // A value met during evaluation. i holds Bool, Int, Dec and Date; f holds only Float.
    enum K : uint8_t { Null, Bool, Int, Dec, Float, Date, Text };
    K k = Null;
    int64_t i = 0; // Bool, Int, Dec (scaled), Date (wall-clock ms)
    double f = 0;
    QString s; // Text; for a number literal also its source text
};

// The type a node has at parse time; for Compare it is the mode the comparison runs in.
enum class SType { Null, Bool, Num, Date, Text };

// Splits the Int kind by exact type: the date-times are Date, and integers and scaled decimals are
// Num. Blob and memo count as Text.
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

// Compares in the most exact common scale: doubles when either side is Float, else 10^4-scaled
// integers when either is Dec, else plain integers. Int 3 against Dec 2.5 compares 30000 with
// 25000 and gives 1. An integer beyond int64 max / Factor cannot be scaled, so that pair falls
// back to doubles. With a NaN, neither < nor > holds, and the result is 0.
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

// The scale in which cmpNum compares a field of one kind with a literal of another:
// plain integers (dates too), 10^4-scaled integers or doubles; None for other pairs.
enum class Domain { None, Ints, Scaled, Doubles };

// Mirrors the choice cmpNum makes, so that a range test on keys answers as the general path would.
// Dates pair only with dates, and Bool and Text give None.
Domain domainOf(Val::K field, Val::K literal)
{
    if (field == Val::Date || literal == Val::Date)
        return field == literal ? Domain::Ints : Domain::None;
    const auto number = [](Val::K k) { return k == Val::Int || k == Val::Dec || k == Val::Float; };
    if (!number(field) || !number(literal))
        return Domain::None;
    if (field == Val::Float || literal == Val::Float)
        return Domain::Doubles;
    if (field == Val::Dec || literal == Val::Dec)
        return Domain::Scaled;
    return Domain::Ints;
}

// A value in its domain's scale: false where cmpNum would take another way (an integer
// too large to scale, NaN).
struct Key
{
    int64_t i = 0;
    double f = 0;
};

// Fails exactly where a key would disagree with cmpNum: an integer too large to scale, or a NaN
// among doubles. Callers then take the general path.
bool keyOf(Val::K k, int64_t i, double f, Domain d, Key &out)
{
    constexpr int64_t lim = std::numeric_limits<int64_t>::max() / Decimal::Factor;
    switch (d) {
    case Domain::Ints:
        out.i = i;
        return true;
    case Domain::Scaled:
        if (k == Val::Dec) {
            out.i = i;
            return true;
        }
        if (i > lim || i < -lim)
            return false;
        out.i = i * Decimal::Factor;
        return true;
    case Domain::Doubles:
        out.f = k == Val::Float ? f : (k == Val::Dec ? double(i) / double(Decimal::Factor) : double(i));
        return !std::isnan(out.f);
    case Domain::None:
        break;
    }
    return false;
}

struct RangeTerm
{
    // One interval a column accepts, in its domain's keys; an equality gives lo == hi with both
    // bounds included.
    int col = -1;
    Val::K fieldKind = Val::Null;
    Domain domain = Domain::None;
    Key lo, hi;
    bool loIn = true, hiIn = true; // bounds included
};

// A number literal keeps its source text, so '1,50' compares as written; a Bool gives True or
// False. Callers test for Null before they get here.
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

// pos is the 1-based place in the filter text where the error was found.
[[noreturn]] void fail(int pos, const QString &what)
{
    throw EDatabaseError(QStringLiteral("Filter expression error at position %1: %2").arg(pos).arg(what));
}

using collation::upperUtf8;

} // namespace

// ---- nodes ---------------------------------------------------------------------------

struct FilterNode
{
    int pos = 0;
    virtual ~FilterNode() = default;
    virtual SType type() const = 0;
    // The default is Null; conditions override test instead of value.
    virtual Val value(const std::vector<Column> &, int) const { return Val(); }
    // A value used as a condition holds only for a true Bool: Null and false both fail.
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
    // A case-sensitive `field = 'text'` over a text column: its column and text.
    virtual bool textEquality(int &, const QByteArray *&) const { return false; }
    // `field = constant` or `(field >= lo AND field <= hi)` (or > and <) over a number
    // or date column: the range it accepts.
    virtual bool rangeTerm(RangeTerm &) const { return false; }
    // Rough price of an evaluation, set by prepare(); AND and OR try cheaper terms first.
    int price = 1;
    // Once per node when the tree is complete, after its operands; counts the nodes visited.
    virtual void prepare(qint64 &work) { ++work; }
    virtual int depth() const { return 1; }
};

using NodeP = std::unique_ptr<FilterNode>;

namespace {

// Caps sums at 2^29, so the price of a long or deep tree cannot overflow an int.
int addPrice(int a, int b) { return std::min(a + b, 1 << 29); }

struct Literal : FilterNode
{
    Val v;
    SType t;
    QByteArray utf8; // of a text
    // The UTF-8 form is made once, and again after convertLiteral changes the value, so rawText
    // and TextSet can point at it without allocating.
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
    void prepare(qint64 &work) override
    {
        ++work;
        // A literal costs nothing to evaluate.
        price = 0;
    }
};

struct FieldRef : FilterNode
{
    int col;
    TFieldType ft;
    FieldRef(int c, TFieldType t) : col(c), ft(t) {}
    SType type() const override { return staticType(ft); }
    // The kind value() would give, known without a record; bound() uses it to pick a domain.
    Val::K valueKind() const
    {
        switch (kindOf(ft)) {
        case Kind::Float: return Val::Float;
        case Kind::Bool: return Val::Bool;
        case Kind::Text: return Val::Text;
        case Kind::Int: break;
        }
        return ft == ftBCD ? Val::Dec : (staticType(ft) == SType::Date ? Val::Date : Val::Int);
    }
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
            // Building a QString allocates for each record; rawText avoids that where the caller
            // can use bytes.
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
    void prepare(qint64 &work) override
    {
        ++work;
        // Reading a text costs more than reading a number, so text fields are priced 4.
        price = staticType(ft) == SType::Text ? 4 : 1;
    }
};

struct CaseFn : FilterNode
{
    NodeP arg;
    bool upper;
    CaseFn(NodeP a, bool up) : arg(std::move(a)), upper(up) {}
    SType type() const override { return SType::Text; }
    // Upper- or lower-cases the text form of any value, numbers included; Null stays Null.
    Val value(const std::vector<Column> &cols, int rec) const override
    {
        Val v = arg->value(cols, rec);
        if (v.k == Val::Null)
            return v;
        v.s = upper ? textOf(v).toUpper() : textOf(v).toLower();
        v.k = Val::Text;
        return v;
    }
    void prepare(qint64 &work) override
    {
        ++work;
        arg->prepare(work);
        price = addPrice(arg->price, 8);
    }
    int depth() const override { return arg->depth() + 1; }
};

struct Cond : FilterNode
{
    // Conditions are Bool-typed; the parser wraps any other Bool value in a BoolTest through
    // cond().
    SType type() const override { return SType::Bool; }
    bool isCondition() const override { return true; }
};

struct BoolTest : Cond
{
    NodeP arg;
    explicit BoolTest(NodeP a) : arg(std::move(a)) {}
    // Lets a Bool field or literal stand where a condition is needed.
    bool test(const std::vector<Column> &cols, int rec) const override
    {
        const Val v = arg->value(cols, rec);
        return v.k == Val::Bool && v.i != 0;
    }
    void prepare(qint64 &work) override
    {
        ++work;
        arg->prepare(work);
        price = arg->price;
    }
    int depth() const override { return arg->depth() + 1; }
};

struct Not : Cond
{
    NodeP a;
    explicit Not(NodeP x) : a(std::move(x)) {}
    // Inverts test directly: a Null operand fails every comparison, so NOT of that comparison
    // holds.
    bool test(const std::vector<Column> &cols, int rec) const override { return !a->test(cols, rec); }
    void prepare(qint64 &work) override
    {
        ++work;
        a->prepare(work);
        price = a->price;
    }
    int depth() const override { return a->depth() + 1; }
};

// AND or OR of any number of terms: a chain of thousands (the grid's "in" list) is one
// node, built and evaluated without recursion along the chain.
struct Logic : Cond
{
    enum Op { And, Or } op;
    std::vector<NodeP> terms;
    explicit Logic(Op o) : op(o) {}
    // Short-circuits: AND stops at the first false term and OR at the first true one; an empty AND
    // holds and an empty OR fails.
    bool test(const std::vector<Column> &cols, int rec) const override
    {
        const bool stopOn = op == Or;
        for (const NodeP &t : terms)
            if (t->test(cols, rec) == stopOn)
                return stopOn;
        return !stopOn;
    }
    void prepare(qint64 &work) override;
    bool rangeTerm(RangeTerm &r) const override;
    int depth() const override
    {
        int d = 0;
        for (const NodeP &t : terms)
            d = std::max(d, t->depth());
        return d + 1;
    }

private:
    void dropImplied(qint64 &work);
    void gatherSets(qint64 &work);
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
    // `field op constant` over a number or date column, read straight from the column.
    bool direct = false;
    CmpOp directOp = CmpOp::Eq;
    RangeTerm directField; // its column, kind and domain; lo holds the constant's key

    // Tries three ways in turn: the direct column read prepared for a number or date field against
    // a constant, the comparison of stored UTF-8 bytes in text mode, then the general path through
    // Val. When the direct key is off scale, it falls through to the general path. A Null on
    // either side fails every operator, <> included.
    bool test(const std::vector<Column> &cols, int rec) const override
    {
        if (direct) {
            const Column &c = cols[size_t(directField.col)];
            if (c.isNull(rec))
                return false;
            Key k;
            const Val::K fk = directField.fieldKind;
            if (fk == Val::Float ? keyOf(Val::Float, 0, c.f(rec), directField.domain, k)
                                 : keyOf(fk, c.i(rec), 0, directField.domain, k)) {
                const Key &y = directField.lo;
                if (directField.domain == Domain::Doubles)
                    return holds(directOp, k.f < y.f ? -1 : (k.f > y.f ? 1 : 0));
                return holds(directOp, k.i < y.i ? -1 : (k.i > y.i ? 1 : 0));
            }
        }
        if (mode == SType::Text) {
            const int raw = rawCompare(cols, rec);
            if (raw == kNull)
                return false;
            if (raw != kSlow)
                return holds(raw);
        }
        Val xv, yv;
        // A literal's value is read in place, not copied, for each record.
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
            // Equality compares the QStrings (case-insensitively through Qt when ci is set); order
            // goes through the collation.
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

    bool holds(int c) const { return holds(op, c); }
    // Turns a three-way result into the operator's answer.
    static bool holds(CmpOp op, int c)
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

    // Outside -1..1, so neither can be taken for a comparison result.
    static constexpr int kNull = 1000, kSlow = 1001;
    // Two stored texts compared as UTF-8: -1/0/1, kNull, or kSlow when either side has
    // no stored form or a case-insensitive equality needs more than the quick fold.
    int rawCompare(const std::vector<Column> &cols, int rec) const
    {
        // Case-sensitive equality compares bytes. Case-insensitive equality upper-cases both sides
        // into thread-local buffers that are reused between records, and gives kSlow when either
        // cannot be folded. Order goes through the collation on the bytes.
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

    // `field op constant` over a number or date column, turned so that the field stands
    // left: the column, the operator and the constant in the scale they compare in.
    bool bound(RangeTerm &r, CmpOp &o, Key &k) const
    {
        // Only Num or Date mode qualifies. With the field on the right, the operator is mirrored:
        // 5 < F becomes F > 5. It fails when neither side is a field, when the other side is not a
        // constant, when the pair has no domain, or when the constant's key is off scale.
        if (mode != SType::Num && mode != SType::Date)
            return false;
        const auto *f = dynamic_cast<const FieldRef *>(a.get());
        const FilterNode *other = b.get();
        o = op;
        if (!f) {
            f = dynamic_cast<const FieldRef *>(b.get());
            other = a.get();
            o = op == CmpOp::Lt ? CmpOp::Gt : op == CmpOp::Gt ? CmpOp::Lt : op == CmpOp::Le ? CmpOp::Ge
                : op == CmpOp::Ge ? CmpOp::Le : op;
        }
        const Val *lit = f ? other->constant() : nullptr;
        if (!lit)
            return false;
        r.col = f->col;
        r.fieldKind = f->valueKind();
        r.domain = domainOf(r.fieldKind, lit->k);
        return r.domain != Domain::None && keyOf(lit->k, lit->i, lit->f, r.domain, k);
    }

    bool rangeTerm(RangeTerm &r) const override
    {
        CmpOp o;
        // Only an equality is a range by itself, and it covers a single point.
        if (!bound(r, o, r.lo) || o != CmpOp::Eq)
            return false;
        r.hi = r.lo;
        r.loIn = r.hiIn = true;
        return true;
    }

    bool textEquality(int &col, const QByteArray *&text) const override
    {
        // Matches a case-sensitive equality between a text field and a text literal, in either
        // order; the text handed out is the literal's cached UTF-8.
        if (op != CmpOp::Eq || mode != SType::Text || ci)
            return false;
        const auto *f = dynamic_cast<const FieldRef *>(a.get());
        const auto *l = dynamic_cast<const Literal *>(b.get());
        if (!f) {
            f = dynamic_cast<const FieldRef *>(b.get());
            l = dynamic_cast<const Literal *>(a.get());
        }
        if (!f || !l || f->type() != SType::Text || l->v.k != Val::Text)
            return false;
        col = f->col;
        text = &l->utf8;
        return true;
    }

    void prepare(qint64 &work) override
    {
        ++work;
        a->prepare(work);
        b->prepare(work);
        price = addPrice(addPrice(a->price, b->price), mode == SType::Text ? 2 : 1);
        // bound is worked out once here, so test does no dynamic_cast for each record.
        direct = bound(directField, directOp, directField.lo);
    }
    int depth() const override { return std::max(a->depth(), b->depth()) + 1; }
};

struct IsNull : Cond
{
    NodeP a;
    bool negated;
    IsNull(NodeP x, bool neg) : a(std::move(x)), negated(neg) {}
    bool test(const std::vector<Column> &cols, int rec) const override
    {
        // A text operand answers from its stored form without building a string; any other goes
        // through value.
        QByteArrayView raw;
        bool isNull = false;
        if (a->rawText(cols, rec, raw, isNull))
            return isNull != negated;
        return (a->value(cols, rec).k == Val::Null) != negated;
    }
    void prepare(qint64 &work) override
    {
        ++work;
        a->prepare(work);
        price = a->price;
    }
    int depth() const override { return a->depth() + 1; }
};

// The texts of one column that an OR of equalities accepts, looked up at once: the
// grid's "in" list of thousands of values costs one hash lookup per record. The terms
// are kept (not freed one by one amid the parse) and hold the bytes the views point to.
struct TextSet : Cond
{
    // The views in texts point into Literal::utf8 of the nodes held in terms; moving those
    // unique_ptrs leaves the nodes in place. prepare does not visit the terms, and they are not
    // tested.
    int col;
    std::unordered_set<std::string_view> texts; // views of the terms' literals
    std::vector<NodeP> terms;
    explicit TextSet(int c) : col(c) {}
    bool test(const std::vector<Column> &cols, int rec) const override
    {
        const Column &c = cols[size_t(col)];
        // A Null fails, as it fails each equality of the OR.
        if (c.isNull(rec))
            return false;
        const QByteArrayView t = c.text(rec);
        return texts.find(std::string_view(t.data(), size_t(t.size()))) != texts.end();
    }
    void prepare(qint64 &work) override
    {
        ++work;
        price = 6;
    }
    int depth() const override
    {
        int d = 0;
        for (const NodeP &t : terms)
            d = std::max(d, t->depth());
        return d + 1;
    }
};

// The ranges of one number or date column that an OR accepts (the grid's "in" list of
// numbers or dates gives `(F>=x-0,005 AND F<=x+0,005)` per value), found by a binary
// search. A value off the scale (NaN, an integer too large to scale) tests the terms one
// by one as written.
struct RangeSet : Cond
{
    // One interval from one term, with its bound flags.
    struct Range
    {
        Key lo, hi;
        bool loIn, hiIn;
    };
    int col;
    Val::K fieldKind;
    Domain domain;
    std::vector<Range> ranges;                // by lower bound, included bounds first
    std::vector<std::pair<Key, bool>> reach;  // the highest upper bound of ranges[0..i]
    std::vector<NodeP> terms;

    RangeSet(int c, Val::K k, Domain d) : col(c), fieldKind(k), domain(d) {}

    bool less(const Key &x, const Key &y) const { return domain == Domain::Doubles ? x.f < y.f : x.i < y.i; }
    bool same(const Key &x, const Key &y) const { return domain == Domain::Doubles ? x.f == y.f : x.i == y.i; }

    // Sorts by lower bound, with an included bound before an excluded one at the same value. reach
    // is then the running maximum of the upper bounds, an included one winning a tie. For [1,3],
    // [2,2.5], [4,5], reach is 3, 3, 5.
    void finish()
    {
        std::sort(ranges.begin(), ranges.end(), [this](const Range &x, const Range &y) {
            return less(x.lo, y.lo) || (same(x.lo, y.lo) && x.loIn && !y.loIn);
        });
        reach.reserve(ranges.size());
        for (const Range &r : ranges) {
            if (reach.empty() || less(reach.back().first, r.hi)
                || (same(reach.back().first, r.hi) && r.hiIn && !reach.back().second))
                reach.emplace_back(r.hi, r.hiIn);
            else
                reach.push_back(reach.back());
        }
    }

    // Tracing the ranges of finish: the value 3.5 starts after the first two ranges, and reach[1]
    // = 3 is below it, so it fails; 4.2 starts after all three, and reach[2] = 5 holds it. An
    // off-scale value tests the kept terms, so it gets the answers of the OR as written.
    bool test(const std::vector<Column> &cols, int rec) const override
    {
        const Column &c = cols[size_t(col)];
        if (c.isNull(rec))
            return false;
        Key k;
        const bool onScale = fieldKind == Val::Float ? keyOf(Val::Float, 0, c.f(rec), domain, k)
                                                     : keyOf(fieldKind, c.i(rec), 0, domain, k);
        if (!onScale) {
            for (const NodeP &t : terms)
                if (t->test(cols, rec))
                    return true;
            return false;
        }
        // The ranges that start at or below the value; one of them holds it when the
        // highest upper bound among them does.
        const auto end = std::partition_point(ranges.begin(), ranges.end(), [&](const Range &r) {
            return less(r.lo, k) || (same(r.lo, k) && r.loIn);
        });
        if (end == ranges.begin())
            return false;
        const auto &[hi, hiIn] = reach[size_t(end - ranges.begin() - 1)];
        return less(k, hi) || (same(k, hi) && hiIn);
    }
    void prepare(qint64 &work) override
    {
        ++work;
        price = 4;
    }
    int depth() const override
    {
        int d = 0;
        for (const NodeP &t : terms)
            d = std::max(d, t->depth());
        return d + 1;
    }
};

struct Like : Cond
{
    // The pattern's form: General has wildcards inside; the others are one fixed text, matched
    // whole, at the start, at the end or anywhere.
    enum Shape { General, Exact, Prefix, Suffix, Contains };
    NodeP a, pattern;
    bool negated;
    Qt::CaseSensitivity cs;
    Shape shape = General;
    QString fixed; // the literal part of a simple constant pattern
    // Quick way for a stored text (or its UPPER) against a simple constant pattern.
    const FilterNode *rawSide = nullptr;
    int rawCol = -1;
    bool fold = false;
    std::string fixedUtf8;
    // UPPER(field) against the fixed text, answered on the stored bytes whatever they hold.
    std::optional<UpperSearch> upperSearch;
    // Sets up the quick path: the pattern must be a constant of a simple shape, and the operand a
    // text field or UPPER of one (LOWER gets none). A case-sensitive UPPER(field) gets an
    // UpperSearch. Otherwise, with ci set, the fixed text is upper-cased; when that fails, rawSide
    // stays null and every record takes the slow path.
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
        if (up && !ci) {
            // Indexed by Shape; General never reaches here, since the constructor returns first.
            static constexpr UpperSearch::Shape kShapes[] = {UpperSearch::Exact, UpperSearch::Exact,
                                                             UpperSearch::Prefix, UpperSearch::Suffix,
                                                             UpperSearch::Contains};
            upperSearch = UpperSearch::make(fixed, kShapes[shape]);
        }
        if (ci) {
            if (!upperUtf8(f, fixedUtf8))
                return;
        } else {
            fixedUtf8.assign(f.constData(), size_t(f.size()));
        }
        rawSide = inner;
        rawCol = static_cast<const FieldRef *>(inner)->col;
    }

    // Strips one leading and one trailing '%'. 'ab%' is Prefix 'ab', '%ab%' is Contains 'ab', and
    // 'a_b' keeps a wildcard and stays General. A lone '%' first reads as Suffix of nothing and is
    // set to Prefix of nothing, which any non-null text matches.
    void setShape()
    {
        if (!pattern->isLiteral() || pattern->constant()->k == Val::Null)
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
        // Gives 0 for a Null field, which fails LIKE and NOT LIKE alike, 1 or 0 for an answer, and
        // -1 when folding fails so that test takes the slow path. The folded view keeps the
        // input's length.
        const Column &c = cols[size_t(rawCol)];
        if (c.isNull(rec))
            return 0;
        QByteArrayView t = c.text(rec);
        if (upperSearch)
            return upperSearch->matches(std::string_view(t.data(), size_t(t.size()))) != negated ? 1 : 0;
        // Most texts fold in a buffer on the stack: no allocation and no thread-local.
        char buf[256];
        thread_local std::string longFolded;
        if (fold) {
            char *out = buf;
            if (size_t(t.size()) > sizeof buf) {
                longFolded.resize(size_t(t.size()));
                out = longFolded.data();
            }
            if (!upperUtf8(t, out))
                return -1;
            t = QByteArrayView(out, t.size());
        }
        const std::string_view text(t.data(), size_t(t.size()));
        const std::string_view pat(fixedUtf8);
        bool m = false;
        switch (shape) {
        case Exact: m = text == pat; break;
        // A text shorter than the pattern yields a shorter substring, which cannot be equal.
        case Prefix: m = text.substr(0, pat.size()) == pat; break;
        case Suffix: m = text.size() >= pat.size() && text.substr(text.size() - pat.size()) == pat; break;
        case Contains:
            m = pat.empty()
                || (text.size() >= pat.size() && memmem(text.data(), text.size(), pat.data(), pat.size()));
            break;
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
        // Null on either side fails LIKE and NOT LIKE alike, as it fails both = and <>.
        const Val x = a->value(cols, rec);
        if (x.k == Val::Null)
            return false;
        const QString t = textOf(x);
        bool m = false;
        switch (shape) {
        case Exact: m = t.compare(fixed, cs) == 0; break;
        case Prefix: m = t.startsWith(fixed, cs); break;
        case Suffix: m = t.endsWith(fixed, cs); break;
        case Contains: m = t.contains(fixed, cs); break;
        case General: {
            // Only the General shape reads the pattern for each record, so a field may serve as
            // the pattern.
            const Val p = pattern->value(cols, rec);
            if (p.k == Val::Null)
                return false;
            m = likeMatch(t, textOf(p), cs);
            break;
        }
        }
        return m != negated;
    }
    void prepare(qint64 &work) override
    {
        ++work;
        a->prepare(work);
        pattern->prepare(work);
        // The pattern's price is not added.
        price = addPrice(a->price, 4);
    }
    int depth() const override { return std::max(a->depth(), pattern->depth()) + 1; }
};

// ---- implied terms of an OR ----------------------------------------------------------
// The grid's like piece tests one text four ways (as written and in upper case, equal and
// containing): `UPPER(x) LIKE '%P%'` holds whenever the other three do, so the OR needs
// only that one. Only case-sensitive tests are weighed: a case-insensitive one folds
// case, which upper-casing does not always agree with.

// A test that holds only when its value (a text field, or the field in upper case)
// contains `text`; `target` when it holds exactly then (a not negated LIKE '%text%').
struct Containment
{
    // The column and whether the value tested is UPPER(field); text is what it must contain.
    int col = -1;
    bool upper = false;
    bool target = false;
    QString text;
};

bool textOperand(const FilterNode *n, int &col, bool &upper)
{
    const auto *up = dynamic_cast<const CaseFn *>(n);
    if (up && !up->upper)
        return false;
    const auto *f = dynamic_cast<const FieldRef *>(up ? up->arg.get() : n);
    if (!f || f->type() != SType::Text)
        return false;
    col = f->col;
    upper = up != nullptr;
    return true;
}

bool containmentOf(const FilterNode *n, Containment &c)
{
    if (const auto *l = dynamic_cast<const Like *>(n)) {
        if (l->negated || l->shape == Like::General || l->cs != Qt::CaseSensitive
            || !textOperand(l->a.get(), c.col, c.upper))
            return false;
        c.text = l->fixed;
        c.target = l->shape == Like::Contains;
        return true;
    }
    const auto *e = dynamic_cast<const Compare *>(n);
    if (!e || e->op != CmpOp::Eq || e->mode != SType::Text || e->ci)
        return false;
    const FilterNode *side = e->a.get(), *lit = e->b.get();
    if (!lit->isLiteral()) {
        side = e->b.get();
        lit = e->a.get();
    }
    if (!lit->isLiteral() || lit->constant()->k != Val::Text || !textOperand(side, c.col, c.upper))
        return false;
    c.text = lit->constant()->s;
    c.target = false;
    return true;
}

bool hasSurrogates(const QString &s)
{
    return std::any_of(s.begin(), s.end(), [](QChar ch) { return ch.isSurrogate(); });
}

// Whether x holding implies t holding. Upper-casing maps each character on its own, so a
// field containing Q has an upper case containing UPPER(Q), as long as Q has no half of a
// surrogate pair to join with its neighbours.
bool implies(const Containment &x, const Containment &t)
{
    // x containing 'Abc' implies UPPER(x) LIKE '%ABC%', since 'ABC' contains 'ABC'. A test on
    // UPPER(x) implies nothing about x itself, whose case it does not fix.
    if (!t.target || x.col != t.col || (x.upper && !t.upper))
        return false;
    if (x.upper == t.upper)
        return x.text.contains(t.text);
    return !hasSurrogates(x.text) && x.text.toUpper().contains(t.text);
}

// Below this many terms over one column an OR tests them one by one.
constexpr size_t kMinSet = 4;

void Logic::prepare(qint64 &work)
{
    ++work;
    for (NodeP &t : terms) {
        t->prepare(work);
        // An AND or OR left with one term (its others implied) is that term.
        for (auto *l = dynamic_cast<Logic *>(t.get()); l && l->terms.size() == 1; l = dynamic_cast<Logic *>(t.get()))
            t = std::move(l->terms.front());
    }
    if (op == Or) {
        dropImplied(work);
        gatherSets(work);
    }
    // Terms have no side effects and no unknown state, so their order is free.
    const auto cheaper = [](const NodeP &x, const NodeP &y) { return x->price < y->price; };
    // stable_sort keeps the written order among equal prices.
    if (!std::is_sorted(terms.begin(), terms.end(), cheaper))
        std::stable_sort(terms.begin(), terms.end(), cheaper);
    price = 0;
    for (const NodeP &t : terms)
        price = addPrice(price, t->price);
}

bool Logic::rangeTerm(RangeTerm &r) const
{
    if (op != And || terms.size() != 2)
        return false;
    const auto *x = dynamic_cast<const Compare *>(terms[0].get());
    const auto *y = dynamic_cast<const Compare *>(terms[1].get());
    RangeTerm rx, ry;
    CmpOp ox, oy;
    Key kx, ky;
    if (!x || !y || !x->bound(rx, ox, kx) || !y->bound(ry, oy, ky) || rx.col != ry.col || rx.domain != ry.domain)
        return false;
    const auto lower = [](CmpOp o) { return o == CmpOp::Ge || o == CmpOp::Gt; };
    const auto upper = [](CmpOp o) { return o == CmpOp::Le || o == CmpOp::Lt; };
    if (upper(ox) && lower(oy)) {
        std::swap(ox, oy);
        std::swap(kx, ky);
    }
    if (!lower(ox) || !upper(oy))
        return false;
    r = rx;
    r.lo = kx;
    r.hi = ky;
    r.loIn = ox == CmpOp::Ge;
    r.hiIn = oy == CmpOp::Le;
    return true;
}

// Terms that imply another term of the OR add nothing to it. A term goes only for one
// still kept, so every dropped term leads through a chain to a kept one.
void Logic::dropImplied(qint64 &work)
{
    // Only Contains LIKEs can absorb other terms. With at most 64 of them, the pairs checked stay
    // within 64 times the number of terms.
    std::vector<Containment> facts(terms.size());
    std::vector<char> known(terms.size(), 0), dropped(terms.size(), 0);
    // Targets first: the grid's "in" list of equalities has none and is left at once; a
    // text with very many is left as written, so the cost stays in proportion to the text.
    std::vector<size_t> targets;
    for (size_t i = 0; i < terms.size(); ++i) {
        ++work;
        if (dynamic_cast<const Like *>(terms[i].get()) && containmentOf(terms[i].get(), facts[i]) && facts[i].target) {
            known[i] = 1;
            targets.push_back(i);
        }
    }
    if (targets.empty() || targets.size() > 64)
        return;
    for (size_t i = 0; i < terms.size(); ++i)
        if (!known[i])
            known[i] = containmentOf(terms[i].get(), facts[i]);
    bool any = false;
    for (size_t i = 0; i < terms.size(); ++i) {
        if (!known[i])
            continue;
        for (const size_t j : targets) {
            ++work;
            if (j != i && !dropped[j] && implies(facts[i], facts[j])) {
                dropped[i] = 1;
                any = true;
                break;
            }
        }
    }
    if (!any)
        return;
    std::vector<NodeP> kept;
    for (size_t i = 0; i < terms.size(); ++i)
        if (!dropped[i])
            kept.push_back(std::move(terms[i]));
    terms = std::move(kept);
}

// Equalities of a text column, and ranges of a number or date column, become one lookup
// per column however many values the OR lists.
void Logic::gatherSets(qint64 &work)
{
    // The first pass counts the terms each key would gather; the second moves terms into their
    // set, which takes the place of its first term in kept, so the other terms keep their order.
    if (terms.size() < kMinSet)
        return;
    // The set each term can join: column * 4 + domain (Domain::None for texts), or -1.
    std::vector<int> setOf(terms.size(), -1);
    std::unordered_map<int, size_t> counts;
    for (size_t i = 0; i < terms.size(); ++i) {
        ++work;
        int col = -1;
        const QByteArray *text = nullptr;
        RangeTerm range;
        if (terms[i]->textEquality(col, text))
            setOf[i] = col * 4;
        else if (terms[i]->rangeTerm(range))
            setOf[i] = range.col * 4 + int(range.domain);
        if (setOf[i] >= 0)
            ++counts[setOf[i]];
    }
    std::unordered_map<int, FilterNode *> sets;
    std::vector<RangeSet *> rangeSets;
    std::vector<NodeP> kept;
    kept.reserve(terms.size());
    for (size_t i = 0; i < terms.size(); ++i) {
        ++work;
        NodeP &t = terms[i];
        const int key = setOf[i];
        // A group under kMinSet terms stays as written.
        if (key < 0 || counts[key] < kMinSet) {
            kept.push_back(std::move(t));
            continue;
        }
        FilterNode *&set = sets[key];
        int col = -1;
        const QByteArray *text = nullptr;
        RangeTerm range;
        if (t->textEquality(col, text)) {
            if (!set) {
                auto n = std::make_unique<TextSet>(col);
                n->terms.reserve(counts[key]);
                n->texts.reserve(counts[key]);
                set = n.get();
                kept.push_back(std::move(n));
            }
            auto *ts = static_cast<TextSet *>(set);
            ts->texts.emplace(text->constData(), size_t(text->size()));
            ts->terms.push_back(std::move(t));
        } else if (t->rangeTerm(range)) {
            if (!set) {
                auto n = std::make_unique<RangeSet>(range.col, range.fieldKind, range.domain);
                n->ranges.reserve(counts[key]);
                n->terms.reserve(counts[key]);
                rangeSets.push_back(n.get());
                set = n.get();
                kept.push_back(std::move(n));
            }
            auto *rs = static_cast<RangeSet *>(set);
            rs->ranges.push_back({range.lo, range.hi, range.loIn, range.hiIn});
            rs->terms.push_back(std::move(t));
        }
    }
    // Ranges are sorted and reach is built once all terms are in.
    for (RangeSet *rs : rangeSets)
        rs->finish();
    for (auto &[key, set] : sets)
        set->prepare(work);
    terms = std::move(kept);
}

// ---- tokens --------------------------------------------------------------------------

struct Tok
{
    // pos is the 1-based place of the token's first character, or one past the end for End.
    enum T { End, Ident, Bracket, String, Number, LParen, RParen, Op, Minus };
    T t = End;
    QString text;
    int pos = 0; // 1-based
};

class Lexer
{
public:
    explicit Lexer(const QString &s) : m_s(s) {}

    // Skips spaces and reads one token; each call counts toward work().
    Tok next()
    {
        ++m_tokens;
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
            // Most texts hold no doubled quote: one copy instead of one append per character.
            const qsizetype end = m_s.indexOf(u'\'', m_i);
            if (end >= 0 && (end + 1 >= m_s.size() || m_s[end + 1] != u'\'')) {
                t.text = m_s.mid(m_i, end - m_i);
                m_i = end + 1;
                return t;
            }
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
            // Either '.' or ',' separates the fraction, but only when a digit follows: in "1," the
            // comma is left and then fails as an unexpected character.
            if (m_i + 1 < m_s.size() && (m_s[m_i] == u'.' || m_s[m_i] == u',') && m_s[m_i + 1] >= u'0'
                && m_s[m_i + 1] <= u'9') {
                ++m_i;
                digits();
            }
            // An exponent is taken only with digits after it: "2e" reads as the number 2 followed
            // by the name e.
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
            // '<=', '>=', '<>' and '!=' take two characters; '=' takes one, so "==" reads as two
            // tokens.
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

    qint64 tokens() const { return m_tokens; }

private:
    // A reference: the text must outlive the lexer.
    const QString &m_s;
    qsizetype m_i = 0;
    qint64 m_tokens = 0;
};

// ---- parser --------------------------------------------------------------------------

class Parser
{
public:
    // Reads the first token, so m_tok always holds the token not yet consumed.
    Parser(const QString &text, const FilterProgram::FieldLookup &lookup,
           const std::vector<TFieldType> &types, bool ci)
        : m_lex(text), m_lookup(lookup), m_types(types), m_ci(ci)
    {
        advance();
    }

    NodeP parse()
    {
        // The whole text must be consumed; prepare runs only on the complete tree.
        NodeP root = cond(parseOr());
        if (m_tok.t != Tok::End)
            fail(m_tok.pos, QStringLiteral("unexpected '%1'").arg(describe(m_tok)));
        root->prepare(m_work);
        // A root AND or OR left with one term (the grid's four-way like piece) is that term:
        // one call less for every record tested.
        for (auto *l = dynamic_cast<Logic *>(root.get()); l && l->terms.size() == 1; l = dynamic_cast<Logic *>(root.get()))
            root = std::move(l->terms.front());
        return root;
    }

    // Tokens read, nodes made and nodes visited or moved: proportional to the text.
    qint64 work() const { return m_work + m_lex.tokens(); }

private:
    void advance() { m_tok = m_lex.next(); }

    template <class T, class... Args>
    std::unique_ptr<T> make(Args &&...args)
    {
        ++m_work;
        return std::make_unique<T>(std::forward<Args>(args)...);
    }

    // Each parenthesis, NOT, UPPER( and LOWER( is a level of recursion here and adds at
    // most two levels to the tree (an OR over an AND); the limit keeps any text from
    // exhausting the stack in the parser, the evaluation or the tree's destruction.
    class Level
    {
    public:
        // Counts one level while in scope and fails once FilterProgram::MaxNesting levels are
        // open.
        Level(Parser &p, int pos) : m_p(p)
        {
            if (m_p.m_nesting >= FilterProgram::MaxNesting)
                fail(pos, QStringLiteral("nested deeper than %1 levels").arg(FilterProgram::MaxNesting));
            ++m_p.m_nesting;
        }
        ~Level() { --m_p.m_nesting; }
        Level(const Level &) = delete;
        Level &operator=(const Level &) = delete;

    private:
        Parser &m_p;
    };

    // (a OR b) OR c is one OR of three terms: chains stay flat however they are
    // parenthesized. The shorter list moves, so merging stays cheap.
    void join(Logic &n, NodeP term)
    {
        // Moving the longer list's terms in one swap can put later terms first; order is free, and
        // prepare sorts by price anyway.
        auto *same = dynamic_cast<Logic *>(term.get());
        if (!same || same->op != n.op) {
            n.terms.push_back(std::move(term));
            return;
        }
        std::vector<NodeP> &from = same->terms;
        if (from.size() > n.terms.size())
            std::swap(from, n.terms);
        m_work += qint64(from.size());
        for (NodeP &t : from)
            n.terms.push_back(std::move(t));
    }

    // Gathers a run of one keyword into one Logic, each operand turned into a condition. A lone
    // operand comes back as it is, not yet a condition.
    template <class Next>
    NodeP chain(const char *kw, Logic::Op op, Next next)
    {
        NodeP first = (this->*next)();
        if (!keyword(kw))
            return first;
        auto n = make<Logic>(op);
        join(*n, cond(std::move(first)));
        while (keyword(kw)) {
            n->pos = m_tok.pos; // errors about the chain as a whole point at its last operator
            advance();
            join(*n, cond((this->*next)()));
        }
        return n;
    }

    bool keyword(const char *kw) const
    {
        // Only unbracketed names count as keywords, in any case; [AND] is a field.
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
        // A Bool value becomes a BoolTest; any other value here is an error.
        if (n->isCondition())
            return n;
        if (n->type() == SType::Bool) {
            const int pos = n->pos;
            auto t = make<BoolTest>(std::move(n));
            t->pos = pos;
            return t;
        }
        fail(n->pos, QStringLiteral("a condition is expected"));
    }

    NodeP value(NodeP n)
    {
        // Rejects a condition used as an operand, as in (A = 1) = 2.
        if (n->isCondition())
            fail(n->pos, QStringLiteral("a value is expected"));
        return n;
    }

    NodeP parseOr() { return chain("OR", Logic::Or, &Parser::parseAnd); }

    NodeP parseAnd() { return chain("AND", Logic::And, &Parser::parseNot); }

    NodeP parseNot()
    {
        if (keyword("NOT")) {
            const int pos = m_tok.pos;
            const Level level(*this, pos);
            advance();
            NodeP n = make<Not>(cond(parseNot()));
            n->pos = pos;
            return n;
        }
        return parseCompare();
    }

    NodeP parseCompare()
    {
        // At most one comparison: in A = 1 = 2 the second '=' is left over and parse() reports it.
        // The error position is that of the operator token.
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
            NodeP n = make<Like>(value(std::move(left)), std::move(pattern), negated, m_ci);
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
            NodeP n = make<IsNull>(value(std::move(left)), neg);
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
        auto n = make<Literal>(v, SType::Num);
        n->pos = t.pos;
        return n;
    }

    NodeP parseOperand()
    {
        const Tok t = m_tok;
        switch (t.t) {
        case Tok::LParen: {
            const Level level(*this, t.pos);
            advance();
            NodeP inner = parseOr();
            if (m_tok.t != Tok::RParen)
                fail(m_tok.pos, QStringLiteral("')' is expected instead of %1").arg(describe(m_tok)));
            advance();
            return inner;
        }
        case Tok::Minus: {
            // '-' is accepted only before a number literal; -[F] fails.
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
            auto n = make<Literal>(v, SType::Text);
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
                auto n = make<Literal>(v, SType::Bool);
                n->pos = t.pos;
                return n;
            }
            if (keyword("NULL")) {
                advance();
                auto n = make<Literal>(Val(), SType::Null);
                n->pos = t.pos;
                return n;
            }
            // UPPER or LOWER without '(' falls through to a field of that name.
            const bool up = keyword("UPPER"), low = keyword("LOWER");
            advance();
            if ((up || low) && m_tok.t == Tok::LParen) {
                const Level level(*this, t.pos);
                advance();
                NodeP arg = value(parseOr());
                if (m_tok.t != Tok::RParen)
                    fail(m_tok.pos, QStringLiteral("')' is expected instead of %1").arg(describe(m_tok)));
                advance();
                auto n = make<CaseFn>(std::move(arg), up);
                n->pos = t.pos;
                return n;
            }
            // A bare keyword in value position fails here, not as an unknown field.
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
        // The lookup returns a negative index for an unknown name.
        const int idx = m_lookup(t.text);
        if (idx < 0)
            fail(t.pos, QStringLiteral("unknown field '%1'").arg(t.text));
        auto n = make<FieldRef>(idx, m_types[size_t(idx)]);
        n->pos = t.pos;
        return n;
    }

    // Turns a text literal into the type of the other side when it reads as one.
    static bool convertLiteral(FilterNode &lit, SType to)
    {
        // Leaves the literal unchanged when it fails. For numbers, spaces and no-break spaces are
        // removed before Decimal reads the text, so ' 1 000,5 ' can read as a decimal; for Bool
        // only true and false are taken, in any case.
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
        // A NULL side gives Null mode, which fails on every record. Num and Bool compare as
        // numbers. A text literal that reads as the other type is converted; one that does not
        // fails at parse for an ordering, while = and <> (or a text field) compare the texts as
        // displayed. Any other mix fails.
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
        auto n = make<Compare>(std::move(a), std::move(b), op, mode, m_ci);
        n->pos = pos;
        return n;
    }

    Lexer m_lex;
    qint64 m_work = 0;
    int m_nesting = 0;
    const FilterProgram::FieldLookup &m_lookup;
    const std::vector<TFieldType> &m_types;
    bool m_ci;
    Tok m_tok;
};

} // namespace

bool likeMatch(QStringView s, QStringView p, Qt::CaseSensitivity cs)
{
    // Case-insensitive pairs compare their case folds one UTF-16 unit at a time; '_' matches any
    // one unit.
    auto same = [cs](QChar a, QChar b) {
        return a == b || (cs == Qt::CaseInsensitive && a.toCaseFolded() == b.toCaseFolded());
    };
    // On a mismatch it returns to just after the last '%' and lets that '%' take one more
    // character. Matching "abcbd" against "a%bd": the 'b' first meets 'c', so the '%' takes 'c',
    // then 'b' and 'd' match.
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
    // Trailing '%' match the empty rest.
    while (pi < p.size() && p[pi] == u'%')
        ++pi;
    return pi == p.size();
}

std::unique_ptr<FilterProgram> FilterProgram::compile(const QString &text, const FieldLookup &lookup,
                                                      const std::vector<TFieldType> &types, bool ci)
{
    // A blank text gives no program; the caller must treat null as no filter.
    if (text.trimmed().isEmpty())
        return nullptr;
    std::unique_ptr<FilterProgram> p(new FilterProgram);
    Parser parser(text, lookup, types, ci);
    p->m_root = parser.parse();
    p->m_work = parser.work();
    return p;
}

FilterProgram::~FilterProgram() = default;

bool FilterProgram::matches(const std::vector<Column> &columns, int record) const
{
    return m_root->test(columns, record);
}

int FilterProgram::depth() const
{
    return m_root->depth();
}

} // namespace dsimpl
