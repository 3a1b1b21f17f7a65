/*
 * Decodes the byte-level pieces of mail headers: loose base64, Q encoding, runs of encoded words
 * and RFC 2231 parameters. readWord recognizes one "=?charset?X?text?=" word and decodes its
 * payload with DecodeBase64Loose or decodeQ. JoinEncodedWords first collects every word left to
 * right, then rewrites each same-charset run that is separated only by blanks as one base64 word.
 * ParameterValue scans the parameters after the first ';', gathers the plain and starred forms of
 * one name, and joins them. No state is kept between calls.
 */
#include "mapi/EncodedWords.h"

#include <QList>

#include <map>

namespace mapi::eml {

namespace {

// Gives the standard alphabet value 0 to 63, or -1 for any other character, which
// DecodeBase64Loose then skips.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Both letter cases are accepted, so decodeQ reads "=3d" and "=3D" alike.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// CR and LF count as blanks, so a folded header line between two words still counts as white
// space.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// '_' becomes a space and "=" with two hex digits becomes that byte, e.g. "a_=41" gives "a A"; an
// '=' without two hex digits after it is copied as it is.
QByteArray decodeQ(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// [begin, end) spans the word from "=?" through "?=" in the scanned text; bytes is the payload
// already decoded but still in that charset.
struct Word
{
    qsizetype begin = 0;
    qsizetype end = 0;
    QByteArray charset; // without an RFC 2231 language
    QByteArray bytes;
};

// An encoded word "=?charset?B?text?=" starting at `at`, or none.
bool readWord(QByteArrayView text, qsizetype at, Word &word)
{
    // Bounds the charset scan, so a long run of non-blank bytes after "=?" is not searched to its
    // end.
    constexpr qsizetype kMaxCharset = 64;
    qsizetype i = at + 2;
    const qsizetype charsetBegin = i;
    while (i < text.size() && text[i] != '?' && !isBlank(text[i]) && i - charsetBegin <= kMaxCharset)
        ++i;
    if (i == charsetBegin || i + 2 >= text.size() || text[i] != '?' || text[i + 2] != '?')
        return false;
    const char encoding = text[i + 1];
    if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q')
        return false;
    QByteArray charset = text.sliced(charsetBegin, i - charsetBegin).toByteArray();
    // "utf-8*en" keeps "utf-8"; a charset that is only "*en" becomes empty and is rejected below.
    const qsizetype star = charset.indexOf('*');
    if (star >= 0)
        charset.truncate(star);
    const qsizetype payloadBegin = i + 3;
    qsizetype j = payloadBegin;
    // A blank ends the payload, so a word with a space inside is not a word and stays plain text.
    while (j < text.size() && text[j] != '?' && !isBlank(text[j]))
        ++j;
    if (j + 1 >= text.size() || text[j] != '?' || text[j + 1] != '=' || charset.isEmpty())
        return false;
    const QByteArrayView payload = text.sliced(payloadBegin, j - payloadBegin);
    word.begin = at;
    // For "=?utf-8?Q?a_b?=" found at 0, the charset is "utf-8", the payload is "a_b", end is 15
    // and bytes is "a b".
    word.end = j + 2;
    word.charset = charset;
    word.bytes = (encoding == 'B' || encoding == 'b') ? DecodeBase64Loose(payload) : decodeQ(payload);
    return true;
}

// An empty gap counts as blank, so two words written with nothing between them also join.
bool onlyBlanks(QByteArrayView text)
{
    for (const char c : text) {
        if (!isBlank(c))
            return false;
    }
    return true;
}

} // namespace

QByteArray DecodeBase64Loose(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() / 4 * 3 + 3);
    quint32 group = 0;
    int count = 0;
    // Runs on each '=' and at the end, so padding in the middle starts a new group: "QQ==QQ=="
    // gives "AA". For "QQ" the group is 1040 with count 2; shifted left by 12 it is 0x410000,
    // whose top byte is 0x41, "A".
    const auto flush = [&] {
        // Two characters hold one byte, three hold two; a lone one holds none.
        if (count >= 2)
            out += char((group << (6 * (4 - count))) >> 16);
        // With three characters, (group << 6) fills 24 bits, and bits 8 to 15 hold the second
        // byte.
        if (count >= 3)
            out += char(((group << 6) >> 8) & 0xFF);
        group = 0;
        count = 0;
    };
    for (const char c : text) {
        if (c == '=') {
            flush();
            continue;
        }
        const int value = base64Value(c);
        if (value < 0)
            continue;
        group = (group << 6) | quint32(value);
        // Four characters make 24 bits, which go out as three bytes, high byte first.
        if (++count == 4) {
            out += char(group >> 16);
            out += char((group >> 8) & 0xFF);
            out += char(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    flush();
    return out;
}

QByteArray JoinEncodedWords(QByteArrayView text)
{
    QList<Word> words;
    // After a word, the search resumes at its end; after a failed "=?" it resumes one byte on. So
    // in "=?=?utf-8?Q?a?=" the word at 2 is still found, and words never overlap.
    for (qsizetype at = text.indexOf("=?"); at >= 0 && at + 1 < text.size();) {
        Word word;
        if (readWord(text, at, word)) {
            words.append(word);
            at = text.indexOf("=?", word.end);
        } else {
            at = text.indexOf("=?", at + 1);
        }
    }

    QByteArray out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < words.size();) {
        qsizetype last = i;
        // The run grows while the next word has the same charset, ignoring case, and only blanks
        // lie between.
        while (last + 1 < words.size()
               && words[last + 1].charset.compare(words[i].charset, Qt::CaseInsensitive) == 0
               && onlyBlanks(text.sliced(words[last].end, words[last + 1].begin - words[last].end)))
            ++last;
        // A lone word is left alone here and later copied verbatim with its surrounding text. A
        // run of two or more is rewritten as B, even when it was Q, under the first word's charset
        // spelling. For example, "=?utf-8?Q?a?= =?UTF-8?Q?b?=" becomes "=?utf-8?B?YWI=?=".
        if (last > i) {
            QByteArray bytes;
            for (qsizetype k = i; k <= last; ++k)
                bytes += words[k].bytes;
            out += text.sliced(copied, words[i].begin - copied);
            out += "=?" + words[i].charset + "?B?" + bytes.toBase64() + "?=";
            copied = words[last].end;
        }
        i = last + 1;
    }
    // Copies the text after the last rewritten run, or the whole text when nothing was joined.
    out += text.sliced(copied);
    return out;
}

bool ParameterValue(QByteArrayView header, QByteArrayView name, QByteArray &value, QByteArray &charset)
{
    struct Section
    {
        QByteArray bytes;
        bool extended = false;
    };
    std::map<int, Section> sections; // by section number; -1 is "name*" alone
    QByteArray plain;
    bool havePlain = false;

    // Parameters start after the first ';', so the main value before it, such as "attachment", is
    // never matched as a parameter.
    qsizetype i = header.indexOf(';');
    while (i >= 0 && i < header.size()) {
        ++i; // past ';'
        while (i < header.size() && isBlank(header[i]))
            ++i;
        const qsizetype keyBegin = i;
        while (i < header.size() && header[i] != '=' && header[i] != ';')
            ++i;
        const QByteArray key = header.sliced(keyBegin, i - keyBegin).trimmed().toByteArray();
        // A key without '=' is skipped. i stays on the ';', which the loop's ++i steps past, or at
        // the end, where the loop stops.
        if (i >= header.size() || header[i] == ';')
            continue;
        ++i; // past '='
        while (i < header.size() && isBlank(header[i]))
            ++i;
        QByteArray raw;
        // A ';' inside the quotes stays in the value, and a backslash keeps the next character
        // literally. Anything after the closing quote up to the next ';' is dropped.
        if (i < header.size() && header[i] == '"') {
            // A quoted string; an unterminated one runs to the end.
            for (++i; i < header.size() && header[i] != '"'; ++i) {
                if (header[i] == '\\' && i + 1 < header.size())
                    ++i;
                raw += header[i];
            }
            if (i < header.size())
                ++i;
            while (i < header.size() && header[i] != ';')
                ++i;
        } else {
            const qsizetype valueBegin = i;
            while (i < header.size() && header[i] != ';')
                ++i;
            raw = header.sliced(valueBegin, i - valueBegin).trimmed().toByteArray();
        }

        // The key must begin with the name, ignoring case. The rest then decides the form: empty
        // is plain, "*" is extended alone, "*N" is a section and "*N*" is an extended section.
        // Other keys, such as "names" for "name", are skipped.
        if (key.size() < name.size() || QByteArrayView(key).first(name.size()).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray rest = key.mid(name.size());
        if (rest.isEmpty()) {
            // Of duplicate plain values, the first one wins.
            if (!havePlain) {
                plain = raw;
                havePlain = true;
            }
            continue;
        }
        if (!rest.startsWith('*'))
            continue;
        const bool extended = rest.endsWith('*');
        QByteArray digits = rest.mid(1);
        if (extended && !digits.isEmpty())
            digits.chop(1);
        int number = -1;
        if (!digits.isEmpty()) {
            bool ok = false;
            number = digits.toInt(&ok);
            // A section number that is not a number from 0 to 9999 drops that parameter.
            if (!ok || number < 0 || number > 9999)
                continue;
        }
        // Of duplicate section numbers, the first one wins.
        if (!sections.count(number))
            sections[number] = {raw, extended};
    }

    // The plain value is used only when no starred form was seen.
    if (sections.empty()) {
        if (!havePlain)
            return false;
        value = plain;
        charset.clear();
        return true;
    }
    // "name*" stands alone; numbered sections are joined in their order.
    if (sections.count(-1) && sections.size() > 1)
        sections.erase(-1);
    value.clear();
    charset.clear();
    bool first = true;
    // The map gives ascending section numbers, and gaps are not checked. For example, "attachment;
    // filename*0*=utf-8''a%20b; filename*1=c.txt" with name "filename" gives charset "utf-8" and
    // value "a bc.txt".
    for (auto &[number, section] : sections) {
        QByteArray bytes = section.bytes;
        if (section.extended) {
            // Only the first section may carry the charset'language' prefix; if that section is
            // not extended, charset stays empty. Without two quotes, the whole text is
            // percent-decoded as it is.
            if (first) {
                // charset'language'text
                const qsizetype quote1 = bytes.indexOf('\'');
                const qsizetype quote2 = quote1 >= 0 ? bytes.indexOf('\'', quote1 + 1) : -1;
                if (quote2 >= 0) {
                    charset = bytes.left(quote1);
                    bytes = bytes.mid(quote2 + 1);
                }
            }
            value += QByteArray::fromPercentEncoding(bytes);
        } else {
            value += bytes;
        }
        first = false;
    }
    return true;
}

} // namespace mapi::eml
