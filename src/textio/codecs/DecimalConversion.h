#pragma once
// A scanned real value (NumberSyntax.h) to double, correctly rounded (ties to
// even) for any number of digits.
//
// Out-of-range values never fail: beyond the largest finite double the result
// is an infinity of the value's sign, below the smallest subnormal a zero of
// its sign.  Every NaN is the one quiet NaN 0xFFF8000000000000, whatever sign
// was written.
//
//   "0.9876543E-02"  -> 0.009876543 (one exact division: 9876543 / 10^9)
//   "1.5-3"          -> 0.0015
//   "-1e999"         -> -infinity
//   "-1e-999"        -> -0.0
//   "-nan"           -> the NaN 0xFFF8000000000000
//
// A mantissa without any digit has no value; the reader reports it before it
// converts.  Given one anyway, the result is a zero of its sign.

#include <cstddef>
#include <cstdint>

#include "textio/codecs/NumberSyntax.h"
#include "textio/codecs/PowersOfTen.h"

namespace aratio {

inline constexpr std::uint64_t readNaNBits = 0xFFF8000000000000ULL;

// digits x 10^scale, when one IEEE multiplication or division of two exact
// doubles gives it correctly rounded: digits at most 2^53 and the scale at
// most 22 either way (0 digits give 0 at any scale).  False otherwise, with
// nothing stored.
inline bool scaledDecimal(std::uint64_t digits, std::int64_t scale, double& magnitude) {
    constexpr std::uint64_t maxExactInteger = std::uint64_t{1} << 53;
    if (digits == 0) {
        magnitude = 0.0;  // zero digits give zero whatever the exponent
        return true;
    }
    if (digits > maxExactInteger || scale < -maxExactPowerOfTen || scale > maxExactPowerOfTen) return false;
    const double integer = static_cast<double>(digits);
    magnitude = scale >= 0 ? integer * exactPowersOfTen[static_cast<std::size_t>(scale)]
                           : integer / exactPowersOfTen[static_cast<std::size_t>(-scale)];
    return true;
}

// The conversions that the exact short path below does not cover: spelled
// values, long mantissas and large scales.
double convertGeneralNumber(const NumberScan& scan);

// The value of a scan of kind Number, Infinity or NaN.  Reads the bytes of
// the mantissa, so the scanned bytes must still be in place.
inline double convertNumber(const NumberScan& scan) {
    // The common short numbers of a waveform file ("0.9876543e-02") take
    // the exact short path: when the significant digits form an integer of at
    // most 2^53 and the decimal scale is at most 22 either way, both operands
    // are exact doubles and one IEEE multiplication or division rounds the
    // exact result correctly.  Rounding to nearest is symmetric, so negating
    // the converted magnitude gives the correctly rounded signed value.
    double magnitude;
    if (scan.kind == NumberKind::Number && !scan.digitsDropped && scaledDecimal(scan.digits, scan.scale, magnitude)) {
        return scan.negative ? -magnitude : magnitude;
    }
    return convertGeneralNumber(scan);
}

}  // namespace aratio
