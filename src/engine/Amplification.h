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

class KonnoOhmachi;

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

// Both records' amplitude spectra at a smoother's frequencies, rows x 3
// each (row major), as amplitudeSpectra gives them.
struct SpectraOfPair {
    std::span<const double> moduli1;
    std::span<const double> moduli2;
};

// The amplification of each pair from its spectra, as amplification()
// computes it from records of one length and sampling, at the smoother's
// centres (`centres`, as the smoother was made with).  The columns of all
// the pairs go through the weights in one pass, which a survey's pairs of
// one length share; each column is summed on its own, so that each pair's
// result has the bits it has alone.  Throws std::invalid_argument when a
// pair's spectra do not have the smoother's rows.
std::vector<Amplification> amplificationsOfSpectra(const KonnoOhmachi& smoother, std::span<const double> centres,
                                                   std::span<const SpectraOfPair> pairs);

// The same of `pairs` pairs whose spectra already lie side by side, as a
// survey row's windows are transformed: rows of 6 x pairs values, columns 6p
// to 6p+2 pair p's first record, 6p+3 to 6p+5 its second; smoothed where
// they lie.  Throws std::invalid_argument as the smoother does when the
// values do not make its rows.
std::vector<Amplification> amplificationsSideBySide(const KonnoOhmachi& smoother, std::span<const double> centres,
                                                    std::span<const double> side, std::size_t pairs);

// The centres of the suite's amplification files: 200 from 0.1 to 50 Hz,
// spaced logarithmically.
std::vector<double> defaultCentres();

// The centres most surveys use: n frequencies spaced logarithmically from
// low to high, both included.
std::vector<double> logCentres(double low, double high, std::size_t n);

}  // namespace aratio::engine
