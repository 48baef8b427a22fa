#pragma once
// In-place radix-2 decimation-in-time fast Fourier transform of a complex
// series of power-of-two length, without normalisation.

#include <cstdint>
#include <vector>

#include "common/Complex.h"
#include "common/Series.h"

namespace aratio {

// Pi typed to ten significant digits.  The twiddle angles are built from this
// value and not from pi at full precision; the spectra, and so the ratio
// table, depend on it (the cosine of pai/2 is about -2.05e-10, not 0).
inline constexpr double pai = 3.141592654;

// The twiddle factors (cos theta, sin theta) of every stage of a transform of
// n points with exponent sign ind, theta = double(ind * (k-1)) * pai / kmax
// for k = 1..kmax and kmax = 1, 2, 4, ..., n/2: n-1 factors in all.  Built
// once and shared by every transform of the same length, so the transform
// itself does no trigonometry and no allocation.  The factors are the very
// doubles that an evaluation per butterfly would produce.
class TwiddleTable {
public:
    // n must be a power of two from 1 to 2**30; throws std::invalid_argument
    // otherwise (other lengths would make the butterflies reach past n).
    TwiddleTable(std::int32_t n, std::int32_t ind);

    std::int32_t n() const { return n_; }
    std::int32_t ind() const { return ind_; }
    std::size_t size() const { return factors_.size(); }

    // Factors of the stage with half-span kmax; element k-1 belongs to k.
    const Complex* stage(std::int32_t kmax) const {
        return factors_.data() + static_cast<std::size_t>(kmax - 1);
    }

private:
    std::int32_t n_;
    std::int32_t ind_;
    std::vector<Complex> factors_;
};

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

}  // namespace aratio
