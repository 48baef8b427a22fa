#include "textio/codecs/DecimalConversion.h"

#include <bit>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

namespace aratio {

namespace {

// The decimal order of the first significant digit (1234e5 -> 8): enough to
// tell an overflow from an underflow once the exact conversion has said "out
// of range".  The scale is clamped far inside 64 bits, so this cannot
// overflow.
std::int64_t leadingOrder(const NumberScan& scan) {
    std::int64_t order = scan.scale - 1;
    for (std::uint64_t d = scan.digits; d > 0; d /= 10) ++order;
    return order;
}

// The road for long mantissas and large scales: the standard
// library's correctly rounded conversion of the mantissa as written with the
// exponent in plain form ("0.000...15e+301", "1.5D2" as "1.5e2").
double standardConversion(const NumberScan& scan) {
    char small[96];
    std::string large;
    const std::string_view mantissa = scan.mantissa;
    char exponentText[24];
    const std::to_chars_result e = std::to_chars(exponentText, exponentText + sizeof exponentText, scan.exponent);
    const std::size_t exponentLength = static_cast<std::size_t>(e.ptr - exponentText);
    const std::size_t length = mantissa.size() + 1 + exponentLength;
    char* text = small;
    if (length > sizeof small) {
        large.resize(length);  // a number text of any length; std::bad_alloc if memory runs out
        text = large.data();
    }
    mantissa.copy(text, mantissa.size());
    text[mantissa.size()] = 'e';
    std::string_view(exponentText, exponentLength).copy(text + mantissa.size() + 1, exponentLength);

    double magnitude = 0.0;
    const std::from_chars_result result = std::from_chars(text, text + length, magnitude, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // The value was not stored: decide between the two ends of the range.
        magnitude = leadingOrder(scan) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc{}) {
        magnitude = 0.0;  // no digit in the mantissa
    }
    return magnitude;
}

}  // namespace

double convertGeneralNumber(const NumberScan& scan) {
    if (scan.kind == NumberKind::NaN) return std::bit_cast<double>(readNaNBits);
    double magnitude = std::numeric_limits<double>::infinity();
    if (scan.kind == NumberKind::Number && (scan.digitsDropped || !scaledDecimal(scan.digits, scan.scale, magnitude))) {
        magnitude = standardConversion(scan);
    }
    return scan.negative ? -magnitude : magnitude;
}

}  // namespace aratio
