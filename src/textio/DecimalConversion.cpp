#include "textio/DecimalConversion.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace aratio {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The decimal order of the first non-zero digit of an unsigned number text
// ("123.4e5" -> 7, "0.001" -> -3): enough to tell an overflow from an
// underflow once the exact conversion has said "out of range".  Exponents of
// any length are clamped far beyond the double range, and the digit counts
// fit comfortably in 64 bits, so nothing here can overflow.
std::int64_t leadingOrder(std::string_view text) {
    constexpr std::int64_t clamp = std::int64_t{1} << 50;
    std::size_t p = 0;
    std::int64_t integerDigits = 0;   // significant digits before the point
    std::int64_t leadingZeros = 0;    // zeros after the point before the first non-zero digit
    bool seenNonZero = false;
    bool afterPoint = false;
    for (; p < text.size() && (isDigit(text[p]) || text[p] == '.'); ++p) {
        char c = text[p];
        if (c == '.') {
            afterPoint = true;
        } else if (!afterPoint) {
            if (seenNonZero || c != '0') {
                seenNonZero = true;
                ++integerDigits;
            }
        } else if (!seenNonZero) {
            if (c == '0') {
                ++leadingZeros;
            } else {
                seenNonZero = true;
            }
        }
    }
    std::int64_t exponent = 0;
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        bool negative = false;
        if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
        for (; p < text.size() && isDigit(text[p]); ++p) {
            exponent = exponent * 10 + (text[p] - '0');
            if (exponent > clamp) exponent = clamp;
        }
        if (negative) exponent = -exponent;
    }
    return integerDigits > 0 ? exponent + integerDigits - 1 : exponent - leadingZeros - 1;
}

// Powers of ten that a double holds exactly.
constexpr double exactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common short numbers of a waveform file ("0.9876543e-02") without the
// general algorithm: when the significant digits form an integer of at most
// 2^53 and the decimal scale is at most 22 either way, both operands are
// exact doubles and one IEEE multiplication or division rounds the exact
// result correctly.  Anything else is left to the general conversion.
bool exactShortConversion(std::string_view text, double& magnitude) {
    constexpr int maxDigits = 19;  // keeps the accumulated integer inside 64 bits
    std::uint64_t digits = 0;
    int significant = 0;
    int scale = 0;
    bool afterPoint = false;
    std::size_t p = 0;
    for (; p < text.size(); ++p) {
        char c = text[p];
        if (c == '.') {
            afterPoint = true;
            continue;
        }
        if (!isDigit(c)) break;
        if (digits == 0 && c == '0') {
            if (afterPoint) --scale;
            continue;
        }
        if (++significant > maxDigits) return false;
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
        if (afterPoint) --scale;
    }
    if (p < text.size()) {
        if (text[p] != 'e' && text[p] != 'E') return false;
        ++p;
        bool negativeExponent = false;
        if (p < text.size() && (text[p] == '+' || text[p] == '-')) negativeExponent = text[p++] == '-';
        int exponent = 0;
        for (; p < text.size(); ++p) {
            if (!isDigit(text[p])) return false;
            exponent = exponent * 10 + (text[p] - '0');
            if (exponent > 1000) return false;
        }
        scale += negativeExponent ? -exponent : exponent;
    }
    return scaledDecimal(digits, scale, magnitude);
}

}  // namespace

bool scaledDecimal(std::uint64_t digits, int scale, double& magnitude) {
    constexpr std::uint64_t maxExactInteger = std::uint64_t{1} << 53;
    if (digits == 0) {
        magnitude = 0.0;  // zero digits give zero whatever the exponent
        return true;
    }
    if (digits > maxExactInteger || scale < -22 || scale > 22) return false;
    const double integer = static_cast<double>(digits);
    magnitude = scale >= 0 ? integer * exactPowersOfTen[scale] : integer / exactPowersOfTen[-scale];
    return true;
}

double convertDecimal(std::string_view numberText) {
    bool negative = false;
    std::string_view text = numberText;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }

    if (!text.empty() && !isDigit(text.front()) && text.front() != '.') {
        if (lower(text.front()) == 'n') return std::bit_cast<double>(readNaNBits);
        double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }

    // Rounding to nearest is symmetric, so converting the magnitude and
    // negating it afterwards gives the correctly rounded signed value.
    double magnitude = 0.0;
    if (exactShortConversion(text, magnitude)) return negative ? -magnitude : magnitude;

    std::from_chars_result result =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // The value was not stored: decide between the two ends of the range.
        magnitude = leadingOrder(text) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc{}) {
        magnitude = 0.0;  // no digit in the mantissa
    }
    return negative ? -magnitude : magnitude;
}

}  // namespace aratio
