/*
 * Finds a curve's peak in two passes: the first picks the largest finite value inside the band,
 * the second scans the whole curve for a drop below that value over sqrt(2) on both sides.
 */
#include "engine/Peak.h"

#include <cmath>
#include <cstddef>

namespace aratio::engine {

std::optional<Peak> findPeak(std::span<const double> frequency, std::span<const double> values, double fmin,
                             double fmax) {
    const std::size_t n = frequency.size() < values.size() ? frequency.size() : values.size();
    // An index of n means no point yet, so a band without finite values leaves best at n.
    std::size_t first = n;
    std::size_t last = 0;
    std::size_t best = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(frequency[i] >= fmin && frequency[i] <= fmax) || !std::isfinite(values[i])) continue;
        if (first == n) first = i;
        last = i;
        if (best == n || values[i] > values[best]) best = i;
    }
    // The largest value at either end of the band says only that the curve
    // goes on rising beyond it.
    if (best == n || best == first || best == last) return std::nullopt;
    const double f0 = frequency[best];
    const double a0 = values[best];
    const double limit = a0 / std::sqrt(2.0);
    bool below = false;
    bool above = false;
    for (std::size_t i = 0; i < n; ++i) {
        // A peak of 5 at 4 Hz gives a limit of about 3.54, looked for in [1, 4) and (4, 16].
        if (!std::isfinite(values[i]) || !(values[i] < limit)) continue;
        const double f = frequency[i];
        if (f >= f0 / 4.0 && f < f0) below = true;
        if (f > f0 && f <= 4.0 * f0) above = true;
    }
    if (!below || !above) return std::nullopt;
    return Peak{f0, a0};
}

}  // namespace aratio::engine
