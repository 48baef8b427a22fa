/*
 * Turns records of three interleaved components into amplitude spectra. A SpectrumPlan holds what
 * depends only on length, interval and taper: the window, the frequency axis and the twiddles. Its
 * spectra() then takes each component through taper, padding, transform and moduli, and lays the
 * records side by side in the output rows. The free functions check the shape of the values and
 * build a plan for a single call.
 */
#include "engine/AmplitudeSpectra.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/Complex.h"
#include "spectral/SpectralRatio.h"
#include "spectral/TransformLength.h"
#include "spectral/TwiddleTable.h"
#include "spectral/Wvfast.h"

namespace aratio::engine {

std::vector<double> tukeyWindow(std::size_t n, double taper) {
    // The negated form refuses a NaN taper too.
    if (!(taper >= 0.0 && taper <= 1.0)) {
        throw std::invalid_argument("the taper is the tapered fraction of the window, from 0 to 1, not " +
                                    std::to_string(taper));
    }
    std::vector<double> w(n, 1.0);
    if (taper == 0.0 || n < 2) return w;
    const double span = static_cast<double>(n - 1);
    // The length of each tapered end in sample steps, above zero here, so the division below is
    // defined. With n = 5 and taper 1, edge is 2 and the weights are 0, 0.5, 1, 0.5, 0.
    const double edge = taper * span / 2.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        const double fromEnd = span - t;
        // Measuring from the nearer end makes the two halves mirror each other.
        const double nearest = t < fromEnd ? t : fromEnd;
        if (nearest < edge) w[i] = 0.5 * (1.0 - std::cos(std::numbers::pi * nearest / edge));
    }
    return w;
}

AmplitudeSpectra amplitudeSpectra(std::span<const double> values, double interval, double taper) {
    // An empty record passes this test and is refused by the plan, which needs two samples.
    if (values.size() % 3 != 0) throw std::invalid_argument("a record holds three values a row");
    return amplitudeSpectraSideBySide(values, 1, interval, taper);
}

AmplitudeSpectra amplitudeSpectraSideBySide(std::span<const double> values, std::size_t records, double interval,
                                          double taper) {
    // Zero records must be tested first, as the remainder by zero is undefined.
    if (records == 0 || values.size() % (3 * records) != 0) {
        throw std::invalid_argument("the records hold three values a row and as many rows each");
    }
    return SpectrumPlan(values.size() / (3 * records), interval, taper).spectra(values, records);
}

SpectrumPlan::SpectrumPlan(std::size_t samples, double interval, double taper) : samples_(samples) {
    // Must precede chooseTransformLength, which is handed the count narrowed to 32 bits.
    if (samples < 2 || static_cast<std::int64_t>(samples) > longestRecord) {
        throw std::invalid_argument("a record for a spectrum holds 2 to " + std::to_string(longestRecord) +
                                    " samples, not " + std::to_string(samples));
    }
    if (!(interval > 0.0) || !std::isfinite(interval)) {
        throw std::invalid_argument("the sample interval must be a positive number");
    }
    window_ = tukeyWindow(samples, taper);
    // A taper of 0 makes a window of ones, so spectra() can skip the multiplication without
    // changing a value.
    tapered_ = taper != 0.0;
    const TransformLength length = chooseTransformLength(static_cast<std::int32_t>(samples));
    const FrequencyAxis axis = frequencyAxis(length.nf, interval);
    frequency_.resize(static_cast<std::size_t>(axis.nom));
    for (std::size_t i = 0; i < frequency_.size(); ++i) {
        // rowFrequency is given rows counted from 1, hence i + 1.
        frequency_[i] = rowFrequency(static_cast<std::int32_t>(i + 1), axis.dom);
    }
    twiddles_ = std::make_unique<const TwiddleTable>(length.nf, -1);
}

SpectrumPlan::~SpectrumPlan() = default;

