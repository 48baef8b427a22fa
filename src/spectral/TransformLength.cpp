#include "spectral/TransformLength.h"

#include <stdexcept>

namespace aratio {

TransformLength chooseTransformLength(std::int32_t nt) {
    TransformLength result{false, 2, 0};
    for (std::int32_t i = 2; i <= maxTransformExponent; ++i) {
        result.nf *= 2;
        if (result.nf >= nt) {
            result.if1 = i;
            result.found = true;
            break;
        }
    }
    return result;
}

void padComponent(std::int32_t nt, std::int32_t nf, const RealSeries& x, ComplexSeries& f) {
    if (nt < 0 || nt > nf || nf > mwv) {
        throw std::invalid_argument("padComponent: need 0 <= nt <= nf <= mwv");
    }
    for (std::int32_t i = 1; i <= nt; ++i) f(i) = Complex{x(i), 0.0};
    // Whatever a partly read last row left at nt+1 must not reach the spectra.
    for (std::int32_t i = nt + 1; i <= nf; ++i) f(i) = Complex{0.0, 0.0};
}

}  // namespace aratio
