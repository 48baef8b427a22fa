// Konno-Ohmachi smoothing of spectra at chosen centre frequencies: the one
// implementation of the suite.  The window for a centre fc and bandwidth b
// weighs the value at a frequency f by
//
//     w(f, fc) = [sin(b log10(f/fc)) / (b log10(f/fc))]^4,   w(fc, fc) = 1,
//
// and the smoothed value at fc is sum(w A) / sum(w) over every frequency
// above 0 (the whole window, not a truncated one).
//
// Spectra of one length and sampling share their frequencies, so they are
// smoothed together: one call takes any number of columns (every window of a
// recording, every component) and evaluates each weight once for all of
// them.  The sums run over the frequencies in their order, the same
// additions for every column on every instruction set, so the result does
// not depend on how many columns are smoothed together nor on the processor.
//
// The weights: away from the centre (|x| >= 1, x = b log10(f/fc)) sin x is
// taken as sin(b log10 f) cos(b log10 fc) - cos(b log10 f) sin(b log10 fc)
// from sines computed once per frequency and once per centre, instead of a
// sine for every pair.  That differs from sin x only by the rounding of
// b log10 f (a few 1e-14 absolute), which moves a weight w <= 1/x^4 by less
// than 1e-13; near the centre, where the weights count most, the sine is
// taken exactly.  The smoothed values stay within 1e-12 relative of the
// sums with a sine for every pair (KonnoOhmachiTest checks it).
//
//   KonnoOhmachi smoother(frequency, centres, 40.0);
//   std::vector<double> smoothed = smoother.smooth(amplitudes, 3);  // centres x 3
//
// Evaluating the weights costs more than the sums of a few columns.  A
// smoother made to keep its weights evaluates them once, when it is made
// (8 bytes a centre and a frequency: 26 MB for 200 centres of a 32768-point
// transform), and every call after that only sums; the sums, and so the
// results, are the same bits either way.
//
// A smoother is read-only once made and may be shared by threads.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engine/HugePageArray.h"
#include "spectral/VectorPath.h"

namespace aratio::engine {

class KonnoOhmachi {
public:
    // Throws std::invalid_argument unless the bandwidth is a positive finite
    // number.  Frequencies at or below 0 (the 0 Hz row), or not finite, take
    // no part.  A centre that is not a positive finite number, or lies above
    // the highest frequency (beyond a record's Nyquist frequency, where the
    // spectrum says nothing), gives NaN.
    // With `keepWeights` the weights are evaluated here, once, and kept.
    KonnoOhmachi(std::span<const double> frequency, std::span<const double> centres, double bandwidth,
                 bool keepWeights = false);

    std::size_t rows() const { return rows_; }
    std::size_t centres() const { return centres_; }

    // `values` holds one row per frequency and `columns` values a row (row
    // major); the result one row per centre, the same columns.  Values that
    // are not finite take no part (they get no weight); a centre none of
    // whose frequencies has a finite value gives NaN.  Throws
    // std::invalid_argument when the values do not make rows() rows.
    std::vector<double> smooth(std::span<const double> values, std::size_t columns) const;

    // The same with the sums done on a given instruction set (the results
    // are the same bits on every one; tests compare them).
    std::vector<double> smooth(std::span<const double> values, std::size_t columns, VectorPath path) const;

private:
    void weightsOf(std::size_t active, std::size_t first, std::size_t last, double* into) const;

    std::size_t rows_ = 0;
    std::size_t centres_ = 0;
    double bandwidth_ = 0.0;
    // The rows that take part, with log10 f and the sine and cosine of
    // b log10 f of each.
    std::vector<std::size_t> usable_;
    std::vector<double> logs_;
    std::vector<double> sines_;
    std::vector<double> cosines_;
    // Whether the rows that take part follow one another (a spectrum's rows after 0 Hz).
    bool usableInOneRun_ = false;
    // The centres that have a value, and the same for each.
    std::vector<std::size_t> active_;
    std::vector<double> centreLogs_;
    std::vector<double> centreSines_;
    std::vector<double> centreCosines_;
    // Kept weights, tile by tile of the rows and centre by centre within a
    // tile (the layout the sums read), and each centre's sum of weights;
    // empty unless kept.  Tens of megabytes written once and read by every
    // call, in huge pages where the kernel has them.
    HugePageArray kept_;
    std::vector<double> weightSums_;
};

}  // namespace aratio::engine
