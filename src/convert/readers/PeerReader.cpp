#include "convert/readers/PeerReader.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "convert/readers/TextScan.h"

namespace aratio::convert {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The last comma field of the second line: an azimuth in degrees from north
// (360, 000 or 0 north; 090 or 90 east) or UP, DWN or V for the vertical.
// Any other azimuth is a rotated horizontal, left for an explicit mapping.
void orient(Trace& trace, std::string_view component) {
    const std::string word = upper(component);
    if (word == "UP" || word == "DWN" || word == "V") {
        trace.orientation = Orientation::Vertical;
        return;
    }
    const auto azimuth = parseInteger(word);
    const bool digitsOnly = !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
    if (digitsOnly && azimuth && (*azimuth == 0 || *azimuth == 360)) {
        trace.orientation = Orientation::NorthSouth;
    } else if (digitsOnly && azimuth && *azimuth == 90) {
        trace.orientation = Orientation::EastWest;
    } else if (digitsOnly) {
        trace.orientationNote = "azimuth " + std::string(component);
    } else {
        trace.orientationNote = "component " + quotedContent(component);
    }
}

// The unit from the units line ("... IN UNITS OF G", "... UNITS OF CM/SEC"),
// else from the kind of series the title or units line names (PEER writes
// acceleration in g, velocity in cm/s, displacement in cm), else from the
// extension (.AT2, .VT2, .DT2).
std::optional<std::string> unitOf(std::string_view title, std::string_view unitsLine, std::string_view file) {
    const std::string units = upper(unitsLine);
    const std::string_view marker = "UNITS OF";
    const std::size_t at = units.find(marker);
    if (at != std::string::npos) {
        std::string_view rest = std::string_view(units).substr(at + marker.size());
        const auto word = nextToken(rest);
        if (word == "G") return "g";
        if (word == "CM/S" || word == "CM/SEC" || word == "CM/S.") return "cm/s";
        if (word == "CM") return "cm";
        if (word == "CM/S/S" || word == "CM/SEC/SEC" || word == "CM/S2" || word == "CM/S**2") return "cm/s/s";
    }
    const std::string header = upper(title) + " " + units;
    if (header.find("ACCELERATION") != std::string::npos) return "g";
    if (header.find("VELOCITY") != std::string::npos) return "cm/s";
    if (header.find("DISPLACEMENT") != std::string::npos) return "cm";
    const std::string name = upper(file);
    if (name.ends_with(".AT2")) return "g";
    if (name.ends_with(".VT2")) return "cm/s";
    if (name.ends_with(".DT2")) return "cm";
    return std::nullopt;
}

struct Sampling {
    std::int64_t npts = 0;
    double dt = 0.0;
    std::string dtText;
};

// "NPTS=   3000, DT=   .0200 SEC", or the older "3000 .0200 NPTS, DT".
std::optional<Sampling> samplingOf(std::string_view line) {
    const std::string text = upper(line);
    std::string_view nptsText;
    std::string_view dtText;
    const std::size_t nptsAt = text.find("NPTS=");
    if (nptsAt != std::string::npos) {
        const std::size_t dtAt = text.find("DT=");
        if (dtAt == std::string::npos) return std::nullopt;
        std::string_view afterNpts = std::string_view(line).substr(nptsAt + 5);
        const std::size_t comma = afterNpts.find(',');
        nptsText = trimBlanks(afterNpts.substr(0, comma));
        std::string_view afterDt = std::string_view(line).substr(dtAt + 3);
        const auto dtToken = nextToken(afterDt);
        if (!dtToken) return std::nullopt;
        dtText = *dtToken;
        if (!dtText.empty() && dtText.back() == ',') dtText.remove_suffix(1);
    } else {
        std::string_view rest = line;
        const auto first = nextToken(rest);
        const auto second = nextToken(rest);
        if (!first || !second || upper(rest).find("NPTS") == std::string::npos) return std::nullopt;
        nptsText = *first;
        dtText = *second;
    }
    const auto npts = parseInteger(nptsText);
    const auto dt = parseDecimal(dtText);
    if (!npts || *npts < 1 || !dt || !(*dt > 0.0)) return std::nullopt;
    return Sampling{*npts, *dt, std::string(dtText)};
}

// The values of one data line in turn: emit(value, width, opensLine, text)
// with the columns the value's field takes (the value and the blanks before
// it) and whether it is the line's first.  Throws for a token that is not a
// number.
template <typename Emit>
void forEachValue(const std::string& file, std::string_view line, std::int64_t lineNumber, Emit&& emit) {
    std::size_t fieldStart = 0;
    bool opensLine = true;
    std::string_view rest = line;
    while (const auto token = nextToken(rest)) {
        const auto value = parseDecimal(*token);
        if (!value) {
            throw ConversionError(file, "line " + std::to_string(lineNumber) + ": " + quotedContent(*token) +
                                            " is not a number");
        }
        const auto fieldEnd = static_cast<std::size_t>(token->data() + token->size() - line.data());
        emit(*value, fieldEnd - fieldStart, opensLine, *token);
        fieldStart = fieldEnd;
        opensLine = false;
    }
}

// The field a value was read from, kept for the check of the file's last.
struct Field {
    std::size_t width = 0;
    bool opensLine = false;
    std::int64_t line = 0;
    std::string text;
};

}  // namespace

