// PEER NGA files (.AT2, .VT2, .DT2): one channel per file, oriented by the
// azimuth in the second header line.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "convert/InputFile.h"
#include "convert/Trace.h"

namespace aratio::convert {

// The channel of one file.  The file is scanned as a stream and its samples
// are read again where they are asked for.  A damaged or inconsistent file
// (a count of values other than NPTS; a last value cut short) throws
// ConversionError naming the file and what is wrong.
std::vector<Trace> readPeer(const std::shared_ptr<const InputFile>& input);
// The same from bytes in memory (tests, fuzz targets); file names them.
std::vector<Trace> readPeer(std::string_view file, std::span<const unsigned char> bytes);

}  // namespace aratio::convert
