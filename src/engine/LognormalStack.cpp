/*
 * Keeps a count, a mean and a sum of squared deviations of ln x for each point, updated curve by
 * curve. The results are worked out from these on request, so they can be read at any time and
 * more curves added afterwards.
 */
#include "engine/LognormalStack.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace aratio::engine {

LognormalStack::LognormalStack(std::size_t points) : counts_(points, 0), mean_(points, 0.0), squares_(points, 0.0) {}

void LognormalStack::add(std::span<const double> curve) {
    if (curve.size() != counts_.size()) {
        throw std::invalid_argument("a curve of " + std::to_string(curve.size()) + " values in a stack of " +
                                    std::to_string(counts_.size()));
    }
    ++curves_;
    for (std::size_t i = 0; i < curve.size(); ++i) {
        const double x = curve[i];
        if (!(x > 0.0) || !std::isfinite(x)) {
            ++skipped_;
            continue;
        }
        const double v = std::log(x);
        const std::int64_t n = ++counts_[i];
        // The deviation from the old mean is multiplied below by that from the new one, so the
        // mean must change in between. Logs 1 then 3: delta 2, mean 2, squares 2 x 1 = 2, and
        // sigmaLn gives sqrt(2 / 1).
        const double delta = v - mean_[i];
        mean_[i] += delta / static_cast<double>(n);
        squares_[i] += delta * (v - mean_[i]);
    }
}

std::vector<double> LognormalStack::median() const {
    std::vector<double> result(mean_.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < mean_.size(); ++i) {
        if (counts_[i] > 0) result[i] = std::exp(mean_[i]);
    }
    return result;
}

std::vector<double> LognormalStack::sigmaLn() const {
    std::vector<double> result(mean_.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < mean_.size(); ++i) {
        if (counts_[i] > 1) result[i] = std::sqrt(squares_[i] / static_cast<double>(counts_[i] - 1));
    }
    return result;
}

}  // namespace aratio::engine
