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
    // A window of any length, for a recording wanted in memory: the limit of
    // 32768 samples is aratio's, and holds where a ratio is computed.
    bool anyLength = false;
};

// The traces of every input, in input order.  Throws ConversionError for an
// input in no known format (naming --format) or a damaged one.
std::vector<std::vector<Trace>> readInputs(const std::vector<ConversionInput>& inputs, std::optional<Format> format);

// The converted recording in memory: the window's NS, EW and UD values, the
// interval, the start, station and unit, everything the waveform file holds
// before it becomes text.  Throws ConversionError.
Waveform convertWaveform(const std::vector<ConversionInput>& inputs, const ConversionRequest& request);

// The same from traces already read, one list per input: the components are
// chosen and every check their metadata allows is made (a mix of stations or
// sensors, --scale on values that are not counts, the common span, the
// window) before the window's samples, and only those, are decoded.
Waveform convertTracesToWaveform(std::vector<std::vector<Trace>> traces, const ConversionRequest& request);

// The waveform file's text: waveformText of the converted recording.
// Throws ConversionError.
std::string convertRecording(const std::vector<ConversionInput>& inputs, const ConversionRequest& request);
std::string convertTraces(std::vector<std::vector<Trace>> traces, const ConversionRequest& request);

// The header line the waveform file of `waveform` starts with, without its
// line feed: "STN11 2017-05-04T05:31:00.000000Z dt=0.01 counts".
std::string waveformHeaderLine(const Waveform& waveform);

// What --info prints, one layout for every format: each input's format and
// channels, a line each:
//   UT.STN11..HHN  NS  100 Hz  dt=0.01  2017-05-04T05:31:00.000000Z  500 samples  counts
// (codes, orientation, rate, interval, start or "no start time", samples,
// unit, and segments where there are gaps or overlaps), then the components
// chosen and the common span, or why they cannot be decided.  Rates are the
// interval's reciprocal to twelve digits, intervals the double the waveform
// file's dt= carries, seconds rounded to the nanosecond.  Nothing after the
// reading decodes a sample.  Throws ConversionError only for inputs that
// cannot be read.
std::string describeRecording(const std::vector<ConversionInput>& inputs, const ConversionRequest& request);
// The same from traces already read; headings[f] names input f.
std::string describeTraces(const std::vector<std::string>& headings, const std::vector<std::vector<Trace>>& traces,
                           const ConversionRequest& request);

// The common span of the components a conversion would choose, as --info
// tells it, without decoding a sample: for a caller that cuts a long
// recording into windows and reads them a block at a time.  Throws the
// conversion's ConversionError where the components cannot be decided.
CommonSpan recordingSpan(const std::vector<ConversionInput>& inputs, const ConversionRequest& request);

// What --check prints when every record of every input decodes.  Throws
// ConversionError naming the first damaged record (its channel and time).
std::string checkRecording(const std::vector<ConversionInput>& inputs, std::optional<Format> format);

}  // namespace aratio::convert
