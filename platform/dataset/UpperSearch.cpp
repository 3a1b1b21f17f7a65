#include "UpperSearch.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dsimpl {

namespace {

// The blocks of the basic plane that hold characters with an upper case of their own (Latin,
// Greek, Cyrillic, Armenian, Georgian, Cherokee, Latin and Greek extensions, letter-like signs,
// circled letters, Glagolitic, Coptic, ligatures, full-width letters); every other character
// upper-cases to itself.
constexpr std::pair<char32_t, char32_t> kCasedBlocks[] = {
    {0x0000, 0x058F}, {0x10A0, 0x10FF}, {0x13A0, 0x13FF}, {0x1C80, 0x1CBF}, {0x1D00, 0x1FFF},
    {0x2100, 0x218F}, {0x24B0, 0x24FF}, {0x2C00, 0x2D2F}, {0xA640, 0xA69F}, {0xA720, 0xA7FF},
    {0xAB30, 0xABBF}, {0xFB00, 0xFB4F}, {0xFF00, 0xFFEF}};

// Which characters upper-case to which, as `QString::toUpper` does it (special cases such as
// ß → SS included): the cased blocks upper-cased as one text, each character followed by a
// zero. Outside them a character is its own upper case, and beyond the basic plane a character
// upper-cases to one beyond it, never to a fixed text's character (both checked by the tests,
// against the Qt in use).
struct UpperInverse
{
    std::unordered_map<char16_t, std::vector<char32_t>> others; // p -> every c != p with UPPER(c) == p
    std::vector<bool> self = std::vector<bool>(0x10000, true);   // UPPER(p) == p
    std::vector<bool> inLonger = std::vector<bool>(0x10000);     // p is part of a longer upper case

    UpperInverse()
    {
        QString some;
        std::vector<char32_t> order;
        for (const auto &[from, to] : kCasedBlocks) {
            for (char32_t cp = std::max<char32_t>(from, 1); cp <= to; ++cp) {
                some.append(QChar(char16_t(cp)));
                some.append(QChar(u'\0'));
                order.push_back(cp);
            }
        }
        const QString up = some.toUpper();
        size_t k = 0;
        qsizetype segFrom = 0;
        for (qsizetype i = 0; i < up.size(); ++i) {
            if (up[i] != u'\0')
                continue;
            const QStringView seg = QStringView(up).mid(segFrom, i - segFrom);
            const char32_t cp = order[k++];
            segFrom = i + 1;
            if (seg.size() == 1 && seg[0].unicode() == cp)
                continue;
            self[cp] = false;
            if (seg.size() == 1) {
                others[seg[0].unicode()].push_back(cp);
            } else {
                for (QChar ch : seg)
                    inLonger[ch.unicode()] = true;
            }
        }
    }
};

const UpperInverse &upperInverse()
{
    static const UpperInverse inverse;
    return inverse;
}

// How often a byte ends a character in the texts of an office in Russia: the search starts
// from the character of the fixed text whose forms end in the rarest bytes.
struct ByteWeights
{
    unsigned w[256];
    ByteWeights()
    {
        std::fill(std::begin(w), std::end(w), 1u);
        w[unsigned(' ')] = 150;
        for (int c = '0'; c <= '9'; ++c)
            w[c] = 30;
        for (int c = 'a'; c <= 'z'; ++c)
            w[c] = 20;
        for (int c = 'A'; c <= 'Z'; ++c)
            w[c] = 10;
        for (char c : {'.', ',', '-', '(', ')', '"', '/'})
            w[unsigned(c)] = 15;
        // Russian letters by frequency per thousand, lower case; upper case an eighth of that.
        static const struct
        {
            char16_t lower;
            unsigned freq;
        } letters[] = {
            {u'о', 110}, {u'е', 85}, {u'а', 80}, {u'и', 74}, {u'н', 67}, {u'т', 63}, {u'с', 55}, {u'р', 47},
            {u'в', 45},  {u'л', 44}, {u'к', 35}, {u'м', 32}, {u'д', 30}, {u'п', 28}, {u'у', 26}, {u'я', 20},
            {u'ы', 19},  {u'ь', 17}, {u'г', 17}, {u'з', 16}, {u'б', 16}, {u'ч', 14}, {u'й', 12}, {u'х', 10},
            {u'ж', 9},   {u'ш', 7},  {u'ю', 6},  {u'ц', 5},  {u'щ', 4},  {u'э', 3},  {u'ф', 3},  {u'ъ', 1},
            {u'ё', 1},
        };
        for (const auto &l : letters) {
            const QByteArray lo = QString(QChar(l.lower)).toUtf8();
            const QByteArray hi = QString(QChar(l.lower)).toUpper().toUtf8();
            w[uchar(lo.back())] += l.freq;
            w[uchar(hi.back())] += std::max(1u, l.freq / 8);
        }
    }
};

const ByteWeights &byteWeights()
{
    static const ByteWeights weights;
    return weights;
}

} // namespace

