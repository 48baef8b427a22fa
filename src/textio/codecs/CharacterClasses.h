#pragma once
// The byte classes of free-form input and the one digit test of the text
// layer.
//
// Input bytes are taken as 0..255; every byte above 127 is an ordinary
// character.  A separator character ends every value and never belongs to
// one: blank, tab, comma, semicolon, slash, LF and CR.

#include <array>
#include <cstddef>
#include <cstdint>

namespace aratio {

// True for '0'..'9' only, for any int (a negative end marker included).
constexpr bool isDigit(int ch) { return static_cast<unsigned>(ch - '0') < 10u; }

namespace characterClass {

enum : std::uint8_t {
    blank = 1,          // space, tab
    separator = 2,      // blank, comma, semicolon, slash, LF, CR
    exponentLetter = 4, // E, e, D, d (Q and q are not)
    sign = 8,           // plus, minus
    spelledStart = 16,  // the first letters of inf, infinity and nan
};

constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> t{};
    t[' '] = t['\t'] = blank | separator;
    t[','] = t[';'] = t['/'] = t['\n'] = t['\r'] = separator;
    t['E'] = t['e'] = t['D'] = t['d'] = exponentLetter;
    t['+'] = t['-'] = sign;
    t['I'] = t['i'] = t['N'] = t['n'] = spelledStart;
    return t;
}

inline constexpr std::array<std::uint8_t, 256> table = makeTable();

constexpr bool is(int ch, std::uint8_t cls) { return (table[static_cast<std::size_t>(ch)] & cls) != 0; }

}  // namespace characterClass

// The argument is a byte value 0..255, as taken from the input; a char must
// be read as unsigned char first (see byteAt).
constexpr bool isBlank(int ch) { return characterClass::is(ch, characterClass::blank); }
constexpr bool isSeparator(int ch) { return characterClass::is(ch, characterClass::separator); }
constexpr bool isExponentLetter(int ch) { return characterClass::is(ch, characterClass::exponentLetter); }
constexpr bool isSpelledStart(int ch) { return characterClass::is(ch, characterClass::spelledStart); }
constexpr bool isSign(int ch) { return ch == '+' || ch == '-'; }
constexpr bool isQuote(int ch) { return ch == '\'' || ch == '"'; }
constexpr bool isLineEnd(int ch) { return ch == '\n' || ch == '\r'; }
constexpr int toLower(int ch) { return (ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch; }

// The byte at p as 0..255.
constexpr int byteAt(const char* p) { return static_cast<unsigned char>(*p); }

}  // namespace aratio
