#include "engine/Amplification.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/AmplitudeSpectra.h"
#include "engine/KonnoOhmachi.h"

namespace aratio::engine {

Amplification amplification(const Record& record1, const Record& record2, std::span<const double> centres,
                            double bandwidth, double taper) {
    const AmplitudeSpectra raw1 = amplitudeSpectra(record1.values, record1.interval, taper);
    const AmplitudeSpectra raw2 = amplitudeSpectra(record2.values, record2.interval, taper);
    Amplification result;
    result.frequency.assign(centres.begin(), centres.end());
    const KonnoOhmachi smoother1(raw1.frequency, centres, bandwidth);
    if (raw2.frequency == raw1.frequency) {
        // Records of one length and sampling share their weights, and are
        // smoothed in one call: the weights are streamed once for the six
        // columns, which costs about what one record's three alone would.
        // Each column is summed on its own, so its bits are those of a call
        // of its own.
        const std::size_t rows = raw1.frequency.size();
        std::vector<double> both(rows * 6);
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                both[i * 6 + k] = raw1.values[i * 3 + k];
                both[i * 6 + 3 + k] = raw2.values[i * 3 + k];
            }
        }
        const std::vector<double> smoothed = smoother1.smooth(both, 6);
        const std::size_t n = centres.size();
        result.spectrum1.resize(n * 3);
        result.spectrum2.resize(n * 3);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                result.spectrum1[i * 3 + k] = smoothed[i * 6 + k];
                result.spectrum2[i * 3 + k] = smoothed[i * 6 + 3 + k];
            }
        }
    } else {
        result.spectrum1 = smoother1.smooth(raw1.values, 3);
        result.spectrum2 = KonnoOhmachi(raw2.frequency, centres, bandwidth).smooth(raw2.values, 3);
    }
    result.ratio.resize(result.spectrum1.size());
    for (std::size_t i = 0; i < result.ratio.size(); ++i) {
        const double below = result.spectrum1[i];
        result.ratio[i] = below > 0.0 ? result.spectrum2[i] / below : std::numeric_limits<double>::quiet_NaN();
    }
    return result;
}

std::vector<double> logCentres(double low, double high, std::size_t n) {
    if (!(low > 0.0) || !(high > low) || !std::isfinite(high) || n < 2) {
        throw std::invalid_argument("centres need 0 < low < high and at least two of them");
    }
    std::vector<double> centres(n);
    const double a = std::log10(low);
    const double b = std::log10(high);
    for (std::size_t i = 0; i < n; ++i) {
        centres[i] = std::pow(10.0, a + (b - a) * static_cast<double>(i) / static_cast<double>(n - 1));
    }
    centres.front() = low;
    centres.back() = high;
    return centres;
}

}  // namespace aratio::engine