bool UpperSearch::inCasedBlocks(char32_t cp)
{
    return std::any_of(std::begin(kCasedBlocks), std::end(kCasedBlocks),
                       [cp](const auto &b) { return cp >= b.first && cp <= b.second; });
}

std::optional<UpperSearch> UpperSearch::make(QStringView fixed, Shape shape)
{
    if (fixed.isEmpty())
        return std::nullopt;
    const UpperInverse &inv = upperInverse();
    UpperSearch s;
    s.m_shape = shape;
    for (QChar ch : fixed) {
        const char16_t p = ch.unicode();
        if (ch.isSurrogate() || p == 0 || inv.inLonger[p])
            return std::nullopt;
        std::vector<char32_t> forms;
        if (inv.self[p])
            forms.push_back(p);
        if (const auto it = inv.others.find(p); it != inv.others.end())
            for (char32_t c : it->second)
                forms.push_back(c);
        if (forms.size() > 6)
            return std::nullopt;
        Char c;
        for (char32_t f : forms) {
            const QByteArray b = QString::fromUcs4(&f, 1).toUtf8();
            if (b.size() > 3)
                return std::nullopt;
            Alt a;
            a.len = uint8_t(b.size());
            std::memcpy(a.bytes, b.constData(), size_t(b.size()));
            c.alts.push_back(a);
            unsigned char &slot = c.byLast[a.bytes[a.len - 1]];
            if (a.len == 1 && !slot)
                slot = 1;
            else if (a.len == 2 && !slot)
                slot = a.bytes[0];
            else
                c.rest.push_back(a);
        }
        if (c.alts.empty())
            s.m_never = true;
        s.m_chars.push_back(std::move(c));
    }
    if (s.m_never || shape != Contains)
        return s;
    const ByteWeights &bw = byteWeights();
    unsigned best = ~0u;
    for (size_t i = 0; i < s.m_chars.size(); ++i) {
        bool seen[256] = {};
        unsigned cost = 0;
        for (const Alt &a : s.m_chars[i].alts) {
            const unsigned char last = a.bytes[a.len - 1];
            if (!seen[last])
                cost += bw.w[last];
            seen[last] = true;
        }
        if (cost < best) {
            best = cost;
            s.m_anchor = i;
        }
    }
    for (const Alt &a : s.m_chars[s.m_anchor].alts) {
        const unsigned char last = a.bytes[a.len - 1];
        if (s.m_lastSet[last])
            continue;
        s.m_lastSet[last] = true;
        s.m_last[s.m_lastCount++] = last;
    }
    return s;
}

namespace {

inline bool sameBytes(const unsigned char *p, const unsigned char *form, unsigned len)
{
    switch (len) {
    case 1: return p[0] == form[0];
    case 2: return p[0] == form[0] && p[1] == form[1];
    default: return p[0] == form[0] && p[1] == form[1] && p[2] == form[2];
    }
}

} // namespace

