#pragma once
// Choice of the common transform length and the zero padding of the six
// component series before they are transformed.

#include <cstdint>

#include "common/Series.h"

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

// Copies elements 1..nt of the real series `x` into `f` (imaginary parts 0)
// and zeroes elements nt+1..nf of `f`; elements above nf are left alone.
// Requires 0 <= nt <= nf <= mwv; throws std::invalid_argument otherwise,
// since the copy would leave the series.
void padComponent(std::int32_t nt, std::int32_t nf, const RealSeries& x, ComplexSeries& f);

}  // namespace aratio
