// A conversion from the inputs' bytes to the waveform text: each input read in
// its format, the components chosen, aligned and cut to the window.  Also the
// --info description of what the inputs hold.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/ChannelSelection.h"
#include "convert/FileAccess.h"
#include "convert/FormatDetection.h"
#include "convert/InputFile.h"
#include "convert/Window.h"

namespace aratio::convert {

// An input as given on the command line, opened.
using ConversionInput = std::shared_ptr<const InputFile>;

struct ConversionRequest {
    std::optional<Format> format;  // every input read in this format when given
    Selection selection;
    WindowRequest window;
    std::optional<std::array<double, 3>> scale;  // --scale, NS EW UD
    std::string unit;                            // --unit
};

// The traces of every input, in input order.  Throws ConversionError for an
// input in no known format (naming --format) or a damaged one.
std::vector<std::vector<Trace>> readInputs(const std::vector<ConversionInput>& inputs, std::optional<Format> format);

// The waveform file's text.  Throws ConversionError.
std::string convertRecording(const std::vector<ConversionInput>& inputs, const ConversionRequest& request);

// What --info prints: each input's format and channels (codes, orientation,
// rate, start, samples, segments), the components chosen and the common span,
// or why they cannot be decided.  Throws ConversionError only for inputs that
// cannot be read.
std::string describeRecording(const std::vector<ConversionInput>& inputs, const ConversionRequest& request);

// What --check prints when every record of every input decodes.  Throws
// ConversionError naming the first damaged record (its channel and time).
std::string checkRecording(const std::vector<ConversionInput>& inputs, std::optional<Format> format);

}  // namespace aratio::convert
