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

void computeRatios(RunData& d) {
    const std::int32_t nf = d.nf;
    if (nf < 0 || nf > mwv) {
        throw std::invalid_argument("computeRatios: need 0 <= nf <= mwv");
    }
    d.dur = static_cast<double>(nf) * d.dt;
    for (std::int32_t i = 1; i <= nf; ++i) {
        d.yx1(i) = complexDivide(d.fy1(i), d.fx1(i));
        d.yx2(i) = complexDivide(d.fy2(i), d.fx2(i));
        d.yx3(i) = complexDivide(d.fy3(i), d.fx3(i));
    }
    d.dom = twoPai / d.dur;
    d.nom = nf / 2 + 1;
    d.eom = static_cast<double>(d.nom) * d.dom;
}

double highestFrequency(double eom) { return eom / twoPai; }

double rowFrequency(std::int32_t i, double dom) {
    return (static_cast<double>(i - 1) * dom) / twoPai;
}

double modulus(Complex z) { return std::hypot(z.re, z.im); }

}  // namespace aratio
