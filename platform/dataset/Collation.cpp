#include "Collation.h"

#include <QChar>

#include <cstdint>
#include <cstring>

namespace collation {

namespace {

// Weight blocks (16-bit units, big-endian in the key; 0 is the end-of-text separator).
constexpr unsigned kSymbolWide = 0x0100; // + plane, then the code point's low 16 bits
constexpr unsigned kDigit = 0x0800;
constexpr unsigned kLatin = 0x1000;
constexpr unsigned kLatinMore = 0x1100;  // + (cp - 0xC0) for U+00C0..U+024F
constexpr unsigned kRussian = 0x2000;
constexpr unsigned kCyrillicMore = 0x2100; // + (cp - 0x400)
constexpr unsigned kOtherWide = 0x3000;

// Writes one code point's primary weight at `p` (advanced) and its case byte at `c`.
struct Writer
{
    char *p;
    char *c;
    inline void unit(unsigned w)
    {
        *p++ = char(w >> 8);
        *p++ = char(w & 0xFF);
    }
    inline void weigh(char32_t cp);
};

// А..Я with Ё right after Е; `up` is an upper-case Russian letter.
inline unsigned russianIndex(char32_t up)
{
    if (up == 0x401)
        return 6;
    return up <= 0x415 ? unsigned(up - 0x410) : unsigned(up - 0x410 + 1);
}

inline void Writer::weigh(char32_t cp)
{
    if (cp < 0x80) {
        if (cp >= 'a' && cp <= 'z') {
            unit(kLatin + (cp - 'a'));
            *c++ = 0;
        } else if (cp >= 'A' && cp <= 'Z') {
            unit(kLatin + (cp - 'A'));
            *c++ = 1;
        } else if (cp >= '0' && cp <= '9') {
            unit(kDigit + (cp - '0'));
            *c++ = 0;
        } else {
            unit(cp + 1);
            *c++ = 0;
        }
        return;
    }
    if ((cp >= 0x410 && cp <= 0x44F) || cp == 0x401 || cp == 0x451) {
        const bool lower = cp >= 0x430;
        const char32_t up = cp == 0x451 ? 0x401 : (lower ? cp - 0x20 : cp);
        unit(kRussian + russianIndex(up));
        *c++ = lower ? 0 : 1;
        return;
    }
    if (!QChar::isLetterOrNumber(cp)) {
        unit(kSymbolWide + (cp >> 16));
        unit(cp & 0xFFFF);
        *c++ = 0;
        return;
    }
    const char32_t up = QChar::toUpper(cp);
    *c++ = cp != QChar::toLower(cp) ? 1 : 0;
    if (up >= 0xC0 && up <= 0x24F)
        unit(kLatinMore + (up - 0xC0));
    else if (up >= 0x400 && up <= 0x52F)
        unit(kCyrillicMore + (up - 0x400));
    else {
        unit(kOtherWide + (up >> 16));
        unit(up & 0xFFFF);
    }
}

// Decodes one code point; malformed input gives U+FFFD and consumes one byte.
inline char32_t decode(const unsigned char *&p, const unsigned char *end)
{
    const unsigned c = *p++;
    if (c < 0x80)
        return c;
    int extra;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0xFFFD;
    }
    if (end - p < extra)
        return 0xFFFD;
    for (int i = 0; i < extra; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += extra;
    return cp;
}

// Primary weights, the separator, then the case bytes (kept in a scratch area until
// the primary part's length is known).
template<class Next>
size_t finishKey(char *dst, size_t chars, bool caseInsensitive, Next &&each)
{
    thread_local std::string scratch;
    if (scratch.size() < chars)
        scratch.resize(chars);
    Writer w{dst, scratch.data()};
    each(w);
    w.unit(0);
    if (!caseInsensitive) {
        const size_t n = size_t(w.c - scratch.data());
        std::memcpy(w.p, scratch.data(), n);
        w.p += n;
    }
    return size_t(w.p - dst);
}

// Second byte of the upper case of a two-byte letter led by D0 or D1 (index: lead bit,
// then the second byte's low six bits); the upper case is always led by D0. 0 for the
// letters of D1 A0..BF, which take the long way.
struct CyrillicFold
{
    unsigned char second[128];
    constexpr CyrillicFold() : second()
    {
        for (int d = 0x80; d <= 0xBF; ++d) {
            second[d - 0x80] = (unsigned char)(d >= 0xB0 ? d - 0x20 : d);                   // D0: а..п
            second[64 + d - 0x80] = (unsigned char)(d <= 0x8F ? d + 0x20 : d <= 0x9F ? d - 0x10 : 0); // D1
        }
    }
};
constexpr CyrillicFold kFold;

// A character without case: every case mapping leaves it alone, so upper-casing, lower-casing
// and folding all agree on it. Letters with case are left out even where a mapping is the
// identity (ß upper-cases to two letters in a whole text).
bool hasNoCase(char32_t cp)
{
    switch (QChar::category(cp)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
        return false;
    default:
        break;
    }
    return QChar::toUpper(cp) == cp && QChar::toLower(cp) == cp && QChar::toTitleCase(cp) == cp
        && QChar::toCaseFolded(cp) == cp;
}

// hasNoCase for the whole basic plane, looked up once: a bit per code point.
struct NoCaseBits
{
    uint64_t bits[0x10000 / 64] = {};
    NoCaseBits()
    {
        for (char32_t cp = 0x80; cp < 0x10000; ++cp)
            if ((cp < 0xD800 || cp > 0xDFFF) && hasNoCase(cp))
                bits[cp >> 6] |= uint64_t(1) << (cp & 63);
    }
    bool operator()(char32_t cp) const { return (bits[cp >> 6] >> (cp & 63)) & 1; }
};

const NoCaseBits &noCaseBits()
{
    static const NoCaseBits bits;
    return bits;
}

} // namespace

bool upperUtf8(QByteArrayView in, char *out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    const qsizetype n = in.size();
    const NoCaseBits *noCase = nullptr; // looked up at the first character that needs it
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            // ASCII runs (digits, numbers, Latin names) go eight bytes at a time: with every
            // byte under 0x80 the sums below carry into no neighbour, and a byte from 'a' to 'z'
            // gets 0x80 in the mask, moved to 0x20 and taken off.
            constexpr uint64_t kHigh = 0x8080808080808080ULL;
            while (n - i >= 8) {
                uint64_t w;
                std::memcpy(&w, p + i, 8);
                if (w & kHigh)
                    break;
                const uint64_t lower = (w + 0x1F1F1F1F1F1F1F1FULL) & ~(w + 0x0505050505050505ULL) & kHigh;
                w -= lower >> 2;
                std::memcpy(out + i, &w, 8);
                i += 8;
            }
            if (i < n && p[i] < 0x80) {
                const unsigned char a = p[i];
                out[i++] = char(a >= 'a' && a <= 'z' ? a - 0x20 : a);
            }
            continue;
        }
        if ((c & 0xFE) == 0xD0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            // A Cyrillic word stays in this loop to its end.
            do {
                const unsigned char d = kFold.second[((p[i] & 1) << 6) | (p[i + 1] & 0x3F)];
                if (!d)
                    return false;
                out[i] = char(0xD0);
                out[i + 1] = char(d);
                i += 2;
            } while (i + 1 < n && (p[i] & 0xFE) == 0xD0 && (p[i + 1] & 0xC0) == 0x80);
            continue;
        }
        // Anything else stays only when it has no case; the sequence must be well formed.
        int len;
        char32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
            return false;
        if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))
            return false;
        if (!noCase)
            noCase = &noCaseBits();
        if (len == 4 ? !hasNoCase(cp) : !(*noCase)(cp))
            return false;
        std::memcpy(out + i, p + i, size_t(len));
        i += len;
    }
    return true;
}

