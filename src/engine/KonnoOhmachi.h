// Konno-Ohmachi smoothing of spectra at chosen centre frequencies: the one
// implementation of the suite.  The window for a centre fc and bandwidth b
// weighs the value at a frequency f by
//
//     w(f, fc) = [sin(b log10(f/fc)) / (b log10(f/fc))]^4,   w(fc, fc) = 1,
//
// and the smoothed value at fc is sum(w A) / sum(w) over every frequency
// above 0 (the whole window, not a truncated one): exact weighted sums.
// Spectra of one length and sampling share their frequencies, so the weights
// are computed once, when the smoother is made, and serve every spectrum
// smoothed with it; a smoother is read-only after that and may be shared by
// threads.
//
//   KonnoOhmachi smoother(frequency, centres, 40.0);
//   std::vector<double> smoothed = smoother.smooth(amplitudes, 3);  // centres x 3
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace aratio::engine {

class KonnoOhmachi {
public:
    // Throws std::invalid_argument unless the bandwidth is a positive finite
    // number.  Frequencies at or below 0 (the 0 Hz row), or not finite, take
    // no part.  A centre that is not a positive finite number, or lies above
    // the highest frequency (beyond a record's Nyquist frequency, where the
    // spectrum says nothing), gives NaN.
    KonnoOhmachi(std::span<const double> frequency, std::span<const double> centres, double bandwidth);

    std::size_t rows() const { return rows_; }
    std::size_t centres() const { return centres_; }

    // `values` holds one row per frequency and `columns` values a row (row
    // major); the result one row per centre, the same columns.  Values that
    // are not finite take no part (they get no weight); a centre none of
    // whose frequencies has a finite value gives NaN.  Throws
    // std::invalid_argument when the values do not make rows() rows.
    std::vector<double> smooth(std::span<const double> values, std::size_t columns) const;

private:
    std::size_t rows_ = 0;
    std::size_t centres_ = 0;
    // The rows that take part, and for each centre that has a value its
    // weights of those rows, one after another.
    std::vector<std::size_t> usable_;
    std::vector<std::size_t> weightsOf_;  // centre -> offset into weights_, or npos
    std::vector<double> weights_;
};

}  // namespace aratio::engine
