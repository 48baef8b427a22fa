#include "convert/Conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

#include "convert/UtcTime.h"
#include "convert/WaveformText.h"
#include "convert/readers/MseedReader.h"

namespace aratio::convert {

namespace {

constexpr std::array<std::string_view, 3> componentNames = {"NS", "EW", "UD"};

std::string orientationName(const Trace& trace) {
    switch (trace.orientation) {
        case Orientation::NorthSouth: return "NS";
        case Orientation::EastWest: return "EW";
        case Orientation::Vertical: return "UD";
        case Orientation::Unknown: break;
    }
    return "orientation unknown" + (trace.orientationNote.empty() ? std::string() : " (" + trace.orientationNote + ")");
}

std::string named(std::size_t k, const Channel& channel) {
    return std::string(componentNames[k]) + " " + channel.id() + " (" + channel.first().file + ")";
}

Format formatOf(const ConversionInput& input, std::optional<Format> format) {
    const std::optional<Format> found = format ? format : detectFormat(input->bytesAt(0, detectionBytes));
    if (!found) {
        throw ConversionError(input->name(), std::string("not in a format the converter knows (") +
                                                 std::string(formatNames()) + "); force one with --format NAME");
    }
    return *found;
}

std::string counted(std::int64_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// The fewest decimals that read back as the double, never an exponent: an
// interval as the waveform file's dt= will carry it (0.01, or
// 0.016666666666666666 for 60 Hz, which is no noise but the very double
// aratio compares).
std::string shortestFixed(double value) {
    char text[400];
    return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr);
}

// The rate of an interval: its reciprocal to twelve significant digits, more
// than any format states and fewer than the last bits a division leaves, so
// that 100 Hz reads 100 however its interval was derived.
std::string rateOf(double interval) {
    if (!(interval > 0.0) || !std::isfinite(1.0 / interval)) return "rate unknown";
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, 1.0 / interval, std::chars_format::general, 12);
    double rate = 0.0;
    std::from_chars(text, written.ptr, rate);
    return shortestFixed(rate) + " Hz";
}

std::string spanText(const CommonSpan& span) {
    const std::string extent =
        span.hasStart ? formatUtc(span.startNs) + " to " + formatUtc(span.timeOf(span.samples - 1))
                      : "0 s to " + formatSeconds(static_cast<double>(span.samples - 1) * span.interval) + " s";
    return extent + " (" + counted(span.samples, "sample") + " at " + shortestFixed(span.interval) + " s)";
}

bool inCounts(std::string_view unit) {
    std::string lower(unit);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower == "counts" || lower == "count";
}

// Every input's traces, and the format each was read in.
std::vector<std::vector<Trace>> readEach(const std::vector<ConversionInput>& inputs, std::optional<Format> format,
                                         std::vector<Format>& formats) {
    std::vector<std::vector<Trace>> traces;
    traces.reserve(inputs.size());
    for (const ConversionInput& input : inputs) {
        const Format found = formatOf(input, format);
        formats.push_back(found);
        traces.push_back(readFormat(found, input));
        if (traces.back().empty()) throw ConversionError(input->name(), "holds no channel");
        // Thousands of inputs must not hold thousands of handles: the few
        // whose samples are wanted are opened again.
        input->release();
    }
    return traces;
}

// The three components, with everything their metadata can refuse refused:
// the choice, a mix of places or sensors, --scale on what is not counts.
// Nothing here decodes a sample, so that a refusal of thousands of inputs
// costs their headers.
std::array<Channel, 3> chooseAndCheck(std::vector<std::vector<Trace>> traces, const ConversionRequest& request) {
    std::array<Channel, 3> components = chooseComponents(gatherChannels(std::move(traces)), request.selection);
    if (request.scale) {
        // A sensitivity turns counts into a unit; applied to values already
        // in one (K-NET's gal, PEER's g) it would give a unit of nothing.
        for (std::size_t k = 0; k < 3; ++k) {
            const Trace& t = components[k].first();
            if (!inCounts(t.unit)) {
                throw ConversionError(t.file, "--scale divides counts by a sensitivity in counts per unit, but " +
                                                  named(k, components[k]) + " is in " + t.unit +
                                                  " already; leave out --scale and --unit");
            }
        }
    }
    return components;
}

// Each component divided by its sensor's sensitivity: the values are then in
// the unit --unit names, and the header says so.  Applied to the window as
// cut, after --demean: removing a mean and dividing commute but for rounding.
void applyScale(Waveform& waveform, const std::array<Channel, 3>& components, const std::array<double, 3>& scale,
                const std::string& unit) {
    for (std::size_t k = 0; k < 3; ++k) {
        for (double& value : waveform.values[k]) {
            value /= scale[k];
            if (!std::isfinite(value)) {
                throw ConversionError(components[k].first().file,
                                      "dividing " + named(k, components[k]) + " by --scale " + shortestFixed(scale[k]) +
                                          " gives values too large for a double; check the sensitivity");
            }
        }
    }
    waveform.unit = unit;
}

}  // namespace

