#include "spectral/SpectralRatio.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#if ARATIO_VECTOR_SSE2
#include "spectral/VectorLanes.h"
#endif

namespace aratio {

Complex complexDivide(Complex numerator, Complex denominator) {
    const double a = numerator.re;
    const double b = numerator.im;
    const double u = denominator.re;
    const double v = denominator.im;
    if (std::fabs(v) > std::fabs(u)) {
        const double t = u / v;
        const double den = v + u * t;
        return Complex{(a * t + b) / den, (b * t - a) / den};
    }
    // Ties and unordered comparisons (a NaN part) land here as well.
    const double t = v / u;
    const double den = u + v * t;
    return Complex{(a + b * t) / den, (b - a * t) / den};
}

namespace {

// The vector loops divide several elements at once.  Each lane takes the
// branch of complexDivide that its own denominator calls for by choosing
// operands, not results: p is the part divided out first and r the other,
// and the numerators keep the operand order of each branch, so every lane
// performs exactly the operations of the scalar code.  Lanes are split into
// real and imaginary parts on loading and joined again on storing.
#if ARATIO_VECTOR_SSE2
// Written once over a lane type L: elements k.. of `first` and those
// L::width / 2 further on fill the lanes (see ComplexLanes).
template <class L>
ARATIO_LANE_INLINE void divideLanes(std::size_t count, const Complex* fy, const Complex* fx, Complex* yx) {
    using Parts = lanes::ComplexLanes<L>;
    constexpr std::size_t width = L::width;
    constexpr std::size_t apart = width / 2;
    for (std::size_t k = 0; k < count; k += width) {
        const Parts x = Parts::load(fx + k, fx + k + apart);
        const Parts y = Parts::load(fy + k, fy + k + apart);
        const L u = x.re, v = x.im, a = y.re, b = y.im;
        // |v| > |u|, false where unordered, as in the scalar comparison.
        const auto m = greater(magnitude(v), magnitude(u));
        const L p = select(m, v, u);
        const L r = select(m, u, v);
        const L t = r / p;
        const L den = p + r * t;
        const L at = a * t;
        const L bt = b * t;
        const Parts quotient{(select(m, at, a) + select(m, b, bt)) / den, (select(m, bt, b) - select(m, a, at)) / den};
        quotient.store(yx + k, yx + k + apart);
    }
}

void divideTwoLanes(std::size_t count, const Complex* fy, const Complex* fx, Complex* yx) {
    divideLanes<lanes::Lanes2>(count, fy, fx, yx);
}
#endif

#if ARATIO_VECTOR_AVX
ARATIO_AVX_FUNCTION void divideFourLanes(std::size_t count, const Complex* fy, const Complex* fx, Complex* yx) {
    divideLanes<lanes::Lanes4>(count, fy, fx, yx);
}
#endif

}  // namespace

void divideSpectra(std::span<const Complex> fy, std::span<const Complex> fx, std::span<Complex> yx,
                   VectorPath path) {
    if (fy.size() != yx.size() || fx.size() != yx.size()) {
        throw std::invalid_argument("divideSpectra: spectra of different lengths");
    }
    if (!vectorPathAvailable(path)) {
        throw std::invalid_argument("divideSpectra: vector path not available here");
    }
    const std::size_t n = yx.size();
    std::size_t done = 0;
#if ARATIO_VECTOR_AVX
    if (path == VectorPath::avx) {
        done = n - n % 4;
        divideFourLanes(done, fy.data(), fx.data(), yx.data());
    }
#endif
#if ARATIO_VECTOR_SSE2
    if (path == VectorPath::sse2) {
        done = n - n % 2;
        divideTwoLanes(done, fy.data(), fx.data(), yx.data());
    }
#endif
    for (std::size_t k = done; k < n; ++k) yx[k] = complexDivide(fy[k], fx[k]);
}

void divideSpectra(std::span<const Complex> fy, std::span<const Complex> fx, std::span<Complex> yx) {
    divideSpectra(fy, fx, yx, fastestVectorPath());
}

FrequencyAxis frequencyAxis(std::int32_t nf, double dt) {
    FrequencyAxis axis{};
    axis.dur = static_cast<double>(nf) * dt;
    axis.dom = twoPai / axis.dur;
    axis.nom = nf / 2 + 1;
    axis.eom = static_cast<double>(axis.nom) * axis.dom;
    return axis;
}

double highestFrequency(double eom) { return eom / twoPai; }

double rowFrequency(std::int32_t i, double dom) {
    return (static_cast<double>(i - 1) * dom) / twoPai;
}

double modulus(Complex z) { return std::hypot(z.re, z.im); }

}  // namespace aratio