// The form of c that ends at p[at] (inclusive), if any; at most one can, as a form starts
// with a byte that begins a character.
inline bool UpperSearch::endsAt(const Char &c, const unsigned char *p, size_t at, size_t &start) const
{
    const unsigned char b = p[at];
    if (const unsigned char x = c.byLast[b]) {
        if (b < 0x80) {
            start = at;
            return true;
        }
        if (at >= 1 && p[at - 1] == x) {
            start = at - 1;
            return true;
        }
    }
    for (const Alt &a : c.rest) {
        if (at + 1 < a.len || !sameBytes(p + at + 1 - a.len, a.bytes, a.len))
            continue;
        start = at + 1 - a.len;
        return true;
    }
    return false;
}

inline bool UpperSearch::startsAt(const Char &c, const unsigned char *p, size_t n, size_t at, size_t &end) const
{
    const unsigned char b = p[at];
    // A lead byte is never 1, the mark of a one-byte form.
    if (b < 0x80 ? c.byLast[b] != 0 : (at + 1 < n && c.byLast[p[at + 1]] == b)) {
        end = at + (b < 0x80 ? 1 : 2);
        return true;
    }
    for (const Alt &a : c.rest) {
        if (n - at < a.len || !sameBytes(p + at, a.bytes, a.len))
            continue;
        end = at + a.len;
        return true;
    }
    return false;
}

// Characters from..end of the fixed text, one after another from byte at.
bool UpperSearch::forward(const unsigned char *p, size_t n, size_t at, size_t from, size_t &end) const
{
    for (size_t i = from; i < m_chars.size(); ++i)
        if (at >= n || !startsAt(m_chars[i], p, n, at, at))
            return false;
    end = at;
    return true;
}

// Characters 0..upTo-1 of the fixed text, one before another, the last ending before byte at.
bool UpperSearch::backward(const unsigned char *p, size_t at, size_t upTo, size_t &start) const
{
    for (size_t i = upTo; i-- > 0;)
        if (at == 0 || !endsAt(m_chars[i], p, at - 1, at))
            return false;
    start = at;
    return true;
}

bool UpperSearch::containsAt(const unsigned char *p, size_t n, size_t last) const
{
    size_t start = 0, end = 0;
    return endsAt(m_chars[m_anchor], p, last, start) && backward(p, start, m_anchor, start)
        && forward(p, n, last + 1, m_anchor + 1, end);
}

bool UpperSearch::matches(std::string_view text) const
{
    if (m_never)
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    size_t at = 0;
    switch (m_shape) {
    case Exact: return forward(p, n, 0, 0, at) && at == n;
    case Prefix: return forward(p, n, 0, 0, at);
    case Suffix: return backward(p, n, m_chars.size(), at);
    case Contains: break;
    }
#if defined(__SSE2__)
    if (m_lastCount <= 4 && n >= 16) {
        // Blocks of 16 bytes; the last one ends with the text, its bytes seen before masked off.
        const __m128i b0 = _mm_set1_epi8(char(m_last[0]));
        const __m128i b1 = _mm_set1_epi8(char(m_last[m_lastCount > 1 ? 1 : 0]));
        const __m128i b2 = _mm_set1_epi8(char(m_last[m_lastCount > 2 ? 2 : 0]));
        const __m128i b3 = _mm_set1_epi8(char(m_last[m_lastCount > 3 ? 3 : 0]));
        for (size_t i = 0; i < n; i += 16) {
            const size_t from = i + 16 <= n ? i : n - 16;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + from));
            const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, b0), _mm_cmpeq_epi8(v, b1)),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, b2), _mm_cmpeq_epi8(v, b3)));
            for (unsigned mask = unsigned(_mm_movemask_epi8(m)) >> (i - from); mask; mask &= mask - 1)
                if (containsAt(p, n, i + unsigned(__builtin_ctz(mask))))
                    return true;
        }
        return false;
    }
#endif
    for (size_t i = 0; i < n; ++i)
        if (m_lastSet[p[i]] && containsAt(p, n, i))
            return true;
    return false;
}

} // namespace dsimpl