// The plan is only read and the work buffers are local, so one plan serves repeated calls for
// records of its length.
AmplitudeSpectra SpectrumPlan::spectra(std::span<const double> values, std::size_t records) const {
    const std::size_t n = samples_;
    if (records == 0 || values.size() != records * n * 3) {
        throw std::invalid_argument("the records must hold " + std::to_string(n) + " rows of three values each");
    }
    const auto nf = static_cast<std::size_t>(twiddles_->n());
    const std::size_t rows = frequency_.size();
    AmplitudeSpectra spectra;
    spectra.frequency = frequency_;
    const std::size_t columns = 3 * records;
    spectra.values.resize(rows * columns);

    std::vector<double> component(n);
    std::vector<Complex> spectrum(nf);
    // A record's three columns, then laid into the rows together: one pass
    // over the rows a record, not one a component.
    std::vector<double> moduli(rows * 3);
    for (std::size_t r = 0; r < records; ++r) {
        const double* record = values.data() + r * n * 3;
        for (std::size_t c = 0; c < 3; ++c) {
            if (tapered_) {
                for (std::size_t i = 0; i < n; ++i) component[i] = record[i * 3 + c] * window_[i];
            } else {
                for (std::size_t i = 0; i < n; ++i) component[i] = record[i * 3 + c];
            }
            // The transform leaves its result in spectrum, so the buffer is filled again from
            // component for every column.
            padComponent(component, spectrum);
            wvfast(spectrum, *twiddles_);
            // moduli holds one component after another, rows values each; the loop below turns
            // them into interleaved rows.
            double* column = moduli.data() + c * rows;
            spectrumModuli(spectrum.data(), rows, column, 1);
        }
        // With two records a row has 6 columns, and record 1 fills columns 3 to 5 of each.
        double* out = spectra.values.data() + r * 3;
        for (std::size_t i = 0; i < rows; ++i) {
            out[i * columns] = moduli[i];
            out[i * columns + 1] = moduli[rows + i];
            out[i * columns + 2] = moduli[2 * rows + i];
        }
    }
    return spectra;
}

// Writes every stride-th element of out and leaves those between untouched; out needs room for (n
// - 1) * stride + 1 values when n is not zero.
void spectrumModuli(const Complex* values, std::size_t n, double* out, std::size_t stride) {
    // The test of approximateModulus and the sums of squares over a block,
    // then the square roots over it: loops without a branch or a call, which
    // the compiler turns into vector instructions.
    constexpr std::size_t block = 256;
    double plain[block];
    for (std::size_t first = 0; first < n; first += block) {
        const std::size_t count = std::min(block, n - first);
        const Complex* z = values + first;
        bool everyOnePlain = true;
        for (std::size_t i = 0; i < count; ++i) {
            const double a = std::fabs(z[i].re);
            const double b = std::fabs(z[i].im);
            const double larger = a < b ? b : a;
            // Within these bounds the squares can be summed directly: 2^500 squared is 2^1000, far
            // from overflow, and 2^-500 squared is still a normal number. The last two tests catch
            // a NaN in b, which the choice of larger would pass over. The single & evaluates all
            // four without branching.
            everyOnePlain &= (larger >= 0x1p-500) & (larger <= 0x1p500) & (a <= larger) & (b <= larger);
            plain[i] = z[i].re * z[i].re + z[i].im * z[i].im;
        }
        // One value out of bounds, a plain zero included, sends its whole block through
        // spectrumModulus, and the sums in plain are dropped.
        if (!everyOnePlain) {
            for (std::size_t i = 0; i < count; ++i) out[(first + i) * stride] = spectrumModulus(z[i]);
            continue;
        }
        std::size_t i = 0;
#if defined(__SSE2__)
        // Two at a time: std::sqrt keeps a call for errno, which no vector loop may hold.
        for (; i + 2 <= count; i += 2) _mm_storeu_pd(plain + i, _mm_sqrt_pd(_mm_loadu_pd(plain + i)));
#endif
        // Takes up i where the paired loop stopped: the last value of an odd count, or the whole
        // block without SSE2.
        for (; i < count; ++i) plain[i] = std::sqrt(plain[i]);
        for (i = 0; i < count; ++i) out[(first + i) * stride] = plain[i];
    }
}

}  // namespace aratio::engine
