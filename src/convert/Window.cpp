#include "convert/Window.h"

#include <charconv>
#include <cmath>

#include "convert/UtcTime.h"

namespace aratio::convert {

namespace {

constexpr std::array<const char*, 3> componentNames = {"NS", "EW", "UD"};

// Offsets within this share of the interval count as whole samples: the
// clocks of the formats keep only micro- or milliseconds.
constexpr double sampleTolerance = 0.01;

std::string shortest(double value) {
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string named(std::size_t k, const Channel& channel) {
    return std::string(componentNames[k]) + " " + channel.id() + " (" + channel.first().file + ")";
}

double nsPerSample(double interval) { return interval * 1e9; }

// The whole number nearest to x when x is within the tolerance of it.
std::optional<std::int64_t> wholeSamples(double x) {
    if (!std::isfinite(x) || std::fabs(x) > 9e15) return std::nullopt;
    const double nearest = std::nearbyint(x);
    if (std::fabs(x - nearest) > sampleTolerance) return std::nullopt;
    return static_cast<std::int64_t>(nearest);
}

std::string whereIs(const CommonSpan& span, std::int64_t k) {
    return span.hasStart ? formatUtc(span.timeOf(k)) : shortest(static_cast<double>(k) * span.interval) + " s";
}

// The segment that holds most of a channel's samples gives its interval: a
// stray record at another rate is a segment of its own, refused only where
// a window takes it.
const Trace& mainSegment(const Channel& channel) {
    const Trace* main = &channel.first();
    for (const Trace& segment : channel.segments) {
        if (segment.sampleCount > main->sampleCount) main = &segment;
    }
    return *main;
}

// Where a segment lies in samples of the span (which need not be its own):
// its first sample, and the place just after its last.
struct Place {
    double begin = 0.0;
    double end = 0.0;
};

Place placeOf(const Trace& segment, const CommonSpan& span) {
    const double step = nsPerSample(span.interval);
    const double begin = span.hasStart ? static_cast<double>(segment.startNs - span.startNs) / step : 0.0;
    return {begin, begin + static_cast<double>(segment.sampleCount) * (segment.interval / span.interval)};
}


// The segment that holds the whole window [first, first + length) of the
// span for one channel, and the window's first sample in it.  Refuses what
// the window would take from anywhere else: a gap, an overlap (two segments
// holding samples of the same times), samples at another rate, or samples
// off the span's grid; each named with the channel and the time where it
// starts inside the window.
struct WindowHome {
    const Trace& segment;
    std::int64_t index;
};

WindowHome segmentOfWindow(const Channel& channel, const CommonSpan& span, std::int64_t first, std::int64_t length) {
    const double step = nsPerSample(span.interval);
    const double windowBegin = static_cast<double>(first);
    const double windowEnd = static_cast<double>(first + length);
    const std::int64_t windowStartNs = span.timeOf(first);
    const auto when = [&span](std::int64_t ns) {
        return span.hasStart ? formatUtc(ns) : shortest(static_cast<double>(ns) * 1e-9) + " s";
    };
    const auto refuse = [&channel](const std::string& what) {
        return ConversionError(channel.first().file, "channel " + channel.id() + " " + what +
                                                         ", inside the window; choose a window clear of it with "
                                                         "--start and --length");
    };

    // The segments with samples inside the window, in time order.
    std::vector<const Trace*> inside;
    for (const Trace& segment : channel.segments) {
        const Place place = placeOf(segment, span);
        if (place.begin < windowEnd - sampleTolerance && place.end > windowBegin + sampleTolerance) {
            inside.push_back(&segment);
        }
    }
    if (inside.empty() || placeOf(*inside[0], span).begin > windowBegin + sampleTolerance) {
        throw refuse("has a gap at " + whereIs(span, first));
    }
    const Trace& home = *inside[0];
    const std::int64_t homeStartNs = span.hasStart ? home.startNs : span.startNs;
    const std::string homeStart = when(std::max(homeStartNs, windowStartNs));
    if (home.interval != span.interval) {
        throw refuse("changes its sample rate to " + home.rateText + " at " + homeStart);
    }
    const double at = windowBegin - placeOf(home, span).begin;
    const auto whole = wholeSamples(at);
    if (!whole) {
        throw refuse("resumes at " + when(homeStartNs) + ", " + shortest(at - std::floor(at)) +
                     " of a sample off the grid of the common span (aligning it would need interpolation)");
    }
    const Trace* next = inside.size() > 1 ? inside[1] : nullptr;
    const std::int64_t available = home.sampleCount - *whole;
    if (available >= length) {
        // The window lies in this segment; another one there holds samples
        // of the same times.
        if (next != nullptr) throw refuse("has an overlap at " + when(std::max(next->startNs, windowStartNs)));
        return {home, *whole};
    }
    // The segment ends inside the window: the next one starting early is an
    // overlap, on time at another rate a change of rate, late a gap.
    const std::int64_t endNs = homeStartNs + std::llround(static_cast<double>(home.sampleCount) * step);
    if (next != nullptr && static_cast<double>(endNs - next->startNs) > sampleTolerance * step) {
        throw refuse("has an overlap at " + when(std::max(next->startNs, windowStartNs)));
    }
    if (next != nullptr && next->interval != span.interval &&
        static_cast<double>(next->startNs - endNs) <= sampleTolerance * step) {
        throw refuse("changes its sample rate to " + next->rateText + " at " + when(next->startNs));
    }
    throw refuse("has a gap at " + when(endNs));
}
}  // namespace

std::int64_t CommonSpan::timeOf(std::int64_t k) const {
    return startNs + std::llround(static_cast<double>(k) * nsPerSample(interval));
}

std::string CommonSpan::describe() const {
    const std::string count = std::to_string(samples) + (samples == 1 ? " sample at " : " samples at ") + shortest(interval) + " s";
    if (!hasStart) return "0 s to " + shortest(static_cast<double>(samples - 1) * interval) + " s (" + count + ")";
    return formatUtc(startNs) + " to " + formatUtc(timeOf(samples - 1)) + " (" + count + ")";
}

CommonSpan commonSpan(const std::array<Channel, 3>& components) {
    CommonSpan span;
    const Trace& reference = mainSegment(components[0]);
    span.interval = reference.interval;
    span.hasStart = reference.hasStart;
    for (std::size_t k = 0; k < 3; ++k) {
        const Trace& main = mainSegment(components[k]);
        if (main.interval != span.interval) {
            throw ConversionError(main.file, "the components have different sample rates: " + named(0, components[0]) +
                                                 " " + reference.rateText + ", " + named(k, components[k]) + " " +
                                                 main.rateText + "; nothing is resampled");
        }
        for (const Trace& segment : components[k].segments) {
            if (segment.hasStart != span.hasStart) {
                throw ConversionError(segment.file, named(k, components[k]) + (segment.hasStart ? " has" : " has no") +
                                                        " start time while " + named(0, components[0]) +
                                                        (span.hasStart ? " has one" : " has none"));
            }
        }
    }
    if (!(span.interval > 0.0) || !std::isfinite(span.interval)) {
        throw ConversionError(components[0].first().file, "the sample interval of " + named(0, components[0]) +
                                                              " is not a positive number");
    }
    const double step = nsPerSample(span.interval);

    // The latest start is the span's first sample; every other component
    // drops the whole samples it has before it.
    std::size_t latest = 0;
    for (std::size_t k = 1; k < 3; ++k) {
        if (components[k].first().startNs > components[latest].first().startNs) latest = k;
    }
    span.startNs = span.hasStart ? components[latest].first().startNs : 0;
    std::int64_t samples = INT64_MAX;
    std::size_t ending = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        const Trace& first = components[k].first();
        if (span.hasStart) {
            const double offset = static_cast<double>(span.startNs - first.startNs) / step;
            if (!wholeSamples(offset)) {
                throw ConversionError(first.file, "the starts of " + named(latest, components[latest]) + " at " +
                                                      formatUtc(span.startNs) + " and " + named(k, components[k]) + " at " +
                                                      formatUtc(first.startNs) + " are " + shortest(offset) +
                                                      " samples apart; aligning them would need interpolation, "
                                                      "which the converter does not do");
            }
        }
        // The channel reaches as far as its latest-ending segment, which
        // need not be its last to start: a record appended for a stretch
        // already recorded ends early.
        double end = -1.0;
        for (const Trace& segment : components[k].segments) {
            end = std::max(end, placeOf(segment, span).end - 1.0);
        }
        const std::int64_t count = static_cast<std::int64_t>(std::floor(end + sampleTolerance)) + 1;
        if (count < samples) ending = k;
        samples = std::min(samples, count);
    }
    if (samples < 1) {
        // The component that ends first, before the one that starts last.
        const Trace& last = components[ending].segments.back();
        const std::int64_t endNs = last.startNs + std::llround(static_cast<double>(last.sampleCount - 1) * step);
        throw ConversionError(components[ending].first().file, "the components do not overlap in time: " +
                                                                   named(ending, components[ending]) + " ends " +
                                                                   formatUtc(endNs) + ", before " +
                                                                   named(latest, components[latest]) + " starts " +
                                                                   formatUtc(span.startNs));
    }
    span.samples = samples;
    return span;
}

Waveform cutWindow(const std::array<Channel, 3>& components, const CommonSpan& span, const WindowRequest& request,
                   std::optional<std::int64_t> longest) {
    const std::string file = components[0].first().file;
    const double step = nsPerSample(span.interval);

    std::int64_t first = 0;
    if (!request.start.empty()) {
        double offset = 0.0;
        if (const auto utc = parseUtc(request.start)) {
            if (!span.hasStart) throw ConversionError(file, "--start " + request.start + " is a time, but the recording has no start time; give seconds from its first sample");
            offset = static_cast<double>(*utc - span.startNs) / step;
        } else {
            double seconds = 0.0;
            const char* begin = request.start.data();
            const char* end = begin + request.start.size();
            const auto result = std::from_chars(begin, end, seconds);
            if (result.ec != std::errc{} || result.ptr != end || !std::isfinite(seconds)) {
                throw ConversionError("", "--start takes a UTC time such as 2017-05-04T05:31:00 or seconds after the "
                                          "first common sample such as 327.68, not '" + request.start + "'");
            }
            offset = seconds / span.interval;
        }
        const auto whole = wholeSamples(offset);
        if (!whole) {
            throw ConversionError(file, "--start " + request.start + " falls between samples (" +
                                            shortest(span.interval) + " s apart); nothing is interpolated");
        }
        first = *whole;
        if (first < 0 || first >= span.samples) {
            throw ConversionError(file, "--start " + request.start + " is outside the common span of the components, " +
                                            span.describe());
        }
    }

    std::int64_t length = span.samples - first;
    if (request.length) {
        length = *request.length;
    } else if (request.duration) {
        const auto whole = wholeSamples(*request.duration / span.interval);
        if (!whole) {
            throw ConversionError(file, "--duration " + shortest(*request.duration) + " is not a whole number of samples (" +
                                            shortest(span.interval) + " s apart)");
        }
        length = *whole;
    }
    if (longest && length > *longest) {
        throw ConversionError(file, "the window holds " + std::to_string(length) + " samples, more than the " +
                                        std::to_string(longestWindow) + " aratio reads; the common span is " +
                                        span.describe() + "; choose a window with --length " +
                                        std::to_string(longestWindow) + " (or --duration) and --start");
    }
    if (length < 2) {
        throw ConversionError(file, "the window holds " + std::to_string(length) + (length == 1 ? " sample" : " samples") +
                                        "; aratio needs at least 2 (see --length, --duration)");
    }
    if (first + length > span.samples) {
        throw ConversionError(file, "the window of " + std::to_string(length) + " samples from " + whereIs(span, first) +
                                        " goes past the end of the common span, " + span.describe());
    }

    Waveform waveform;
    waveform.station = components[0].first().station;
    waveform.unit = components[0].first().unit;
    waveform.interval = span.interval;
    waveform.hasStart = span.hasStart;
    waveform.startNs = span.timeOf(first);
    for (std::size_t k = 0; k < 3; ++k) {
        const Channel& channel = components[k];
        if (channel.first().unit != waveform.unit) {
            throw ConversionError(channel.first().file, "the components are in different units: " + named(0, components[0]) +
                                                            " in " + waveform.unit + ", " + named(k, channel) + " in " +
                                                            channel.first().unit);
        }
        const auto [home, index] = segmentOfWindow(channel, span, first, length);
        // Only the window's samples are decoded.
        std::vector<double>& values = waveform.values[k];
        values = home.readSamples(index, length);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!std::isfinite(values[i])) {
                throw ConversionError(channel.first().file, "channel " + channel.id() + " has a sample that is not a finite number at " +
                                                                whereIs(span, first + static_cast<std::int64_t>(i)));
            }
        }
        if (request.demean) {
            double sum = 0.0;
            for (const double v : values) sum += v;
            const double mean = sum / static_cast<double>(values.size());
            for (double& v : values) v -= mean;
        }
    }
    return waveform;
}

}  // namespace aratio::convert
