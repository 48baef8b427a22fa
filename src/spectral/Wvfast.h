#pragma once
// In-place radix-2 decimation-in-time fast Fourier transform of a complex
// series of power-of-two length, without normalisation.

#include <cstdint>
#include <span>

#include "common/Complex.h"
#include "common/Series.h"
#include "spectral/TwiddleTable.h"
#include "spectral/VectorPath.h"

namespace aratio {

// Transforms elements 1..n of a in place; a(m+1) becomes the sum over t of
// a(t+1) * exp(ind * i * 2 * pai * t * m / n) as the radix-2 stages compose
// it.  mom is the declared extent of a and takes no part.  Elements above n
// are untouched.  n must be a power of two not above the series' capacity
// (throws std::invalid_argument otherwise).
void wvfast(std::int32_t n, ComplexSeries& a, std::int32_t mom, std::int32_t ind);

// The same transform on a contiguous buffer whose first element is element 1,
// with a prepared table (whose n must equal n; throws std::invalid_argument
// otherwise).  The buffer must hold at least n elements.
void wvfast(std::int32_t n, Complex* a, const TwiddleTable& twiddles);

// As above on the given path (throws std::invalid_argument if the path is not
// available).
void wvfast(std::int32_t n, Complex* a, const TwiddleTable& twiddles, VectorPath path);

// The same transform of the whole of a, which may be any part of a larger
// buffer (a window of a longer recording, say); a[m] is element m+1 above.
// The span's size is the transform length, so it must equal the table's n:
// throws std::invalid_argument otherwise, since the butterflies would either
// leave a or transform only part of it.
void wvfast(std::span<Complex> a, const TwiddleTable& twiddles);

}  // namespace aratio