std::vector<std::vector<Trace>> readInputs(const std::vector<ConversionInput>& inputs, std::optional<Format> format) {
    std::vector<Format> formats;
    return readEach(inputs, format, formats);
}

Waveform convertTracesToWaveform(std::vector<std::vector<Trace>> traces, const ConversionRequest& request) {
    const std::array<Channel, 3> components = chooseAndCheck(std::move(traces), request);
    const CommonSpan span = commonSpan(components);
    // Only the window's samples are decoded, once everything above holds.
    Waveform waveform = cutWindow(components, span, request.window,
                                  request.anyLength ? std::nullopt : std::optional<std::int64_t>(longestWindow));
    if (request.scale) applyScale(waveform, components, *request.scale, request.unit);
    return waveform;
}

Waveform convertWaveform(const std::vector<ConversionInput>& inputs, const ConversionRequest& request) {
    return convertTracesToWaveform(readInputs(inputs, request.format), request);
}

std::string convertTraces(std::vector<std::vector<Trace>> traces, const ConversionRequest& request) {
    return waveformText(convertTracesToWaveform(std::move(traces), request));
}

std::string convertRecording(const std::vector<ConversionInput>& inputs, const ConversionRequest& request) {
    return waveformText(convertWaveform(inputs, request));
}

std::string waveformHeaderLine(const Waveform& waveform) {
    // The text of the recording without its rows is the header line alone.
    Waveform empty;
    empty.station = waveform.station;
    empty.unit = waveform.unit;
    empty.interval = waveform.interval;
    empty.hasStart = waveform.hasStart;
    empty.startNs = waveform.startNs;
    std::string line = waveformText(empty);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

std::string describeTraces(const std::vector<std::string>& headings, const std::vector<std::vector<Trace>>& traces,
                           const ConversionRequest& request) {
    std::string text;
    for (std::size_t f = 0; f < traces.size(); ++f) {
        text += "FILE " + std::to_string(f + 1) + ": " + headings[f] + "\n";
        for (const Channel& channel : gatherChannels({traces[f]})) {
            const Trace& t = channel.first();
            text += "  " + channel.id() + "  " + orientationName(t) + "  " + rateOf(t.interval) +
                    "  dt=" + shortestFixed(t.interval) + "  " +
                    (t.hasStart ? formatUtc(t.startNs) : std::string("no start time")) + "  " +
                    counted(static_cast<std::int64_t>(channel.sampleCount()), "sample") + "  " + t.unit;
            if (channel.segments.size() > 1) {
                text += "  " + counted(static_cast<std::int64_t>(channel.segments.size()), "segment") +
                        " (gaps or overlaps)";
            }
            text += "\n";
        }
    }
    try {
        const std::array<Channel, 3> components = chooseAndCheck(traces, request);
        text += "components: " + named(0, components[0]) + ", " + named(1, components[1]) + ", " +
                named(2, components[2]) + "\n";
        text += "common span: " + spanText(commonSpan(components)) + "\n";
    } catch (const ConversionError& e) {
        text += std::string("not decided: ") + e.what() + "\n";
    }
    return text;
}

CommonSpan recordingSpan(const std::vector<ConversionInput>& inputs, const ConversionRequest& request) {
    return commonSpan(chooseAndCheck(readInputs(inputs, request.format), request));
}

std::string describeRecording(const std::vector<ConversionInput>& inputs, const ConversionRequest& request) {
    std::vector<Format> formats;
    const std::vector<std::vector<Trace>> traces = readEach(inputs, request.format, formats);
    std::vector<std::string> headings;
    for (std::size_t f = 0; f < inputs.size(); ++f) {
        headings.push_back(inputs[f]->name() + " (" + std::string(formatName(formats[f])) + ")");
    }
    return describeTraces(headings, traces, request);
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
