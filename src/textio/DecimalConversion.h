#pragma once
// Decimal text to double, correctly rounded (ties to even) for any number of
// digits.
//
// The text is the normalised form that the free-form reader builds:
//   [sign] digits-with-at-most-one-point [e sign digits]
//   [sign] inf
//   [sign] nan
// Out-of-range values never fail: beyond the largest finite double the result
// is an infinity of the text's sign, below the smallest subnormal a zero of
// its sign.  Every nan is the one quiet NaN 0xFFF8000000000000, whatever sign
// was written.
//
// A mantissa without any digit (".", "-.e5") has no value; the reader reports
// it before converting.  Given one anyway, the result is a zero of its sign.

#include <cstdint>
#include <string_view>

namespace aratio {

inline constexpr std::uint64_t readNaNBits = 0xFFF8000000000000ULL;

double convertDecimal(std::string_view numberText);

// digits x 10^scale, when one IEEE multiplication or division of two exact
// doubles gives it correctly rounded: digits at most 2^53 and the scale at
// most 22 either way (0 digits give 0 at any scale).  False otherwise, with
// nothing stored.
bool scaledDecimal(std::uint64_t digits, int scale, double& magnitude);

}  // namespace aratio
