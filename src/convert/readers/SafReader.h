// SESAME ASCII (saf) files: three channels per file, in the order the CHn_ID
// keys give.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "convert/InputFile.h"
#include "convert/Trace.h"

namespace aratio::convert {

// The three channels of one file.  The file is scanned as a stream and its
// samples are read again where they are asked for.  A damaged or
// inconsistent file (a count of rows other than NDAT; a last row without its
// line end; horizontals rotated by NORTH_ROT; two columns of one direction)
// throws ConversionError naming the file and what is wrong.
std::vector<Trace> readSaf(const std::shared_ptr<const InputFile>& input);
// The same from bytes in memory (tests, fuzz targets); file names them.
std::vector<Trace> readSaf(std::string_view file, std::span<const unsigned char> bytes);

}  // namespace aratio::convert
