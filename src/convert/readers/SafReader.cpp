#include "convert/readers/SafReader.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "convert/readers/CivilTime.h"
#include "convert/readers/TextScan.h"

namespace aratio::convert {

namespace {

constexpr std::string_view signature = "SESAME ASCII data format (saf) v. 1";
constexpr std::size_t channels = 3;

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

}  // namespace

std::vector<Trace> readSaf(std::string_view file, std::span<const unsigned char> bytes) {
    const std::string name(file);
    LineScanner lines(bytes);
    const auto first = lines.next();
    if (!first || !first->starts_with(signature)) {
        throw ConversionError(name, "the first line does not start with '" + std::string(signature) + "'");
    }

    // KEY = value lines up to the one starting with ####; # starts a
    // comment line; blank lines are skipped.
    std::map<std::string, std::string, std::less<>> keys;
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
        trace.interval = 1.0 / *frequency;
        trace.rateText = freqText + " Hz";
        trace.hasStart = start.has_value();
        trace.startNs = startNs;
        trace.unit = unit;
    }

    // NDAT rows of three numbers in CH0 CH1 CH2 order; blank lines between
    // and after them are skipped.
    std::int64_t rows = 0;
    std::vector<std::vector<double>> samples(traces.size());
    while (const auto line = lines.next()) {
        std::string_view rest = *line;
        if (trimBlanks(rest).empty()) continue;
        ++rows;
        if (rows > *ndat) {
            throw ConversionError(name, "more than NDAT " + std::to_string(*ndat) + " rows (line " +
                                            std::to_string(lines.lineNumber()) + ")");
        }
        for (std::size_t c = 0; c < channels; ++c) {
            const auto token = nextToken(rest);
            if (!token) {
                throw ConversionError(name, "line " + std::to_string(lines.lineNumber()) + " has " +
                                                std::to_string(c) + " values, not 3");
            }
            const auto value = parseDecimal(*token);
            if (!value) {
                throw ConversionError(name, "line " + std::to_string(lines.lineNumber()) + ": " + quotedContent(*token) +
                                                " is not a number");
            }
            samples[c].push_back(*value);
        }
        if (nextToken(rest)) {
            throw ConversionError(name, "line " + std::to_string(lines.lineNumber()) + " has more than 3 values");
        }
    }
    if (rows != *ndat) {
        throw ConversionError(name, "NDAT is " + std::to_string(*ndat) + " but the file has " + std::to_string(rows) +
                                        " rows");
    }
    for (std::size_t c = 0; c < traces.size(); ++c) traces[c].setSamples(std::move(samples[c]));
    return traces;
}

}  // namespace aratio::convert
