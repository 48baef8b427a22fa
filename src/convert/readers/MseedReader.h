// miniSEED (version 2) through libmseed, headers first.
//
// One pass over the file, in large reads, parses every record's fixed header
// and blockettes and keeps an index: for each channel its continuous
// segments, each a few runs of records that follow one another in the file.
// No data frame is decoded then.  A segment's samples are decoded when they
// are asked for, and only from the records that hold them, one record at a
// time, each checked as it is decoded.  A channel with a gap, an overlap or a
// change of sample rate comes back as one Trace per continuous segment, in
// time order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "convert/InputFile.h"
#include "convert/Trace.h"

namespace aratio::convert {

// The channels held in one file, every header checked.  A damaged header
// throws ConversionError naming the file and the record's byte offset; a
// damaged data frame is found only when its samples are read, and the
// refusal then names the channel, the record's time and its byte offset.
std::vector<Trace> readMseed(const std::shared_ptr<const InputFile>& input);

// The same from bytes in memory (tests, fuzz targets); file is the name for
// messages.
std::vector<Trace> readMseed(std::string_view file, std::span<const unsigned char> bytes);

// What a check of every record found.
struct MseedCheck {
    std::int64_t records = 0;  // records holding samples
    std::int64_t samples = 0;
};

// Decodes every record of the file in the file's order, with the checks of a
// conversion, and throws ConversionError for the first damaged one (its byte
// offset, and its channel and time where its header gives them).
MseedCheck checkMseed(const std::shared_ptr<const InputFile>& input);

}  // namespace aratio::convert
