#include "convert/readers/KnetReader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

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
constexpr std::size_t keyDuration = 11;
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

// What Scale Factor makes of a count: (count × numerator) / denominator,
// two double operations in that order (the product of a count and a
// numerator of NIED's files is an exact integer in a double, so only the
// division rounds).
struct Scale {
    double numerator = 1.0;
    double denominator = 1.0;
    double of(std::int64_t count) const { return static_cast<double>(count) * numerator / denominator; }
};

// The counts of one data line in turn: emit(count, width, opensLine, text)
// with the columns the count's field takes (the count and the blanks before
// it) and whether it is the line's first.  Throws for a token that is not a
// count.
template <typename Emit>
void forEachCount(const std::string& file, std::string_view line, std::int64_t lineNumber, Emit&& emit) {
    std::size_t fieldStart = 0;
    bool opensLine = true;
    std::string_view rest = line;
    while (const auto token = nextToken(rest)) {
        std::string_view counts = *token;
        while (!counts.empty()) {
            const std::size_t end = countLength(counts);
            const auto count = parseInteger(counts.substr(0, end));
            if (!count) {
                throw ConversionError(file, "line " + std::to_string(lineNumber) + ": " + quotedContent(*token) +
                                                " is not an integer count");
            }
            const auto fieldEnd = static_cast<std::size_t>(counts.data() + end - line.data());
            emit(*count, fieldEnd - fieldStart, opensLine, counts.substr(0, end));
            fieldStart = fieldEnd;
            opensLine = false;
            counts.remove_prefix(end);
        }
    }
}

std::string numberText(double value) {
    std::array<char, 40> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

// The field a count was read from, kept for the check of the file's last.
struct Field {
    std::size_t width = 0;
    bool opensLine = false;
    std::int64_t line = 0;
    std::string text;
};

}  // namespace

// The file is read twice, as a stream each time: the scan checks the header
// and every count and sums the scaled values for the mean of the whole
// record (NIED's advice for the counts' offset), keeping nothing of the
// samples; a read of a range walks the data again from the nearest resume
// point.  The mean is the sum of the scaled values in file order divided by
// their number, subtracted from each.
std::vector<Trace> readKnet(const std::shared_ptr<const InputFile>& input) {
    const std::string& name = input->name();
    LineStream lines(*input);
    std::array<std::string, headerKeys.size()> values;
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
        values[k] = line->size() > keyColumns ? std::string(trimBlanks(line->substr(keyColumns))) : std::string();
    }

    Trace trace;
    trace.file = name;
    trace.station = values[keyStationCode];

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

    // The length of the record, against which the counts are checked: a
    // file cut short must not pass for a short record.
    const std::string_view durationText = values[keyDuration];
    const auto duration = parseDecimal(durationText);
    if (!duration || !(*duration >= 0.0)) {
        throw ConversionError(name, "Duration Time(s) " + quotedContent(durationText) + " is not a duration in seconds");
    }

    // The component: Dir. decides; a NIED extension, where the file keeps
    // one, must say the same.
    const std::string_view dir = values[keyDir];
    const auto fromDir = componentOfDir(dir);
    if (!fromDir) {
        throw ConversionError(name, "Dir. " + quotedContent(dir) + " is none of N-S, E-W, U-D and 1 to 6");
    }
    const std::string extension = extensionOf(name);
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
    const std::string_view scaleText = values[keyScaleFactor];
    const std::string_view gal = "(gal)/";
    const std::size_t galAt = scaleText.find(gal);
    const auto numerator = galAt == std::string_view::npos ? std::nullopt : parseDecimal(scaleText.substr(0, galAt));
    const auto denominator =
        galAt == std::string_view::npos ? std::nullopt : parseDecimal(scaleText.substr(galAt + gal.size()));
    if (!numerator || !denominator || *denominator == 0.0) {
        throw ConversionError(name, "Scale Factor " + quotedContent(scaleText) + " is not a factor such as 7845(gal)/8223790");
    }
    // Either would convert without a word into samples that are wrong
    // everywhere: all zero, or every one of the opposite sign.
    const std::string scaleLine = "header line " + std::to_string(keyScaleFactor + 1) + ": Scale Factor " + quotedContent(scaleText);
    if (*numerator == 0.0) throw ConversionError(name, scaleLine + " is zero, which would make every sample 0");
    if (*numerator < 0.0 || *denominator < 0.0) {
        throw ConversionError(name, scaleLine + " is negative, which would flip the polarity of every sample");
    }
    const Scale scale{*numerator, *denominator};
    trace.unit = "gal";

    ResumePoints points;
    points.start(lines.nextOffset(), lines.lineNumber());
    std::int64_t counted = 0;
    double sum = 0.0;
    FieldWidths widths;
    Field last;
    for (;;) {
        const std::int64_t offset = lines.nextOffset();
        const auto line = lines.next();
        if (!line) break;
        points.atLine(offset, lines.lineNumber() - 1, counted);
        forEachCount(name, *line, lines.lineNumber(), [&](std::int64_t count, std::size_t width, bool opensLine, std::string_view text) {
            if (counted > 0) widths.add(last.width, last.opensLine);
            last.width = width;
            last.opensLine = opensLine;
            last.line = lines.lineNumber();
            last.text.assign(text);
            sum += scale.of(count);
            ++counted;
        });
    }
    if (counted == 0) throw ConversionError(name, "no counts after the 17 header lines");
    const double expected = *duration * *frequency;
    if (std::fabs(static_cast<double>(counted) - expected) > 1.0 + 1e-6) {
        const double whole = std::nearbyint(expected);
        throw ConversionError(name, "Duration Time(s) " + quotedContent(durationText) + " at " + std::string(freqText) +
                                        " makes " + numberText(std::fabs(expected - whole) < 1e-6 ? whole : expected) +
                                        " samples, but the file has " + std::to_string(counted) +
                                        " counts: it is cut short or damaged");
    }
    // Counts are right-aligned in fields of one width, so a file cut inside
    // its last count leaves that field narrower than the others (and the
    // count a fraction of itself).
    if (const auto width = widths.shared(last.opensLine); width && last.width < *width) {
        throw ConversionError(name, "line " + std::to_string(last.line) + ": the last count " + quotedContent(last.text) +
                                        " takes " + std::to_string(last.width) + " columns where the others take " +
                                        std::to_string(*width) + ": the file is cut inside its last count");
    }
    const double mean = sum / static_cast<double>(counted);
    if (!std::isfinite(mean)) throw ConversionError(name, "the scaled values are too large for their mean");

    trace.sampleCount = counted;
    // A range's samples: each count scaled, less the mean of the whole record
    // that the scan found.
    trace.source = std::make_shared<TextRangeSource>(
        input, std::make_shared<const ResumePoints>(std::move(points)),
        [name, scale, mean](std::string_view line, std::int64_t lineNumber, std::vector<double>& samples) {
            forEachCount(name, line, lineNumber, [&](std::int64_t count, std::size_t, bool, std::string_view) {
                samples.push_back(scale.of(count) - mean);
            });
        });
    std::vector<Trace> traces;
    traces.push_back(std::move(trace));
    return traces;
}

std::vector<Trace> readKnet(std::string_view file, std::span<const unsigned char> bytes) {
    return readKnet(InputFile::inMemory(std::string(file), std::vector<unsigned char>(bytes.begin(), bytes.end())));
}

}  // namespace aratio::convert
