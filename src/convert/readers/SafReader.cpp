#include "convert/readers/SafReader.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <string>

#include "convert/readers/CivilTime.h"
#include "convert/readers/TextScan.h"

namespace aratio::convert {

namespace {

constexpr std::string_view signature = "SESAME ASCII data format (saf) v. 1";
constexpr std::size_t channels = 3;
// The most bytes the header's keys and values may hold: a SESAME header is a
// few hundred bytes, and a file of any other kind must not be gathered into
// memory as one.
constexpr std::size_t longestHeader = std::size_t{1} << 16;

// CHn_ID: V (or Z) vertical, N north, E east; anything else is left for an
// explicit mapping.
Orientation orientationOf(std::string_view id) {
    if (id == "V" || id == "Z") return Orientation::Vertical;
    if (id == "N") return Orientation::NorthSouth;
    if (id == "E") return Orientation::EastWest;
    return Orientation::Unknown;
}

// START_TIME: "YYYY MM DD hh mm ss.sss", UTC.
std::optional<std::int64_t> startTime(std::string_view value) {
    std::string_view rest = value;
    std::array<int, 5> fields{};
    for (int& field : fields) {
        const auto token = nextToken(rest);
        const auto number = token ? parseInteger(*token) : std::nullopt;
        if (!number || *number < 0 || *number > 9999) return std::nullopt;
        field = static_cast<int>(*number);
    }
    const auto seconds = nextToken(rest);
    const auto secondNs = seconds ? decimalSecondsToNs(*seconds) : std::nullopt;
    if (!secondNs || nextToken(rest)) return std::nullopt;
    return toEpochNs({fields[0], fields[1], fields[2], fields[3], fields[4], *secondNs});
}

// The direction a CHn_ID names, for messages.
std::string_view directionOf(Orientation orientation) {
    switch (orientation) {
        case Orientation::Vertical: return "the vertical";
        case Orientation::NorthSouth: return "north-south";
        case Orientation::EastWest: return "east-west";
        case Orientation::Unknown: break;
    }
    return "an unknown direction";
}

// The three values of a data row, in CH0 CH1 CH2 order.  Throws naming the
// line for a row of another shape or a value that is not a number.
std::array<double, channels> rowValues(const std::string& file, std::string_view line, std::int64_t lineNumber) {
    std::array<double, channels> values{};
    for (std::size_t c = 0; c < channels; ++c) {
        const auto token = nextToken(line);
        if (!token) {
            throw ConversionError(file, "line " + std::to_string(lineNumber) + " has " + std::to_string(c) + " values, not 3");
        }
        const auto value = parseDecimal(*token);
        if (!value) {
            throw ConversionError(file, "line " + std::to_string(lineNumber) + ": " + quotedContent(*token) +
                                            " is not a number");
        }
        values[c] = *value;
    }
    if (nextToken(line)) {
        throw ConversionError(file, "line " + std::to_string(lineNumber) + " has more than 3 values");
    }
    return values;
}

}  // namespace

// The file is read twice, as a stream each time: the scan checks the header
// and every row and counts the rows against NDAT, keeping nothing of the
// samples; a read of a range walks the rows again from the nearest resume
// point.
std::vector<Trace> readSaf(const std::shared_ptr<const InputFile>& input) {
    const std::string& name = input->name();
    LineStream lines(*input);
    const auto first = lines.next();
    if (!first || !first->starts_with(signature)) {
        throw ConversionError(name, "the first line does not start with '" + std::string(signature) + "'");
    }

    // KEY = value lines up to the one starting with ####; # starts a
    // comment line; blank lines are skipped.
    std::map<std::string, std::string, std::less<>> keys;
    std::size_t headerBytes = 0;
    bool headerEnded = false;
    while (const auto line = lines.next()) {
        if (line->starts_with("####")) {
            headerEnded = true;
            break;
        }
        const std::string_view text = trimBlanks(*line);
        if (text.empty() || text.front() == '#') continue;
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            throw ConversionError(name, "line " + std::to_string(lines.lineNumber()) + ": " + quotedContent(text) +
                                            " is not a KEY = value line");
        }
        headerBytes += text.size();
        if (headerBytes > longestHeader) {
            throw ConversionError(name, "line " + std::to_string(lines.lineNumber()) + ": the header's KEY = value lines hold more than " +
                                            std::to_string(longestHeader) +
                                            " bytes before the #### line: not a SESAME ASCII file, or a damaged one");
        }
        const std::string key(trimBlanks(text.substr(0, equals)));
        if (!keys.emplace(key, std::string(trimBlanks(text.substr(equals + 1)))).second) {
            throw ConversionError(name, "line " + std::to_string(lines.lineNumber()) + ": the key " + quotedContent(key) +
                                            " is given twice");
        }
    }
    if (!headerEnded) throw ConversionError(name, "no line starting with #### ends the header");

    const auto required = [&](std::string_view key) -> const std::string& {
        const auto found = keys.find(key);
        if (found == keys.end() || found->second.empty()) {
            throw ConversionError(name, "the header has no " + std::string(key));
        }
        return found->second;
    };
    const auto optional = [&](std::string_view key) -> std::optional<std::string> {
        const auto found = keys.find(key);
        if (found == keys.end() || found->second.empty()) return std::nullopt;
        return found->second;
    };

    const std::string& freqText = required("SAMP_FREQ");
    const auto frequency = parseDecimal(freqText);
    if (!frequency || !(*frequency > 0.0) || !std::isfinite(1.0 / *frequency)) {
        throw ConversionError(name, "SAMP_FREQ " + quotedContent(freqText) + " is not a sampling frequency");
    }
    const std::string& ndatText = required("NDAT");
    const auto ndat = parseInteger(ndatText);
    if (!ndat || *ndat < 1) throw ConversionError(name, "NDAT " + quotedContent(ndatText) + " is not a number of rows");

