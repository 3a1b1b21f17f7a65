#pragma once

#include <QStringView>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dsimpl {

// Whether the upper case of a stored UTF-8 text holds a fixed text (contains it, starts or ends
// with it, or is it), answered on the stored bytes without upper-casing them: each character of
// the fixed text stands for the few characters whose upper case is exactly that character (Д for
// Д, д and ᲁ), and the search looks for the rarest of them first. The answer is always the one of
// `QString::fromUtf8(text).toUpper()` compared with the fixed text, malformed bytes included.
class UpperSearch
{
public:
    enum Shape { Exact, Prefix, Suffix, Contains };

    // Nothing when the fixed text is empty, holds half of a surrogate pair or a character that
    // is also part of a longer upper case (S, from ß's SS), or a character that too many
    // characters upper-case to: those keep the general way.
    static std::optional<UpperSearch> make(QStringView fixed, Shape shape);

    bool matches(std::string_view text) const;

    // Whether cp lies in the blocks where the table of upper cases looks (outside them every
    // character is its own upper case).
    static bool inCasedBlocks(char32_t cp);

private:
    struct Alt
    {
        uint8_t len = 0;
        unsigned char bytes[3] = {};
    };
    struct Char
    {
        std::vector<Alt> alts; // every form
        // By a form's last byte: 1 for a one-byte form, the lead byte of a two-byte form; the
        // forms not found this way (three bytes, or a last byte taken) are in `rest`.
        unsigned char byLast[256] = {};
        std::vector<Alt> rest;
    };

    bool endsAt(const Char &c, const unsigned char *p, size_t at, size_t &start) const;
    bool startsAt(const Char &c, const unsigned char *p, size_t n, size_t at, size_t &end) const;
    bool forward(const unsigned char *p, size_t n, size_t at, size_t from, size_t &end) const;
    bool backward(const unsigned char *p, size_t at, size_t upTo, size_t &start) const;
    bool containsAt(const unsigned char *p, size_t n, size_t last) const;

    Shape m_shape = Contains;
    std::vector<Char> m_chars;
    bool m_never = false;  // some character of the fixed text is no character's upper case
    size_t m_anchor = 0;   // the character looked for first
    unsigned char m_last[8] = {};
    int m_lastCount = 0;   // distinct last bytes of the anchor's alternatives
    bool m_lastSet[256] = {};
};

} // namespace dsimpl
