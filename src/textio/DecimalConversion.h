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

}  // namespace aratio
