#include "convert/readers/KnetReader.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "convert/readers/CivilTime.h"
#include "convert/readers/TextScan.h"

namespace aratio::convert {

namespace {

// The 17 header lines, in their order: the key in columns 1-18, the value
// from column 19.
constexpr std::size_t keyColumns = 18;
constexpr std::array<std::string_view, 17> headerKeys = {
    "Origin Time",      "Lat.",           "Long.",           "Depth. (km)",       "Mag.",          "Station Code",
    "Station Lat.",     "Station Long.",  "Station Height(m)", "Record Time",       "Sampling Freq(Hz)",
    "Duration Time(s)", "Dir.",           "Scale Factor",    "Max. Acc. (gal)",   "Last Correction", "Memo."};
constexpr std::size_t keyStationCode = 5;
constexpr std::size_t keyRecordTime = 9;
constexpr std::size_t keySamplingFreq = 10;
constexpr std::size_t keyDir = 12;
constexpr std::size_t keyScaleFactor = 13;

// Record Time is Japan Standard Time, nine hours ahead of UTC all year.
constexpr std::int64_t japanOffsetNs = std::int64_t{9} * 3600 * 1'000'000'000;

// A component as Dir. or the extension names it: the orientation and, for
// KiK-net, the sensor (1 borehole, 2 surface; 0 for K-NET).
struct Component {
    Orientation orientation = Orientation::Unknown;
    int sensor = 0;
};

// Dir.: K-NET N-S, E-W, U-D; KiK-net 1, 2, 3 (borehole NS, EW, UD) and 4, 5,
// 6 (surface NS, EW, UD).
std::optional<Component> componentOfDir(std::string_view dir) {
    if (dir == "N-S") return Component{Orientation::NorthSouth, 0};
    if (dir == "E-W") return Component{Orientation::EastWest, 0};
    if (dir == "U-D") return Component{Orientation::Vertical, 0};
    if (dir.size() == 1 && dir[0] >= '1' && dir[0] <= '6') {
        static constexpr Orientation order[] = {Orientation::NorthSouth, Orientation::EastWest, Orientation::Vertical};
        const int n = dir[0] - '1';
        return Component{order[n % 3], n / 3 + 1};
    }
    return std::nullopt;
}

// The extension, upper case: NS, EW, UD (K-NET) or the same followed by 1 or
// 2 (KiK-net); anything else decides nothing.
std::string extensionOf(std::string_view file) {
    const std::size_t dot = file.rfind('.');
    const std::size_t slash = file.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) return {};
    std::string extension(file.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return extension;
}

std::optional<Component> componentOfExtension(std::string_view extension) {
    if (extension.size() != 2 && extension.size() != 3) return std::nullopt;
    Component component;
    const std::string_view letters = extension.substr(0, 2);
    if (letters == "NS") {
        component.orientation = Orientation::NorthSouth;
    } else if (letters == "EW") {
        component.orientation = Orientation::EastWest;
    } else if (letters == "UD") {
        component.orientation = Orientation::Vertical;
    } else {
        return std::nullopt;
    }
    if (extension.size() == 3) {
        if (extension[2] != '1' && extension[2] != '2') return std::nullopt;
        component.sensor = extension[2] - '0';
    }
    return component;
}

// The channel name a component has in NIED's file names.
std::string channelOf(const Component& component) {
    std::string name = component.orientation == Orientation::NorthSouth ? "NS"
                       : component.orientation == Orientation::EastWest ? "EW"
                                                                         : "UD";
    if (component.sensor != 0) name += static_cast<char>('0' + component.sensor);
    return name;
}

std::optional<int> number(std::string_view digits) {
    const auto value = parseInteger(digits);
    if (!value || *value < 0 || *value > 9999 || digits.empty() || digits.front() == '-' || digits.front() == '+') {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

// "YYYY/MM/DD hh:mm:ss" in Japan time, as UTC nanoseconds.
std::optional<std::int64_t> recordTime(std::string_view value) {
    std::string_view rest = value;
    const auto date = nextToken(rest);
    const auto time = nextToken(rest);
    if (!date || !time || nextToken(rest) || date->size() != 10 || time->size() != 8 || (*date)[4] != '/' ||
        (*date)[7] != '/' || (*time)[2] != ':' || (*time)[5] != ':') {
        return std::nullopt;
    }
    const auto year = number(date->substr(0, 4));
    const auto month = number(date->substr(5, 2));
    const auto day = number(date->substr(8, 2));
    const auto hour = number(time->substr(0, 2));
    const auto minute = number(time->substr(3, 2));
    const auto second = number(time->substr(6, 2));
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    const auto local = toEpochNs({*year, *month, *day, *hour, *minute, std::int64_t{*second} * 1'000'000'000});
    if (!local) return std::nullopt;
    return *local - japanOffsetNs;
}

// The counts are right-aligned in fields of 8 columns, so a count of 8
// characters (-8388608, the negative full scale of a 24-bit digitiser) meets
// its neighbour without a blank: a sign after a digit starts the next count.
std::size_t countLength(std::string_view token) {
    for (std::size_t i = 1; i < token.size(); ++i) {
        if ((token[i] == '-' || token[i] == '+') && token[i - 1] >= '0' && token[i - 1] <= '9') return i;
    }
    return token.size();
}

}  // namespace

// Values: each count is scaled as (count × numerator) / denominator, two
// double operations in that order (the product of a count and a numerator of
// NIED's files is an exact integer in a double, so only the division
// rounds).  Then the mean of the whole record, the sum of the scaled values
// in file order divided by their number, is subtracted from each.
std::vector<Trace> readKnet(std::string_view file, std::span<const unsigned char> bytes) {
    const std::string name(file);
    LineScanner lines(bytes);
    std::array<std::string_view, headerKeys.size()> values;
    for (std::size_t k = 0; k < headerKeys.size(); ++k) {
        const auto line = lines.next();
        if (!line) {
            throw ConversionError(name, "the header ends after " + std::to_string(k) + " of its 17 lines");
        }
        const std::string_view key = trimBlanks(line->substr(0, keyColumns));
        if (key != headerKeys[k]) {
            throw ConversionError(name, "header line " + std::to_string(k + 1) + " has the key " + quotedContent(key) +
                                            " where " + quotedContent(headerKeys[k]) + " belongs");
        }
        values[k] = line->size() > keyColumns ? trimBlanks(line->substr(keyColumns)) : std::string_view{};
    }

    Trace trace;
    trace.file = name;
    trace.station = std::string(values[keyStationCode]);

    const auto start = recordTime(values[keyRecordTime]);
    if (!start) {
        throw ConversionError(name, "Record Time " + quotedContent(values[keyRecordTime]) +
                                        " is not a time YYYY/MM/DD hh:mm:ss");
    }
    trace.hasStart = true;
    trace.startNs = *start;

    const std::string_view freqText = values[keySamplingFreq];
    const std::string_view hz = "Hz";
    const auto frequency = freqText.ends_with(hz) ? parseDecimal(freqText.substr(0, freqText.size() - hz.size()))
                                                  : std::nullopt;
    if (!frequency || !(*frequency > 0.0) || !std::isfinite(1.0 / *frequency)) {
        throw ConversionError(name, "Sampling Freq(Hz) " + quotedContent(freqText) + " is not a frequency such as 100Hz");
    }
    trace.interval = 1.0 / *frequency;
    trace.rateText = std::string(freqText);

    // The component: Dir. decides; a NIED extension, where the file keeps
    // one, must say the same.
    const std::string_view dir = values[keyDir];
    const auto fromDir = componentOfDir(dir);
    if (!fromDir) {
        throw ConversionError(name, "Dir. " + quotedContent(dir) + " is none of N-S, E-W, U-D and 1 to 6");
    }
    const std::string extension = extensionOf(file);
    const auto fromExtension = componentOfExtension(extension);
    if (fromExtension && (fromExtension->orientation != fromDir->orientation ||
                          (fromExtension->sensor != 0 && fromDir->sensor != 0 &&
                           fromExtension->sensor != fromDir->sensor))) {
        throw ConversionError(name, "Dir. " + quotedContent(dir) + " and the extension ." + extension +
                                        " name different components");
    }
    trace.orientation = fromDir->orientation;
    trace.channel = fromExtension ? extension : channelOf(*fromDir);

    // "7845(gal)/8223790"
    const std::string_view scale = values[keyScaleFactor];
    const std::string_view gal = "(gal)/";
    const std::size_t galAt = scale.find(gal);
    const auto numerator = galAt == std::string_view::npos ? std::nullopt : parseDecimal(scale.substr(0, galAt));
    const auto denominator =
        galAt == std::string_view::npos ? std::nullopt : parseDecimal(scale.substr(galAt + gal.size()));
    if (!numerator || !denominator || *denominator == 0.0) {
        throw ConversionError(name, "Scale Factor " + quotedContent(scale) + " is not a factor such as 7845(gal)/8223790");
    }
    trace.unit = "gal";

    std::vector<double> samples;
    while (const auto line = lines.next()) {
        std::string_view rest = *line;
        while (const auto token = nextToken(rest)) {
            std::string_view counts = *token;
            while (!counts.empty()) {
                const std::size_t end = countLength(counts);
                const auto count = parseInteger(counts.substr(0, end));
                if (!count) {
                    throw ConversionError(name, "line " + std::to_string(lines.lineNumber()) + ": " +
                                                    quotedContent(*token) + " is not an integer count");
                }
                samples.push_back(static_cast<double>(*count) * *numerator / *denominator);
                counts.remove_prefix(end);
            }
        }
    }
    if (samples.empty()) throw ConversionError(name, "no counts after the 17 header lines");
    double sum = 0.0;
    for (const double value : samples) sum += value;
    const double mean = sum / static_cast<double>(samples.size());
    if (!std::isfinite(mean)) throw ConversionError(name, "the scaled values are too large for their mean");
    for (double& value : samples) value -= mean;
    trace.setSamples(std::move(samples));

    std::vector<Trace> traces;
    traces.push_back(std::move(trace));
    return traces;
}

}  // namespace aratio::convert
