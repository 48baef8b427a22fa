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

void padComponents(RunData& d) {
    const std::int32_t nt = d.nt;
    const std::int32_t nf = d.nf;
    if (nt < 0 || nt > nf || nf > mwv) {
        throw std::invalid_argument("padComponents: need 0 <= nt <= nf <= mwv");
    }
    for (std::int32_t i = 1; i <= nt; ++i) {
        d.fx1(i) = Complex{d.xr1(i), 0.0};
        d.fx2(i) = Complex{d.xr2(i), 0.0};
        d.fx3(i) = Complex{d.xr3(i), 0.0};
        d.fy1(i) = Complex{d.yr1(i), 0.0};
        d.fy2(i) = Complex{d.yr2(i), 0.0};
        d.fy3(i) = Complex{d.yr3(i), 0.0};
    }
    // Whatever a partly read last row left at nt+1 must not reach the spectra.
    for (std::int32_t i = nt + 1; i <= nf; ++i) {
        d.fx1(i) = Complex{};
        d.fx2(i) = Complex{};
        d.fx3(i) = Complex{};
        d.fy1(i) = Complex{};
        d.fy2(i) = Complex{};
        d.fy3(i) = Complex{};
    }
}

}  // namespace aratio