    std::vector<Trace> traces(channels);
    const auto station = optional("STA_CODE");
    const auto start = optional("START_TIME");
    std::int64_t startNs = 0;
    if (start) {
        const auto parsed = startTime(*start);
        if (!parsed) {
            throw ConversionError(name, "START_TIME " + quotedContent(*start) + " is not a time YYYY MM DD hh mm ss.sss");
        }
        startNs = *parsed;
    }
    // NORTH_ROT turns the horizontals from north and east by its angle
    // (clockwise, degrees): N and E then name the columns, not the
    // directions, and only the user can say how they are to be taken.
    std::string rotation;
    if (const auto northRot = optional("NORTH_ROT")) {
        const auto angle = parseDecimal(*northRot);
        if (!angle) throw ConversionError(name, "NORTH_ROT " + quotedContent(*northRot) + " is not an angle in degrees");
        if (std::fmod(*angle, 360.0) != 0.0) rotation = *northRot;
    }
    // Without UNITS the values are taken as the digitiser's counts.
    const std::string unit = optional("UNITS").value_or("counts");
    for (std::size_t c = 0; c < channels; ++c) {
        Trace& trace = traces[c];
        trace.file = name;
        trace.station = station.value_or("");
        const std::string idKey = "CH" + std::to_string(c) + "_ID";
        trace.channel = required(idKey);
        trace.orientation = orientationOf(trace.channel);
        if (trace.orientation == Orientation::Unknown) trace.orientationNote = idKey + " " + trace.channel;
        // Two columns of one direction: one of them is mislabelled, and
        // nothing in the file says which.
        for (std::size_t d = 0; d < c; ++d) {
            const std::string otherKey = "CH" + std::to_string(d) + "_ID";
            if (traces[d].channel == trace.channel) {
                throw ConversionError(name, otherKey + " and " + idKey + " are both " + quotedContent(trace.channel) +
                                                ": two columns cannot be one channel; each of CH0_ID, CH1_ID and "
                                                "CH2_ID names a different one of V, N and E");
            }
            if (trace.orientation != Orientation::Unknown && traces[d].orientation == trace.orientation) {
                throw ConversionError(name, otherKey + " " + traces[d].channel + " and " + idKey + " " + trace.channel +
                                                " both name " + std::string(directionOf(trace.orientation)) +
                                                ": each of CH0_ID, CH1_ID and CH2_ID names a different one of V, N and E");
            }
        }
        trace.interval = 1.0 / *frequency;
        trace.rateText = freqText + " Hz";
        trace.hasStart = start.has_value();
        trace.startNs = startNs;
        trace.unit = unit;
    }
    if (!rotation.empty()) {
        for (Trace& trace : traces) {
            if (trace.orientation == Orientation::NorthSouth || trace.orientation == Orientation::EastWest) {
                trace.orientation = Orientation::Unknown;
                trace.orientationNote = "CH" + std::to_string(&trace - traces.data()) + "_ID " + trace.channel +
                                        ", but NORTH_ROT " + rotation + " turns the horizontals " + rotation +
                                        " degrees from north and east";
            }
        }
    }

    // NDAT rows of three numbers in CH0 CH1 CH2 order; blank lines between
    // and after them are skipped.
    auto points = std::make_shared<ResumePoints>();
    points->start(lines.nextOffset(), lines.lineNumber());
    std::int64_t rows = 0;
    std::int64_t lastRowLine = 0;
    bool lastRowEnded = true;
    for (;;) {
        const std::int64_t offset = lines.nextOffset();
        const auto line = lines.next();
        if (!line) break;
        if (trimBlanks(*line).empty()) continue;
        points->atLine(offset, lines.lineNumber() - 1, rows);
        ++rows;
        if (rows > *ndat) {
            throw ConversionError(name, "more than NDAT " + std::to_string(*ndat) + " rows (line " +
                                            std::to_string(lines.lineNumber()) + ")");
        }
        rowValues(name, *line, lines.lineNumber());
        lastRowLine = lines.lineNumber();
        lastRowEnded = lines.lineEnded();
    }
    if (rows != *ndat) {
        throw ConversionError(name, "NDAT is " + std::to_string(*ndat) + " but the file has " + std::to_string(rows) +
                                        " rows");
    }
    // The values are written in as many digits as each needs, so only the
    // line end tells a whole last row from one cut inside its last value.
    if (!lastRowEnded) {
        throw ConversionError(name, "line " + std::to_string(lastRowLine) +
                                        ", the last row, has no line end: the file is cut short, perhaps inside its "
                                        "last value");
    }
    for (std::size_t c = 0; c < channels; ++c) {
        traces[c].sampleCount = rows;
        // One column's values of a range of rows; blank lines are skipped as
        // the scan skipped them.
        traces[c].source = std::make_shared<TextRangeSource>(
            input, points, [name, c](std::string_view line, std::int64_t lineNumber, std::vector<double>& values) {
                if (!trimBlanks(line).empty()) values.push_back(rowValues(name, line, lineNumber)[c]);
            });
    }
    return traces;
}

std::vector<Trace> readSaf(std::string_view file, std::span<const unsigned char> bytes) {
    return readSaf(InputFile::inMemory(std::string(file), std::vector<unsigned char>(bytes.begin(), bytes.end())));
}

}  // namespace aratio::convert
