#include "Collation.h"

#include <QChar>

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

inline void unit(std::string &out, unsigned w)
{
    out.push_back(char(w >> 8));
    out.push_back(char(w & 0xFF));
}

// А..Я with Ё right after Е; `up` is an upper-case Russian letter.
inline unsigned russianIndex(char32_t up)
{
    if (up == 0x401)
        return 6;
    return up <= 0x415 ? unsigned(up - 0x410) : unsigned(up - 0x410 + 1);
}

inline void weigh(char32_t cp, std::string &out, std::string &cases)
{
    if (cp < 0x80) {
        if (cp >= 'a' && cp <= 'z') {
            unit(out, kLatin + (cp - 'a'));
            cases.push_back(0);
        } else if (cp >= 'A' && cp <= 'Z') {
            unit(out, kLatin + (cp - 'A'));
            cases.push_back(1);
        } else if (cp >= '0' && cp <= '9') {
            unit(out, kDigit + (cp - '0'));
            cases.push_back(0);
        } else {
            unit(out, cp + 1);
            cases.push_back(0);
        }
        return;
    }
    if ((cp >= 0x410 && cp <= 0x44F) || cp == 0x401 || cp == 0x451) {
        const bool lower = cp >= 0x430;
        const char32_t up = cp == 0x451 ? 0x401 : (lower ? cp - 0x20 : cp);
        unit(out, kRussian + russianIndex(up));
        cases.push_back(lower ? 0 : 1);
        return;
    }
    if (!QChar::isLetterOrNumber(cp)) {
        unit(out, kSymbolWide + (cp >> 16));
        unit(out, cp & 0xFFFF);
        cases.push_back(0);
        return;
    }
    const char32_t up = QChar::toUpper(cp);
    cases.push_back(cp != QChar::toLower(cp) ? 1 : 0);
    if (up >= 0xC0 && up <= 0x24F)
        unit(out, kLatinMore + (up - 0xC0));
    else if (up >= 0x400 && up <= 0x52F)
        unit(out, kCyrillicMore + (up - 0x400));
    else {
        unit(out, kOtherWide + (up >> 16));
        unit(out, up & 0xFFFF);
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

void finish(std::string &out, std::string &cases, bool caseInsensitive)
{
    unit(out, 0);
    if (!caseInsensitive)
        out += cases;
    cases.clear();
}

} // namespace

void appendKey(std::string &out, QByteArrayView utf8, bool caseInsensitive)
{
    thread_local std::string cases;
    cases.clear();
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *end = p + utf8.size();
    while (p < end)
        weigh(decode(p, end), out, cases);
    finish(out, cases, caseInsensitive);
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
    thread_local std::string ka, kb, cases;
    auto build = [&](QStringView s, std::string &out) {
        out.clear();
        cases.clear();
        for (qsizetype i = 0; i < s.size(); ++i) {
            char32_t cp = s[i].unicode();
            if (QChar::isHighSurrogate(cp) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
                cp = QChar::surrogateToUcs4(s[i].unicode(), s[i + 1].unicode());
                ++i;
            }
            weigh(cp, out, cases);
        }
        finish(out, cases, caseInsensitive);
    };
    build(a, ka);
    build(b, kb);
    return compareKeys(ka.data(), ka.size(), kb.data(), kb.size());
}

} // namespace collation
