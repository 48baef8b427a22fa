// Site amplification as practitioners compute it: each record's amplitude
// spectra smoothed on their own at the centre frequencies, then divided.  For
// records that are not coherent (ambient noise, two stations, two windows)
// smoothing the ratio of two raw spectra would bias it upward; smoothing each
// spectrum first does not.  The records may differ in length and sampling.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace aratio::engine {

struct Record {
    std::span<const double> values;  // n rows of NS EW UD, row major
    double interval;                 // seconds
};

struct Amplification {
    std::vector<double> frequency;  // the centres, Hz
    std::vector<double> spectrum1;  // centres x 3: record 1 smoothed
    std::vector<double> spectrum2;  // centres x 3: record 2 smoothed
    std::vector<double> ratio;      // centres x 3: spectrum2 / spectrum1
};

// Centres above either record's Nyquist frequency give NaN; a smoothed
// spectrum of 0 gives a NaN ratio (undefined, not infinite).  Throws
// std::invalid_argument as amplitudeSpectra and KonnoOhmachi do.
Amplification amplification(const Record& record1, const Record& record2, std::span<const double> centres,
                            double bandwidth, double taper);

// The centres most surveys use: n frequencies spaced logarithmically from
// low to high, both included.
std::vector<double> logCentres(double low, double high, std::size_t n);

}  // namespace aratio::engine
