#include "textio/statements/FreeFormWriter.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "textio/codecs/FieldEditing.h"
#include "textio/codecs/PowersOfTen.h"

namespace aratio {

namespace {

constexpr int fixedWidth = 20;
constexpr int fixedTrailingBlanks = freeFormRealWidth - fixedWidth;

// One digit before the point and 17 after it: 18 significant digits, which
// tell every double apart, with room for the three-digit exponents of the
// whole double range.
constexpr ExponentLayout exponentForm{.width = freeFormRealWidth, .digits = 17, .exponentDigits = 3, .scale = 1};

}  // namespace

char* putFreeFormReal(char* out, double x) {
    if (!std::isfinite(x)) return putNonFinite(out, x, freeFormRealWidth);
    const double a = std::fabs(x);
    // Below 1e17 the fixed form shows 17 significant digits.  The exact
    // bounds, 0.1 - 0.5e-18 and 1e17 - 0.5 (and 10^(s-1) (1 - 0.5e-17) for
    // the digits before the point), fall on the same doubles as 0.1, 1e17 and
    // the powers of ten, because doubles there lie far wider apart than these
    // margins.
    if (a == 0 || (a >= 0.1 && a < 1e17)) {
        int s = 0;
        while (s < 17 && a >= exactPowersOfTen[s]) ++s;
        const int d = a == 0 ? 16 : 17 - s;
        out = putFixed(out, x, fixedWidth, d);
        std::memset(out, ' ', fixedTrailingBlanks);
        return out + fixedTrailingBlanks;
    }
    return putExponent(out, x, exponentForm);
}

std::string freeFormReal(double x) {
    std::string field(freeFormRealWidth, ' ');
    putFreeFormReal(field.data(), x);
    return field;
}

FreeFormWriter::FreeFormWriter(Connection& connection, int line) : connection_(connection) {
    connection_.beginWrite(line);
}

void FreeFormWriter::prefix(bool text) {
    if (firstItem_) {
        firstItem_ = false;
        connection_.writeChar(' ');
    } else if (!(text && previousText_)) {
        connection_.writeChar(' ');
    }
    previousText_ = text;
}

void FreeFormWriter::writeText(std::string_view text) {
    prefix(true);
    connection_.writeChars(text);
}

void FreeFormWriter::writeInteger(std::int32_t value) {
    prefix(false);
    char digits[16];
    const auto converted = std::to_chars(digits, digits + sizeof digits, value);
    const int length = static_cast<int>(converted.ptr - digits);
    char field[freeFormIntegerWidth + 16];
    const int blanks = length < freeFormIntegerWidth ? freeFormIntegerWidth - length : 0;
    std::memset(field, ' ', static_cast<std::size_t>(blanks));
    std::memcpy(field + blanks, digits, static_cast<std::size_t>(length));
    connection_.writeChars(std::string_view(field, static_cast<std::size_t>(blanks + length)));
}

void FreeFormWriter::writeReal(double value) {
    prefix(false);
    char field[freeFormRealWidth];
    putFreeFormReal(field, value);
    connection_.writeChars(std::string_view(field, freeFormRealWidth));
}

void FreeFormWriter::finish() {
    connection_.endRecord();
    connection_.endWrite();
}

}  // namespace aratio
