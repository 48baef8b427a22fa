#include "convert/Conversion.h"

#include <algorithm>
#include <span>

#include "convert/UtcTime.h"
#include "convert/WaveformText.h"
#include "convert/readers/MseedReader.h"

namespace aratio::convert {

namespace {

std::string_view orientationName(Orientation orientation) {
    switch (orientation) {
        case Orientation::NorthSouth: return "NS";
        case Orientation::EastWest: return "EW";
        case Orientation::Vertical: return "UD";
        case Orientation::Unknown: return "orientation unknown";
    }
    return "?";
}

Format formatOf(const ConversionInput& input, std::optional<Format> format) {
    const std::optional<Format> found = format ? format : detectFormat(input->bytesAt(0, detectionBytes));
    if (!found) {
        throw ConversionError(input->name(), std::string("not in a format the converter knows (") +
                                                 std::string(formatNames()) + "); force one with --format NAME");
    }
    return *found;
}

}  // namespace

std::vector<std::vector<Trace>> readInputs(const std::vector<ConversionInput>& inputs, std::optional<Format> format) {
    std::vector<std::vector<Trace>> traces;
    traces.reserve(inputs.size());
    for (const ConversionInput& input : inputs) {
        traces.push_back(readFormat(formatOf(input, format), input));
        if (traces.back().empty()) throw ConversionError(input->name(), "holds no channel");
        // Thousands of inputs must not hold thousands of handles: the few
        // whose samples are wanted are opened again.
        input->release();
    }
    return traces;
}

std::string convertRecording(const std::vector<ConversionInput>& inputs, const ConversionRequest& request) {
    const std::array<Channel, 3> components =
        chooseComponents(gatherChannels(readInputs(inputs, request.format)), request.selection);
    const CommonSpan span = commonSpan(components);
    return waveformText(cutWindow(components, span, request.window));
}

std::string describeRecording(const std::vector<ConversionInput>& inputs, const ConversionRequest& request) {
    const std::vector<std::vector<Trace>> traces = readInputs(inputs, request.format);
    std::string text;
    for (std::size_t f = 0; f < inputs.size(); ++f) {
        const std::optional<Format> found =
            request.format ? request.format : detectFormat(inputs[f]->bytesAt(0, detectionBytes));
        text += "FILE " + std::to_string(f + 1) + ": " + inputs[f]->name() + " (" +
                std::string(found ? formatName(*found) : "?") + ")\n";
        for (const Channel& channel : gatherChannels({traces[f]})) {
            const Trace& t = channel.first();
            text += "  " + channel.id() + "  " + std::string(orientationName(t.orientation)) + "  " + t.rateText + "  " +
                    (t.hasStart ? formatUtc(t.startNs) : std::string("no start time")) + "  " +
                    std::to_string(channel.sampleCount()) + " samples  " + t.unit;
            if (channel.segments.size() > 1) text += "  " + std::to_string(channel.segments.size()) + " segments (gaps or overlaps)";
            text += "\n";
        }
    }
    try {
        const std::array<Channel, 3> components = chooseComponents(gatherChannels(traces), request.selection);
        text += "components: NS " + components[0].id() + ", EW " + components[1].id() + ", UD " + components[2].id() + "\n";
        const CommonSpan span = commonSpan(components);
        text += "common span: " + span.describe() + "\n";
    } catch (const ConversionError& e) {
        text += std::string("not decided: ") + e.what() + "\n";
    }
    return text;
}

std::string checkRecording(const std::vector<ConversionInput>& inputs, std::optional<Format> format) {
    // A piece at a time, so that checking a year-long recording needs no
    // more memory than a window.
    constexpr std::int64_t piece = std::int64_t{1} << 20;
    std::vector<double> samples;
    std::string text;
    for (std::size_t f = 0; f < inputs.size(); ++f) {
        const Format found = formatOf(inputs[f], format);
        std::int64_t total = 0;
        if (found == Format::Mseed) {
            // Record by record in the file's order, so that the damaged
            // record named is the first one.
            total = checkMseed(inputs[f]).samples;
        } else {
            const std::vector<Trace> traces = readFormat(found, inputs[f]);
            if (traces.empty()) throw ConversionError(inputs[f]->name(), "holds no channel");
            for (const Trace& trace : traces) {
                for (std::int64_t first = 0; first < trace.sampleCount; first += piece) {
                    const std::int64_t count = std::min(piece, trace.sampleCount - first);
                    samples.resize(static_cast<std::size_t>(count));
                    trace.source->read(first, count, samples.data());
                }
                total += trace.sampleCount;
            }
        }
        inputs[f]->release();
        text += "FILE " + std::to_string(f + 1) + ": " + inputs[f]->name() + ": every record decodes, " +
                std::to_string(total) + (total == 1 ? " sample" : " samples") + "\n";
    }
    return text;
}

}  // namespace aratio::convert
