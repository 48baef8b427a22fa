#include "engine/AmplitudeSpectra.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "common/Complex.h"
#include "spectral/SpectralRatio.h"
#include "spectral/TransformLength.h"
#include "spectral/TwiddleTable.h"
#include "spectral/Wvfast.h"

namespace aratio::engine {

std::vector<double> tukeyWindow(std::size_t n, double taper) {
    if (!(taper >= 0.0 && taper <= 1.0)) {
        throw std::invalid_argument("the taper is the tapered fraction of the window, from 0 to 1, not " +
                                    std::to_string(taper));
    }
    std::vector<double> w(n, 1.0);
    if (taper == 0.0 || n < 2) return w;
    const double span = static_cast<double>(n - 1);
    const double edge = taper * span / 2.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        const double fromEnd = span - t;
        const double nearest = t < fromEnd ? t : fromEnd;
        if (nearest < edge) w[i] = 0.5 * (1.0 - std::cos(std::numbers::pi * nearest / edge));
    }
    return w;
}

AmplitudeSpectra amplitudeSpectra(std::span<const double> values, double interval, double taper) {
    if (values.size() % 3 != 0) throw std::invalid_argument("a record holds three values a row");
    return amplitudeSpectraSideBySide(values, 1, interval, taper);
}

AmplitudeSpectra amplitudeSpectraSideBySide(std::span<const double> values, std::size_t records, double interval,
                                          double taper) {
    if (records == 0 || values.size() % (3 * records) != 0) {
        throw std::invalid_argument("the records hold three values a row and as many rows each");
    }
    const std::size_t n = values.size() / (3 * records);
    if (n < 2 || static_cast<std::int64_t>(n) > longestRecord) {
        throw std::invalid_argument("a record for a spectrum holds 2 to " + std::to_string(longestRecord) +
                                    " samples, not " + std::to_string(n));
    }
    if (!(interval > 0.0) || !std::isfinite(interval)) {
        throw std::invalid_argument("the sample interval must be a positive number");
    }
    const TransformLength length = chooseTransformLength(static_cast<std::int32_t>(n));
    const auto nf = static_cast<std::size_t>(length.nf);
    const FrequencyAxis axis = frequencyAxis(length.nf, interval);
    const auto rows = static_cast<std::size_t>(axis.nom);

    AmplitudeSpectra spectra;
    spectra.frequency.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) spectra.frequency[i] = rowFrequency(static_cast<std::int32_t>(i + 1), axis.dom);
    const std::size_t columns = 3 * records;
    spectra.values.resize(rows * columns);

    // One window, one plan of the transform and one pair of buffers for
    // every record: the twiddles alone cost a sine and cosine a point.
    const std::vector<double> window = tukeyWindow(n, taper);
    const TwiddleTable twiddles(length.nf, -1);
    std::vector<double> component(n);
    std::vector<Complex> spectrum(nf);
    // A record's three columns, then laid into the rows together: one pass
    // over the rows a record, not one a component.
    std::vector<double> moduli(rows * 3);
    for (std::size_t r = 0; r < records; ++r) {
        const double* record = values.data() + r * n * 3;
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < n; ++i) component[i] = record[i * 3 + c] * window[i];
            padComponent(component, spectrum);
            wvfast(spectrum, twiddles);
            double* column = moduli.data() + c * rows;
            for (std::size_t i = 0; i < rows; ++i) column[i] = spectrumModulus(spectrum[i]);
        }
        double* out = spectra.values.data() + r * 3;
        for (std::size_t i = 0; i < rows; ++i) {
            out[i * columns] = moduli[i];
            out[i * columns + 1] = moduli[rows + i];
            out[i * columns + 2] = moduli[2 * rows + i];
        }
    }
    return spectra;
}

}  // namespace aratio::engine
