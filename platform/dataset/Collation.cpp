#include "Collation.h"

#include <QChar>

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

} // namespace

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
