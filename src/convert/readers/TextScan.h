// What the readers of the text formats (K-NET/KiK-net, SAF, PEER) share: a
// walk over lines and blank-separated tokens, whole-token number parsing and
// the quoting of file content in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aratio::convert {

// The lines of a text, each without its line end.  A line ends at LF; a CR
// just before the LF belongs to the line end (CR LF files), any other CR to
// the line.  The last line need not end in LF; an empty text has no lines.
class LineScanner {
public:
    explicit LineScanner(std::span<const unsigned char> bytes)
        : text_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

    // The next line, or nothing at the end of the text.
    std::optional<std::string_view> next();
    // The 1-based number of the line next() returned last.
    int lineNumber() const { return lineNumber_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    int lineNumber_ = 0;
};

// Blanks are spaces and tabs.
std::string_view trimBlanks(std::string_view s);

// Takes the next blank-separated token off the front of rest; nothing when
// only blanks are left.
std::optional<std::string_view> nextToken(std::string_view& rest);

// The whole token as a finite decimal number, correctly rounded: an optional
// sign, digits with an optional point, an optional exponent (E or e).
// "nan", "inf", hexadecimal and anything out of the double range give
// nothing.  parseDecimal("-.1234E-02") -> -0.001234.
std::optional<double> parseDecimal(std::string_view token);

// The whole token as an integer: an optional sign and decimal digits that fit
// in 64 bits.  parseInteger("-0042") -> -42; parseInteger("1.0") -> nothing.
std::optional<std::int64_t> parseInteger(std::string_view token);

// A number of seconds written in fixed notation ("33.450", "-0.5") as whole
// nanoseconds, rounded half away from zero beyond the ninth decimal; nothing
// for any other text or a magnitude above 1e9 seconds (31 years), so that
// the result added to any time of 1800..2200 stays within 64 bits.
// decimalSecondsToNs("33.450") -> 33450000000.
std::optional<std::int64_t> decimalSecondsToNs(std::string_view text);

// File content for a message: in single quotes, at most 40 characters (then
// "..."), with bytes outside printable ASCII written as \xHH, so that a
// damaged file cannot put control characters on the user's terminal.
std::string quotedContent(std::string_view text);

}  // namespace aratio::convert
