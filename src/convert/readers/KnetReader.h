// K-NET and KiK-net ASCII files: one channel per file, counts scaled to gal
// with the mean of the whole record removed; the component comes from the
// Dir. field and the file's extension.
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
// (a count that Duration Time(s) and Sampling Freq(Hz) do not make, within
// one sample; a last count cut short; a Scale Factor of zero or below)
// throws ConversionError naming the file and what is wrong.
std::vector<Trace> readKnet(const std::shared_ptr<const InputFile>& input);
// The same from bytes in memory (tests, fuzz targets); file names them.
std::vector<Trace> readKnet(std::string_view file, std::span<const unsigned char> bytes);

}  // namespace aratio::convert
