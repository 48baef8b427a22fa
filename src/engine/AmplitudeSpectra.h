// The amplitude spectra of a three-component record through the core's own
// transform: each component zero-padded to the transform length the core
// chooses, transformed as the core transforms it, and the modulus of every
// row from 0 Hz up to the Nyquist frequency at the frequencies of the ratio
// table.  With no taper the moduli are those of the spectra whose ratio the
// core divides, each within a relative 2^-51 of the exact modulus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/Complex.h"
#include "spectral/SpectralRatio.h"

namespace aratio {
class TwiddleTable;
}

namespace aratio::engine {

// The modulus of one value of a spectrum as these spectra give it: within a
// relative 2^-51 of the exact modulus.  The library's modulus costs about
// 17 ns a value, more than the transform itself; the plain square root of
// the sum of squares is as exact wherever its squares neither overflow nor
// vanish, and the library's modulus takes the rest.
inline double spectrumModulus(Complex z) {
    double plain;
    return approximateModulus(z, plain) ? plain : modulus(z);
}

// spectrumModulus of values[0, n), into out[i * stride]: the same bits, the
// plain square roots of a block taken side by side where every value of the
// block has one.
void spectrumModuli(const Complex* values, std::size_t n, double* out, std::size_t stride);

// The most samples a record may hold for a spectrum, as in the core.
inline constexpr std::int64_t longestRecord = 32768;

struct AmplitudeSpectra {
    std::vector<double> frequency;  // Hz, one per row
    std::vector<double> values;     // rows x 3 (NS EW UD) a record, row major
};

// The Tukey window of a record of n samples that tapers a fraction `taper`
// of it in all, taper/2 at each end: w(t) = (1 - cos(2 pi t / (taper T))) / 2
// for t < taper T / 2, 1 in the middle and the mirror at the end, with t the
// sample's time from the first and T = n - 1 sample steps the record's span.
// taper 0 is no window; taper 1 is a Hann window.  Throws
// std::invalid_argument unless 0 <= taper <= 1.
std::vector<double> tukeyWindow(std::size_t n, double taper);

// `values` holds n rows of three components (row major), `interval` the
// sample interval in seconds.  Throws std::invalid_argument for fewer than 2
// or more than longestRecord samples, or an interval that is not a positive
// finite number.
AmplitudeSpectra amplitudeSpectra(std::span<const double> values, double interval, double taper = 0.0);

// The spectra of `records` records of the same length and interval at once,
// one after the other in `values` (n rows of three each): the result has
// 3 x records values a row, record r's NS EW UD in columns 3r to 3r+2, the
// layout in which a smoother takes them together.  Each record's moduli are
// those it gives alone.
AmplitudeSpectra amplitudeSpectraSideBySide(std::span<const double> values, std::size_t records, double interval,
                                          double taper = 0.0);

// What the spectra of records of one length, interval and taper share: the
// window, the frequencies and the transform's twiddle factors, made once
// (the factors cost a sine and a cosine a point, about a transform's worth)
// for any number of records.  Read-only once made: threads may share it.
class SpectrumPlan {
public:
    // Throws std::invalid_argument as amplitudeSpectra does.
    SpectrumPlan(std::size_t samples, double interval, double taper);
    ~SpectrumPlan();
    SpectrumPlan(const SpectrumPlan&) = delete;
    SpectrumPlan& operator=(const SpectrumPlan&) = delete;

    std::size_t samples() const { return samples_; }
    // As amplitudeSpectraSideBySide; throws std::invalid_argument unless the
    // values are `records` records of samples() rows.
    AmplitudeSpectra spectra(std::span<const double> values, std::size_t records) const;

private:
    std::size_t samples_;
    bool tapered_ = false;
    std::vector<double> window_;
    std::vector<double> frequency_;
    std::unique_ptr<const TwiddleTable> twiddles_;
};

}  // namespace aratio::engine
