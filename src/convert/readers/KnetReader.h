// K-NET and KiK-net ASCII files: one channel per file, counts scaled to gal with the mean of the whole record removed; the component comes from the Dir. field and the file's extension.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "convert/Trace.h"

namespace aratio::convert {

// The channels held in the bytes of one file.  file is the name as given, for
// messages.  A damaged file throws ConversionError naming the file and what
// is wrong.
std::vector<Trace> readKnet(std::string_view file, std::span<const unsigned char> bytes);

}  // namespace aratio::convert
