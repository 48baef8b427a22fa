/*
 * Smooths the amplitude spectra of two records at the centre frequencies and divides the second by
 * the first. When both raw frequency axes are equal, the pair goes through
 * amplificationsOfSpectra, which lays the columns side by side, and amplificationsSideBySide,
 * which smooths them in one pass and splits them again. Otherwise each record gets a smoother of
 * its own. Every route ends in ratioOf, so undefined ratios come out alike.
 */
#include "engine/Amplification.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/AmplitudeSpectra.h"
#include "engine/KonnoOhmachi.h"

namespace aratio::engine {

namespace {

// spectrum2 / spectrum1, NaN where spectrum1 is not positive (undefined, not
// infinite).
std::vector<double> ratioOf(const std::vector<double>& spectrum1, const std::vector<double>& spectrum2) {
    // Sized by spectrum1 alone; spectrum2 is read by the same index, so callers must pass two
    // spectra of equal size.
    std::vector<double> ratio(spectrum1.size());
    for (std::size_t i = 0; i < ratio.size(); ++i) {
        const double below = spectrum1[i];
        // A NaN in spectrum1 fails the comparison too and so gives NaN, as zero does.
        ratio[i] = below > 0.0 ? spectrum2[i] / below : std::numeric_limits<double>::quiet_NaN();
    }
    return ratio;
}

}  // namespace

Amplification amplification(const Record& record1, const Record& record2, std::span<const double> centres,
                            double bandwidth, double taper) {
    const AmplitudeSpectra raw1 = amplitudeSpectra(record1.values, record1.interval, taper);
    const AmplitudeSpectra raw2 = amplitudeSpectra(record2.values, record2.interval, taper);
    const KonnoOhmachi smoother1(raw1.frequency, centres, bandwidth);
    // An exact comparison of doubles: axes that differ in the last bit take the longer route
    // below, since weights made for one axis do not belong to the other.
    if (raw2.frequency == raw1.frequency) {
        // Records of one length and sampling share their weights, and are
        // smoothed in one call: the weights are streamed once for the six
        // columns, which costs about what one record's three alone would.
        const SpectraOfPair pair{raw1.values, raw2.values};
        return std::move(amplificationsOfSpectra(smoother1, centres, {&pair, 1}).front());
    }
    Amplification result;
    result.frequency.assign(centres.begin(), centres.end());
    result.spectrum1 = smoother1.smooth(raw1.values, 3);
    // The rows of the two raw spectra need not match here, but both are smoothed at the same
    // centres, so the results line up index by index.
    result.spectrum2 = KonnoOhmachi(raw2.frequency, centres, bandwidth).smooth(raw2.values, 3);
    result.ratio = ratioOf(result.spectrum1, result.spectrum2);
    return result;
}

std::vector<Amplification> amplificationsOfSpectra(const KonnoOhmachi& smoother, std::span<const double> centres,
                                                   std::span<const SpectraOfPair> pairs) {
    const std::size_t rows = smoother.rows();
    // Checked before anything is copied, because the loops below index both spans without further
    // tests.
    for (const SpectraOfPair& pair : pairs) {
        if (pair.moduli1.size() != rows * 3 || pair.moduli2.size() != rows * 3) {
            throw std::invalid_argument("a pair's amplitude spectra must have the smoother's " + std::to_string(rows) +
                                        " rows of NS, EW and UD");
        }
    }
    const std::size_t columns = pairs.size() * 6;
    std::vector<double> side(rows * columns);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        for (std::size_t i = 0; i < rows; ++i) {
            // With two pairs a row has 12 columns: pair 1 starts at column 6, its first record in
            // 6 to 8 and its second in 9 to 11.
            double* row = side.data() + i * columns + p * 6;
            for (std::size_t k = 0; k < 3; ++k) {
                row[k] = pairs[p].moduli1[i * 3 + k];
                row[3 + k] = pairs[p].moduli2[i * 3 + k];
            }
        }
    }
    return amplificationsSideBySide(smoother, centres, side, pairs.size());
}

std::vector<Amplification> amplificationsSideBySide(const KonnoOhmachi& smoother, std::span<const double> centres,
                                                    std::span<const double> side, std::size_t pairs) {
    // Only the number of centres is compared; their values are copied into the result as given.
    if (centres.size() != smoother.centres()) {
        throw std::invalid_argument("the centres are not the smoother's " + std::to_string(smoother.centres()));
    }
    if (pairs == 0) return {};
    const std::size_t columns = pairs * 6;
    const std::vector<double> smoothed = smoother.smooth(side, columns);
    const std::size_t n = smoother.centres();
    std::vector<Amplification> made(pairs);
    for (std::size_t p = 0; p < pairs; ++p) {
        Amplification& a = made[p];
        a.frequency.assign(centres.begin(), centres.end());
        a.spectrum1.resize(n * 3);
        a.spectrum2.resize(n * 3);
        for (std::size_t c = 0; c < n; ++c) {
            for (std::size_t k = 0; k < 3; ++k) {
                // With two pairs, centre 2, pair 1 and component 1 are read from 2 * 12 + 6 + 1 =
                // 31, the second record from 34, and both land at index 7.
                a.spectrum1[c * 3 + k] = smoothed[c * columns + p * 6 + k];
                a.spectrum2[c * 3 + k] = smoothed[c * columns + p * 6 + 3 + k];
            }
        }
        a.ratio = ratioOf(a.spectrum1, a.spectrum2);
    }
    return made;
}

std::vector<double> defaultCentres() { return logCentres(0.1, 50.0, 200); }

std::vector<double> logCentres(double low, double high, std::size_t n) {
    // Written as negated comparisons so that a NaN limit is refused as well. Fewer than two
    // centres would divide by n - 1 = 0 below.
    if (!(low > 0.0) || !(high > low) || !std::isfinite(high) || n < 2) {
        throw std::invalid_argument("centres need 0 < low < high and at least two of them");
    }
    std::vector<double> centres(n);
    const double a = std::log10(low);
    const double b = std::log10(high);
    for (std::size_t i = 0; i < n; ++i) {
        // Equal steps in the exponent: 1 to 100 with n = 3 gives exponents 0, 1, 2 and centres 1,
        // 10, 100.
        centres[i] = std::pow(10.0, a + (b - a) * static_cast<double>(i) / static_cast<double>(n - 1));
    }
    // The round trip through log10 and pow can miss the limits by a rounding, so the ends are set
    // exactly.
    centres.front() = low;
    centres.back() = high;
    return centres;
}

}  // namespace aratio::engine
