#pragma once
// Choice of the common transform length and the zero padding of the six
// component series before they are transformed.

#include <cstdint>

#include "run/RunData.h"

namespace aratio {

// Largest exponent tried: transforms are at most 2**15 = 32768 points.
inline constexpr std::int32_t maxTransformExponent = 15;

struct TransformLength {
    bool found;        // false when nt exceeds the largest transform length
    std::int32_t nf;   // transform length (meaningful only when found)
    std::int32_t if1;  // its base-2 exponent (0 when not found)
};

// The smallest power of two that is not less than nt, but never less than 4:
// the first comparison is made only after the first doubling, so nt <= 4
// gives nf = 4 and if1 = 2.
TransformLength chooseTransformLength(std::int32_t nt);

// Copies elements 1..d.nt of xr1..xr3 and yr1..yr3 into fx1..fx3 and fy1..fy3
// (imaginary parts 0) and zeroes elements d.nt+1..d.nf of all six.  Elements
// above d.nf are left alone.  Requires 0 <= d.nt <= d.nf <= mwv; throws
// std::invalid_argument otherwise, since the copy would leave the series.
void padComponents(RunData& d);

}  // namespace aratio
