#include "spectral/SpectralRatio.h"

#include <cmath>
#include <stdexcept>

#if ARATIO_VECTOR_SSE2
#include <emmintrin.h>
#endif
#if ARATIO_VECTOR_AVX
#include <immintrin.h>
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
inline __m128d select2(__m128d mask, __m128d ifSet, __m128d ifClear) {
    return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
}

void divideTwoLanes(std::int32_t count, const Complex* fy, const Complex* fx, Complex* yx) {
    const __m128d signBits = _mm_set1_pd(-0.0);
    for (std::int32_t k = 0; k < count; k += 2) {
        const __m128d x0 = _mm_loadu_pd(&fx[k].re);
        const __m128d x1 = _mm_loadu_pd(&fx[k + 1].re);
        const __m128d y0 = _mm_loadu_pd(&fy[k].re);
        const __m128d y1 = _mm_loadu_pd(&fy[k + 1].re);
        const __m128d u = _mm_unpacklo_pd(x0, x1);
        const __m128d v = _mm_unpackhi_pd(x0, x1);
        const __m128d a = _mm_unpacklo_pd(y0, y1);
        const __m128d b = _mm_unpackhi_pd(y0, y1);
        // |v| > |u|, false where unordered, as in the scalar comparison.
        const __m128d m = _mm_cmpgt_pd(_mm_andnot_pd(signBits, v), _mm_andnot_pd(signBits, u));
        const __m128d p = select2(m, v, u);
        const __m128d r = select2(m, u, v);
        const __m128d t = _mm_div_pd(r, p);
        const __m128d den = _mm_add_pd(p, _mm_mul_pd(r, t));
        const __m128d at = _mm_mul_pd(a, t);
        const __m128d bt = _mm_mul_pd(b, t);
        const __m128d re = _mm_div_pd(_mm_add_pd(select2(m, at, a), select2(m, b, bt)), den);
        const __m128d im = _mm_div_pd(_mm_sub_pd(select2(m, bt, b), select2(m, a, at)), den);
        _mm_storeu_pd(&yx[k].re, _mm_unpacklo_pd(re, im));
        _mm_storeu_pd(&yx[k + 1].re, _mm_unpackhi_pd(re, im));
    }
}
#endif

#if ARATIO_VECTOR_AVX
// Two loads of elements k, k+1 and k+2, k+3 split into lanes k, k+2, k+1,
// k+3; the stores undo the same order.
ARATIO_AVX_FUNCTION void divideFourLanes(std::int32_t count, const Complex* fy, const Complex* fx, Complex* yx) {
    const __m256d signBits = _mm256_set1_pd(-0.0);
    for (std::int32_t k = 0; k < count; k += 4) {
        const __m256d x0 = _mm256_loadu_pd(&fx[k].re);
        const __m256d x1 = _mm256_loadu_pd(&fx[k + 2].re);
        const __m256d y0 = _mm256_loadu_pd(&fy[k].re);
        const __m256d y1 = _mm256_loadu_pd(&fy[k + 2].re);
        const __m256d u = _mm256_unpacklo_pd(x0, x1);
        const __m256d v = _mm256_unpackhi_pd(x0, x1);
        const __m256d a = _mm256_unpacklo_pd(y0, y1);
        const __m256d b = _mm256_unpackhi_pd(y0, y1);
        const __m256d m =
            _mm256_cmp_pd(_mm256_andnot_pd(signBits, v), _mm256_andnot_pd(signBits, u), _CMP_GT_OQ);
        const __m256d p = _mm256_blendv_pd(u, v, m);
        const __m256d r = _mm256_blendv_pd(v, u, m);
        const __m256d t = _mm256_div_pd(r, p);
        const __m256d den = _mm256_add_pd(p, _mm256_mul_pd(r, t));
        const __m256d at = _mm256_mul_pd(a, t);
        const __m256d bt = _mm256_mul_pd(b, t);
        const __m256d re =
            _mm256_div_pd(_mm256_add_pd(_mm256_blendv_pd(a, at, m), _mm256_blendv_pd(bt, b, m)), den);
        const __m256d im =
            _mm256_div_pd(_mm256_sub_pd(_mm256_blendv_pd(b, bt, m), _mm256_blendv_pd(at, a, m)), den);
        _mm256_storeu_pd(&yx[k].re, _mm256_unpacklo_pd(re, im));
        _mm256_storeu_pd(&yx[k + 2].re, _mm256_unpackhi_pd(re, im));
    }
}
#endif

}  // namespace

void divideSpectra(std::int32_t nf, const ComplexSeries& fy, const ComplexSeries& fx, ComplexSeries& yx,
                   VectorPath path) {
    if (nf < 0 || nf > mwv) {
        throw std::invalid_argument("divideSpectra: need 0 <= nf <= mwv");
    }
    if (!vectorPathAvailable(path)) {
        throw std::invalid_argument("divideSpectra: vector path not available here");
    }
    std::int32_t done = 0;
#if ARATIO_VECTOR_AVX
    if (path == VectorPath::avx) {
        done = nf - nf % 4;
        divideFourLanes(done, fy.data(), fx.data(), yx.data());
    }
#endif
#if ARATIO_VECTOR_SSE2
    if (path == VectorPath::sse2) {
        done = nf - nf % 2;
        divideTwoLanes(done, fy.data(), fx.data(), yx.data());
    }
#endif
    for (std::int32_t i = done + 1; i <= nf; ++i) yx(i) = complexDivide(fy(i), fx(i));
}

void divideSpectra(std::int32_t nf, const ComplexSeries& fy, const ComplexSeries& fx, ComplexSeries& yx) {
    divideSpectra(nf, fy, fx, yx, fastestVectorPath());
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