bool upperUtf8(QByteArrayView in, std::string &out)
{
    out.resize(size_t(in.size()));
    return upperUtf8(in, out.data());
}

size_t writeKey(char *dst, QByteArrayView utf8, bool caseInsensitive)
{
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *end = p + utf8.size();
    return finishKey(dst, size_t(utf8.size()), caseInsensitive, [&](Writer &w) {
        while (p < end)
            w.weigh(decode(p, end));
    });
}

void appendKey(std::string &out, QByteArrayView utf8, bool caseInsensitive)
{
    const size_t at = out.size();
    out.resize(at + keyBound(utf8.size()));
    out.resize(at + writeKey(out.data() + at, utf8, caseInsensitive));
}

int compare(QByteArrayView a, QByteArrayView b, bool caseInsensitive)
{
    thread_local std::string ka, kb;
    ka.clear();
    kb.clear();
    appendKey(ka, a, caseInsensitive);
    appendKey(kb, b, caseInsensitive);
    return compareKeys(ka.data(), ka.size(), kb.data(), kb.size());
}

int compare(QStringView a, QStringView b, bool caseInsensitive)
{
    thread_local std::string ka, kb;
    auto build = [&](QStringView s, std::string &out) {
        // A UTF-16 unit gives at most two weight units and a case byte.
        out.resize(size_t(s.size()) * 5 + 2);
        out.resize(finishKey(out.data(), size_t(s.size()), caseInsensitive, [&](Writer &w) {
            for (qsizetype i = 0; i < s.size(); ++i) {
                char32_t cp = s[i].unicode();
                if (QChar::isHighSurrogate(cp) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
                    cp = QChar::surrogateToUcs4(s[i].unicode(), s[i + 1].unicode());
                    ++i;
                }
                w.weigh(cp);
            }
        }));
    };
    build(a, ka);
    build(b, kb);
    return compareKeys(ka.data(), ka.size(), kb.data(), kb.size());
}

} // namespace collation
