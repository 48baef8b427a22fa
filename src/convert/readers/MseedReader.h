// miniSEED (version 2) through libmseed: every channel of every station in the file.  A channel with a gap or an overlap comes back as one Trace per continuous segment, in time order.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "convert/Trace.h"

namespace aratio::convert {

// The channels held in the bytes of one file.  file is the name as given, for
// messages.  A damaged file throws ConversionError naming the file and what
// is wrong.
std::vector<Trace> readMseed(std::string_view file, std::span<const unsigned char> bytes);

}  // namespace aratio::convert
