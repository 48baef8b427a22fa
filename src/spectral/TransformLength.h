#pragma once
// Choice of the common transform length and the zero padding of the six
// component series before they are transformed.

#include <cstdint>
#include <span>

#include "common/Complex.h"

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

// Copies the real series x into the first x.size() elements of f (imaginary
// parts 0) and zeroes the rest of f, so that f is exactly the input of a
// transform of f.size() points.  Every element of f is written: whatever an
// earlier run or a partly read last row left there must not reach the
// spectra.  x may be any window of a longer recording and f any part of a
// larger buffer; nothing outside f is touched.  Throws std::invalid_argument
// when x is longer than f, since the rows would not fit into the transform.
void padComponent(std::span<const double> x, std::span<Complex> f);

}  // namespace aratio
