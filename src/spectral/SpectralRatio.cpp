#include "spectral/SpectralRatio.h"

#include <cmath>
#include <stdexcept>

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

void divideSpectra(std::int32_t nf, const ComplexSeries& fy, const ComplexSeries& fx, ComplexSeries& yx) {
    if (nf < 0 || nf > mwv) {
        throw std::invalid_argument("divideSpectra: need 0 <= nf <= mwv");
    }
    for (std::int32_t i = 1; i <= nf; ++i) yx(i) = complexDivide(fy(i), fx(i));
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
