#include "UpperSearch.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dsimpl {

namespace {

// Which characters upper-case to which, taken once from Qt's own upper case (the one
// `QString::toUpper` applies, special cases such as ß → SS included).
struct UpperInverse
{
    std::unordered_map<char16_t, std::vector<char32_t>> others; // p -> every c != p with UPPER(c) == p
    std::vector<bool> self = std::vector<bool>(0x10000);         // UPPER(p) == p
    std::vector<bool> inLonger = std::vector<bool>(0x10000);     // p is part of a longer upper case

    UpperInverse()
    {
        // The basic plane in one string, each character followed by a zero, upper-cased at once.
        QString all;
        all.reserve(2 * 0x10000);
        for (char32_t cp = 1; cp < 0x10000; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            all.append(QChar(char16_t(cp)));
            all.append(QChar(u'\0'));
        }
        const QString up = all.toUpper();
        char32_t cp = 1;
        qsizetype from = 0;
        for (qsizetype i = 0; i < up.size(); ++i) {
            if (up[i] != u'\0')
                continue;
            const QStringView seg = QStringView(up).mid(from, i - from);
            if (seg.size() == 1) {
                const char16_t u = seg[0].unicode();
                if (u == cp)
                    self[cp] = true;
                else
                    others[u].push_back(cp);
            } else {
                for (QChar ch : seg)
                    inLonger[ch.unicode()] = true;
            }
            from = i + 1;
            cp = cp + 1 == 0xD800 ? 0xE000 : cp + 1;
        }
        // Characters beyond the basic plane map one to one.
        for (char32_t c = 0x10000; c <= 0x10FFFF; ++c) {
            const char32_t u = QChar::toUpper(c);
            if (u != c && u < 0x10000)
                others[char16_t(u)].push_back(c);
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
            forms.insert(forms.end(), it->second.begin(), it->second.end());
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
    for (const Alt &a : c.alts) {
        if (at + 1 < a.len || !sameBytes(p + at + 1 - a.len, a.bytes, a.len))
            continue;
        start = at + 1 - a.len;
        return true;
    }
    return false;
}

inline bool UpperSearch::startsAt(const Char &c, const unsigned char *p, size_t n, size_t at, size_t &end) const
{
    for (const Alt &a : c.alts) {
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
        // The scan for the anchor's last bytes calls nothing, so its constants stay in
        // registers; each byte found is tried in full outside it.
        const __m128i b0 = _mm_set1_epi8(char(m_last[0]));
        const __m128i b1 = _mm_set1_epi8(char(m_last[m_lastCount > 1 ? 1 : 0]));
        const __m128i b2 = _mm_set1_epi8(char(m_last[m_lastCount > 2 ? 2 : 0]));
        const __m128i b3 = _mm_set1_epi8(char(m_last[m_lastCount > 3 ? 3 : 0]));
        const auto hits = [&](size_t from) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + from));
            const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, b0), _mm_cmpeq_epi8(v, b1)),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, b2), _mm_cmpeq_epi8(v, b3)));
            return unsigned(_mm_movemask_epi8(m));
        };
        // The next byte found at or after i, n when none; the last block is the one that ends
        // with the text, its bytes before i masked off.
        const auto next = [&](size_t i) -> size_t {
            while (i < n) {
                const size_t from = i + 16 <= n ? i : n - 16;
                if (const unsigned mask = hits(from) >> (i - from))
                    return i + unsigned(__builtin_ctz(mask));
                if (from != i)
                    return n;
                i += 16;
            }
            return n;
        };
        for (size_t i = next(0); i < n; i = next(i + 1))
            if (containsAt(p, n, i))
                return true;
        return false;
    }
#endif
    for (size_t i = 0; i < n; ++i)
        if (m_lastSet[p[i]] && containsAt(p, n, i))
            return true;
    return false;
}

} // namespace dsimpl