// The file is read twice, as a stream each time: the scan checks the header
// and every value and counts them against NPTS, keeping nothing of the
// samples; a read of a range walks the values again from the nearest resume
// point.
std::vector<Trace> readPeer(const std::shared_ptr<const InputFile>& input) {
    const std::string& name = input->name();
    LineStream lines(*input);
    std::array<std::string, 4> header;
    for (std::size_t k = 0; k < header.size(); ++k) {
        const auto line = lines.next();
        if (!line) throw ConversionError(name, "the header ends after " + std::to_string(k) + " of its 4 lines");
        header[k] = std::string(*line);
    }

    Trace trace;
    trace.file = name;
    // "event, date, station, component"
    const std::string_view second = header[1];
    const std::size_t lastComma = second.rfind(',');
    if (lastComma == std::string_view::npos) {
        throw ConversionError(name, "the second line " + quotedContent(second) + " has no comma before the component");
    }
    const std::string_view component = trimBlanks(second.substr(lastComma + 1));
    if (component.empty()) throw ConversionError(name, "the second line ends without a component");
    trace.channel = std::string(component);
    orient(trace, component);
    const std::string_view beforeComponent = second.substr(0, lastComma);
    const std::size_t stationComma = beforeComponent.rfind(',');
    if (stationComma != std::string_view::npos) {
        trace.station = std::string(trimBlanks(beforeComponent.substr(stationComma + 1)));
    }

    const auto unit = unitOf(header[0], header[2], name);
    if (!unit) {
        throw ConversionError(name, "the units line " + quotedContent(header[2]) + " names no unit (G, CM/S or CM)");
    }
    trace.unit = *unit;

    const auto sampling = samplingOf(header[3]);
    if (!sampling) {
        throw ConversionError(name, "the fourth line " + quotedContent(header[3]) +
                                        " gives no NPTS and DT (NPTS=   3000, DT=   .0200 SEC)");
    }
    trace.interval = sampling->dt;
    trace.rateText = "DT " + sampling->dtText + " s";

    ResumePoints points;
    points.start(lines.nextOffset(), lines.lineNumber());
    std::int64_t counted = 0;
    FieldWidths widths;
    Field last;
    for (;;) {
        const std::int64_t offset = lines.nextOffset();
        const auto line = lines.next();
        if (!line) break;
        points.atLine(offset, lines.lineNumber() - 1, counted);
        forEachValue(name, *line, lines.lineNumber(), [&](double, std::size_t width, bool opensLine, std::string_view text) {
            if (counted == sampling->npts) {
                throw ConversionError(name, "more than NPTS " + std::to_string(sampling->npts) + " values (line " +
                                                std::to_string(lines.lineNumber()) + ")");
            }
            if (counted > 0) widths.add(last.width, last.opensLine);
            last.width = width;
            last.opensLine = opensLine;
            last.line = lines.lineNumber();
            last.text.assign(text);
            ++counted;
        });
    }
    if (counted != sampling->npts) {
        throw ConversionError(name, "NPTS is " + std::to_string(sampling->npts) + " but the file has " +
                                        std::to_string(counted) + " values");
    }
    // PEER's writers give every value a field of one width (5E15.7), so a
    // file cut inside its last value leaves that field narrower than the
    // others, and the value perhaps a power of ten off (1.2E-03 cut to
    // 1.2E-0).
    if (const auto width = widths.shared(last.opensLine); width && last.width < *width) {
        throw ConversionError(name, "line " + std::to_string(last.line) + ": the last value " + quotedContent(last.text) +
                                        " takes " + std::to_string(last.width) + " columns where the others take " +
                                        std::to_string(*width) + ": the file is cut inside its last value");
    }

    trace.sampleCount = counted;
    trace.source = std::make_shared<TextRangeSource>(
        input, std::make_shared<const ResumePoints>(std::move(points)),
        [name](std::string_view line, std::int64_t lineNumber, std::vector<double>& values) {
            forEachValue(name, line, lineNumber,
                         [&](double value, std::size_t, bool, std::string_view) { values.push_back(value); });
        });
    std::vector<Trace> traces;
    traces.push_back(std::move(trace));
    return traces;
}

std::vector<Trace> readPeer(std::string_view file, std::span<const unsigned char> bytes) {
    return readPeer(InputFile::inMemory(std::string(file), std::vector<unsigned char>(bytes.begin(), bytes.end())));
}

}  // namespace aratio::convert
