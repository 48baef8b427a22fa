// The one definition of a peak for every command of the suite: the largest
// value of a curve inside a band, not at either end of the band, with the
// curve below A0/sqrt(2) somewhere in [f0/4, f0) and somewhere in
// (f0, 4 f0].  A curve with no such maximum (a flat ratio, a curve still
// rising at the band's edge) has no peak, never the band's edge.
//
//   frequency 1 2 3 4 5 6 7 8, values 1 1 2 5 2 1 1 1, band [1, 8]
//     -> f0 = 4, a0 = 5
//   values 1 1 1 1 1 1 1 1 -> no peak
#pragma once

#include <optional>
#include <span>

namespace aratio::engine {

struct Peak {
    double f0;
    double a0;
};

// `frequency` ascending; values that are not finite take no part.  The band
// is [fmin, fmax]; the points with a frequency in it are searched, and the
// drop below A0/sqrt(2) is looked for over all points of the curve within
// [f0/4, f0) and (f0, 4 f0] (where the curve does not reach that far, the
// part that exists).
std::optional<Peak> findPeak(std::span<const double> frequency, std::span<const double> values, double fmin,
                             double fmax);

}  // namespace aratio::engine
