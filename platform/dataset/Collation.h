#pragma once
// The one text order of every list: a fixed Russian collation that never asks the machine.
// Blanks and punctuation first, then digits, Latin letters, Cyrillic letters (Russian
// alphabet order, Ё right after Е), then everything else by code point. Letters compare
// without regard to case first; when asked for a case-sensitive order, texts equal but for
// case are ordered lower case first, letter by letter.

#include <QByteArrayView>
#include <QStringView>

#include <string>

namespace collation {

// Appends the sort key of a UTF-8 text to `out`. Keys compare with memcmp (then the
// shorter first) in exactly the order of compare(). Invalid UTF-8 sorts as U+FFFD.
void appendKey(std::string &out, QByteArrayView utf8, bool caseInsensitive);
// The most bytes the key of `utf8Size` bytes of text can take (a stray byte or a wide
// symbol takes two weight units and a case byte).
inline size_t keyBound(qsizetype utf8Size) { return size_t(utf8Size) * 5 + 2; }
// Writes the key at dst (room for keyBound bytes) and gives its length.
size_t writeKey(char *dst, QByteArrayView utf8, bool caseInsensitive);

// Upper case straight on UTF-8, exactly as QString::toUpper() gives it, for ASCII, the
// common Cyrillic block and every character without case (punctuation such as «, », №,
// quotes and dashes, symbols, digits), which stay as they are. `out` takes in.size()
// bytes: the upper case is always as long as the text. False for any other character
// (a letter of another script, an invalid sequence): the caller then takes the long way.
bool upperUtf8(QByteArrayView in, char *out);
bool upperUtf8(QByteArrayView in, std::string &out);

int compare(QByteArrayView utf8a, QByteArrayView utf8b, bool caseInsensitive);
int compare(QStringView a, QStringView b, bool caseInsensitive);

// Compares two finished keys: negative, zero or positive.
inline int compareKeys(const char *a, size_t alen, const char *b, size_t blen)
{
    const size_t n = alen < blen ? alen : blen;
    if (n) {
        if (const int c = __builtin_memcmp(a, b, n))
            return c;
    }
    return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

} // namespace collation
