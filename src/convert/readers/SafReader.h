// SESAME ASCII (saf) files: three channels per file, in the order the CHn_ID keys give.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "convert/Trace.h"

namespace aratio::convert {

// The channels held in the bytes of one file.  file is the name as given, for
// messages.  A damaged file throws ConversionError naming the file and what
// is wrong.
std::vector<Trace> readSaf(std::string_view file, std::span<const unsigned char> bytes);

}  // namespace aratio::convert
