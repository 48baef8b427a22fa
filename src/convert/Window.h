// The three components cut to one window of whole samples: the common
// interval, the alignment of the starts, the window the options ask for, and
// gaps or overlaps inside it.  Nothing is resampled or interpolated: whatever
// would need it is refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/ChannelSelection.h"

namespace aratio::convert {

// The most samples a waveform file may hold for aratio to read it whole.
inline constexpr std::int64_t longestWindow = 32768;

// The samples all three components cover, on the grid of the latest start.
struct CommonSpan {
    double interval = 0.0;
    bool hasStart = false;   // false for formats without a start time (PEER)
    std::int64_t startNs = 0;
    std::int64_t samples = 0;

    // The time of sample k of the span (from 0 where there is no start).
    std::int64_t timeOf(std::int64_t k) const;
    // "2017-05-04T05:31:00.000000Z to 2017-05-04T06:30:59.990000Z (360000
    // samples at 0.01 s)", or in seconds from the start without times.
    std::string describe() const;
};

// The span the three channels share: from the latest first sample to the
// earliest last one, each channel reaching as far as its latest-ending
// segment.  A channel's interval is that of its longest segment.  Refuses
// components of different intervals (naming both), starts that are not a
// whole number of samples apart (within 1 % of the interval), and channels
// that do not overlap.
CommonSpan commonSpan(const std::array<Channel, 3>& components);

// What --start, --length, --duration and --demean ask for, as given.
struct WindowRequest {
    std::string start;                   // empty: the span's first sample
    std::optional<std::int64_t> length;  // samples
    std::optional<double> duration;      // seconds
    bool demean = false;
};

// What goes into the waveform file.
struct Waveform {
    std::string station;
    std::string unit;
    double interval = 0.0;
    bool hasStart = false;
    std::int64_t startNs = 0;
    std::array<std::vector<double>, 3> values;  // NS, EW, UD
};

// The window of the span that the request picks, with each component's
// samples, decoded for the window alone.  Each component's window must come
// from one segment at the span's interval and on its grid.  Refuses a
// window outside the span, one of more than 32768 samples (giving the span
// and the options), a gap, an overlap, a change of rate or samples off the
// grid inside it (naming the channel and the UTC time), and a sample that is
// not a finite number.  `longest` is the longest window taken: aratio's
// 32768 for a waveform file, none where the window is wanted in memory and
// the limit belongs to whatever computes a ratio from it.
Waveform cutWindow(const std::array<Channel, 3>& components, const CommonSpan& span, const WindowRequest& request,
                   std::optional<std::int64_t> longest = longestWindow);

}  // namespace aratio::convert
