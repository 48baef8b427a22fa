// The waveform file aratio reads, as text: a header line of four blank-free
// words (station, the window's UTC start, dt=<interval>, unit), then one row
// per sample: the time i x interval and the NS, EW and UD values.
#pragma once

#include <string>

#include "convert/Window.h"

namespace aratio::convert {

// Every number is written shortest so that it reads back exactly: the
// values as the samples' doubles (whole numbers as integers), the times as
// the doubles i x interval, so that the second time minus the first is the
// interval itself.  Rows end with a line feed.
std::string waveformText(const Waveform& waveform);

}  // namespace aratio::convert
