// PEER NGA files (.AT2, .VT2, .DT2): one channel per file, oriented by the azimuth in the second header line.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "convert/Trace.h"

namespace aratio::convert {

// The channels held in the bytes of one file.  file is the name as given, for
// messages.  A damaged file throws ConversionError naming the file and what
// is wrong.
std::vector<Trace> readPeer(std::string_view file, std::span<const unsigned char> bytes);

}  // namespace aratio::convert
