#include "spectral/TransformLength.h"

#include <algorithm>
#include <cstddef>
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

void padComponent(std::span<const double> x, std::span<Complex> f) {
    if (x.size() > f.size()) {
        throw std::invalid_argument("padComponent: more rows than the transform holds");
    }
    for (std::size_t i = 0; i < x.size(); ++i) f[i] = Complex{x[i], 0.0};
    // Whatever a partly read last row or an earlier run left in the rest must
    // not reach the spectra.
    std::ranges::fill(f.subspan(x.size()), Complex{0.0, 0.0});
}

}  // namespace aratio
