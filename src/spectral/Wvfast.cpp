#include "spectral/Wvfast.h"

#include <cmath>
#include <stdexcept>

namespace aratio {

namespace {

constexpr std::int32_t largestLength = std::int32_t{1} << 30;

bool isPowerOfTwo(std::int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// ind * (k-1) in 32-bit arithmetic, wrapping like the hardware instead of
// overflowing into undefined behaviour for unusual ind.
std::int32_t product32(std::int32_t ind, std::int32_t km1) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ind) *
                                     static_cast<std::uint32_t>(km1));
}

}  // namespace

TwiddleTable::TwiddleTable(std::int32_t n, std::int32_t ind) : n_(n), ind_(ind) {
    if (!isPowerOfTwo(n) || n > largestLength) {
        throw std::invalid_argument("TwiddleTable: length must be a power of two up to 2**30");
    }
    factors_.reserve(static_cast<std::size_t>(n - 1));
    for (std::int32_t kmax = 1; n > kmax; kmax *= 2) {
        for (std::int32_t k = 1; k <= kmax; ++k) {
            const double theta =
                static_cast<double>(product32(ind, k - 1)) * pai / static_cast<double>(kmax);
            factors_.push_back(Complex{std::cos(theta), std::sin(theta)});
        }
    }
}

void wvfast(std::int32_t n, Complex* a, const TwiddleTable& twiddles) {
    if (twiddles.n() != n) {
        throw std::invalid_argument("wvfast: twiddle table built for another length");
    }
    // Bit-reversal reordering: at the top of every pass j-1 is i-1 with its
    // bits reversed, so each pair is exchanged exactly once.
    std::int32_t j = 1;
    for (std::int32_t i = 1; i <= n; ++i) {
        if (i < j) {
            const Complex t = a[j - 1];
            a[j - 1] = a[i - 1];
            a[i - 1] = t;
        }
        std::int32_t m = n / 2;
        while (j > m) {
            j -= m;
            m /= 2;
            if (m <= 1) {
                break;
            }
        }
        j += m;
    }

    // Butterfly stages (lo and hi are 0-based: lo[k] is element base+k+1).
    // Within one stage the butterflies touch disjoint
    // pairs, so walking them group by group (rather than k by k) changes
    // nothing in the results and keeps the accesses sequential.
    std::int32_t istep = 0;
    for (std::int32_t kmax = 1; n > kmax; kmax = istep) {
        istep = 2 * kmax;
        const Complex* const w = twiddles.stage(kmax);
        for (std::int32_t base = 0; base < n; base += istep) {
            Complex* const lo = a + base;
            Complex* const hi = lo + kmax;
            for (std::int32_t k = 0; k < kmax; ++k) {
                const Complex wk = w[k];
                const Complex aj = hi[k];
                const Complex ai = lo[k];
                const double tre = aj.re * wk.re - aj.im * wk.im;
                const double tim = aj.re * wk.im + aj.im * wk.re;
                hi[k] = Complex{ai.re - tre, ai.im - tim};
                lo[k] = Complex{ai.re + tre, ai.im + tim};
            }
        }
    }
}

void wvfast(std::int32_t n, ComplexSeries& a, [[maybe_unused]] std::int32_t mom, std::int32_t ind) {
    if (n > ComplexSeries::size()) {
        throw std::invalid_argument("wvfast: length exceeds the series");
    }
    const TwiddleTable twiddles(n, ind);
    wvfast(n, a.data(), twiddles);
}

}  // namespace aratio
