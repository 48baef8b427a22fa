// SAC binary files, in either byte order: one channel per file.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "convert/InputFile.h"
#include "convert/Trace.h"

namespace aratio::convert {

// The channel of one file.  The header is read and checked at once; the
// samples are read where they are asked for, by positioned reads of just
// their bytes.  A damaged file throws ConversionError naming the file and
// what is wrong; a sample that is not a finite number is refused when it is
// read.
std::vector<Trace> readSac(const std::shared_ptr<const InputFile>& input);
// The same from bytes in memory (tests, fuzz targets); file names them.
std::vector<Trace> readSac(std::string_view file, std::span<const unsigned char> bytes);

}  // namespace aratio::convert
