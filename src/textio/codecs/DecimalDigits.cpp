#include "textio/codecs/DecimalDigits.h"

#include <charconv>
#include <cstring>

namespace aratio {

DigitString decimalDigits(double magnitude, int n) {
    DigitString result;
    result.count = n;
    if (magnitude == 0) {
        std::memset(result.digits, '0', static_cast<std::size_t>(n));
        result.exponent = 0;
        return result;
    }
    // The scientific form with n - 1 digits after the point is the exact value
    // rounded to n significant digits, ties to even, carries included
    // ("9.9996" to 4 digits is "1.000e+01").  Its shape is d[.ddd]e(+|-)XX[X].
    char text[64];
    const auto converted =
        std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, n - 1);
    const char* p = text;
    result.digits[0] = *p++;
    if (n > 1) {
        ++p;  // the point
        std::memcpy(result.digits + 1, p, static_cast<std::size_t>(n - 1));
        p += n - 1;
    }
    ++p;  // 'e'
    const bool negative = *p++ == '-';
    int power = 0;
    for (; p < converted.ptr; ++p) power = power * 10 + (*p - '0');
    // d.ddd x 10^power is 0.dddd x 10^(power + 1).
    result.exponent = (negative ? -power : power) + 1;
    return result;
}

}  // namespace aratio
