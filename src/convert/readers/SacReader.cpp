#include "convert/readers/SacReader.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "convert/readers/CivilTime.h"
#include "convert/readers/TextScan.h"

namespace aratio::convert {

namespace {

// The header: 70 float words, 40 int words (the last five logical), then the
// character fields.
constexpr std::size_t headerBytes = 632;
// Version 7 appends the double-precision copies of 22 header values (delta,
// b, e, o, a, t0-t9, f, evlo, evla, stlo, stla, sb, sdelta) after the data.
// The float32 header is complete without them, so they are only counted.
constexpr std::size_t version7FooterBytes = 22 * 8;

// Float words.
constexpr int wordDelta = 0;
constexpr int wordB = 5;
constexpr int wordCmpaz = 57;
constexpr int wordCmpinc = 58;
// Int words, counted from the first int word (word 70).
constexpr int intNzyear = 0;
constexpr int intNzjday = 1;
constexpr int intNzhour = 2;
constexpr int intNzmin = 3;
constexpr int intNzsec = 4;
constexpr int intNzmsec = 5;
constexpr int intNvhdr = 6;
constexpr int intNpts = 9;
constexpr int intIftype = 15;
constexpr int intIdep = 16;
constexpr int intLeven = 35;
// Character fields by byte offset.
constexpr std::size_t charKstnm = 440;
constexpr std::size_t charKhole = 464;
constexpr std::size_t charKcmpnm = 600;
constexpr std::size_t charKnetwk = 608;

constexpr float undefinedFloat = -12345.0f;
constexpr std::int32_t undefinedInt = -12345;

constexpr std::int32_t iftypeTime = 1;
constexpr std::int32_t idepDisplacement = 6;
constexpr std::int32_t idepVelocity = 7;
constexpr std::int32_t idepAcceleration = 8;
constexpr std::int32_t idepVolts = 50;

// The 4-byte words of the file in its own byte order.
class Words {
public:
    Words(std::span<const unsigned char> bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

    std::uint32_t raw(std::size_t offset) const {
        const unsigned char* p = bytes_.data() + offset;
        if (bigEndian_) {
            return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
        }
        return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }
    float floatAt(std::size_t offset) const { return std::bit_cast<float>(raw(offset)); }
    float headerFloat(int word) const { return floatAt(static_cast<std::size_t>(word) * 4); }
    std::int32_t headerInt(int word) const {
        return std::bit_cast<std::int32_t>(raw(static_cast<std::size_t>(70 + word) * 4));
    }

private:
    std::span<const unsigned char> bytes_;
    bool bigEndian_;
};

std::int32_t intInOrder(std::span<const unsigned char> bytes, std::size_t offset, bool bigEndian) {
    return std::bit_cast<std::int32_t>(Words(bytes, bigEndian).raw(offset));
}

// An 8-byte character field without its trailing blanks and NULs; the
// undefined value "-12345" reads as empty.
std::string textField(std::span<const unsigned char> bytes, std::size_t offset) {
    std::string_view field(reinterpret_cast<const char*>(bytes.data() + offset), 8);
    const std::size_t nul = field.find('\0');
    if (nul != std::string_view::npos) field = field.substr(0, nul);
    field = trimBlanks(field);
    if (field == "-12345") return {};
    return std::string(field);
}

// The shortest decimal that reads back as the float32 f, in fixed notation:
// 0.0099999998f -> "0.01".  A SAC writer stores a decimal interval or time
// (0.01, 12.5); this is that decimal, which a sample rate of another format
// turns into the same double.
std::string shortestFixed(float f) {
    std::array<char, 64> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), f, std::chars_format::fixed);
    return std::string(text.data(), result.ptr);
}

std::string formatFloat(float f) {
    std::array<char, 64> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), f);
    return std::string(text.data(), result.ptr);
}

std::string unitOf(std::int32_t idep) {
    switch (idep) {
        case idepDisplacement: return "nm";
        case idepVelocity: return "nm/s";
        case idepAcceleration: return "nm/s/s";
        case idepVolts: return "volts";
        default: return "counts";  // unknown or undefined: the values as digitised
    }
}

// The orientation from cmpinc/cmpaz when both are defined, else from the
// last letter of kcmpnm.  Only the exact principal directions count: any
// other azimuth or incidence needs a rotation, which is the user's choice.
void orient(Trace& trace, float cmpaz, float cmpinc) {
    if (cmpaz != undefinedFloat && cmpinc != undefinedFloat) {
        if (cmpinc == 0.0f) {
            trace.orientation = Orientation::Vertical;
        } else if (cmpinc == 90.0f && (cmpaz == 0.0f || cmpaz == 360.0f)) {
            trace.orientation = Orientation::NorthSouth;
        } else if (cmpinc == 90.0f && cmpaz == 90.0f) {
            trace.orientation = Orientation::EastWest;
        } else {
            trace.orientationNote = "cmpaz " + formatFloat(cmpaz) + ", cmpinc " + formatFloat(cmpinc);
        }
        return;
    }
    const char last = trace.channel.empty() ? '\0' : trace.channel.back();
    if (last == 'N' || last == 'n') {
        trace.orientation = Orientation::NorthSouth;
    } else if (last == 'E' || last == 'e') {
        trace.orientation = Orientation::EastWest;
    } else if (last == 'Z' || last == 'z') {
        trace.orientation = Orientation::Vertical;
    } else if (trace.channel.empty()) {
        trace.orientationNote = "cmpaz, cmpinc and kcmpnm undefined";
    } else {
        trace.orientationNote = "kcmpnm " + trace.channel + " without cmpaz and cmpinc";
    }
}

// The reference time nz* plus b, when all of them are defined.
void setStart(Trace& trace, const Words& words) {
    const std::int32_t fields[] = {words.headerInt(intNzyear), words.headerInt(intNzjday), words.headerInt(intNzhour),
                                   words.headerInt(intNzmin),  words.headerInt(intNzsec),  words.headerInt(intNzmsec)};
    const float b = words.headerFloat(wordB);
    for (const std::int32_t field : fields) {
        if (field == undefinedInt) return;
    }
    if (b == undefinedFloat) return;
    std::string error = "reference time out of range:";
    static constexpr const char* names[] = {"nzyear", "nzjday", "nzhour", "nzmin", "nzsec", "nzmsec"};
    for (int k = 0; k < 6; ++k) error += std::string(k == 0 ? " " : ", ") + names[k] + " " + std::to_string(fields[k]);
    const auto date = fromDayOfYear(fields[0], fields[1]);
    if (!date || fields[2] < 0 || fields[3] < 0 || fields[4] < 0 || fields[4] > 60 || fields[5] < 0 ||
        fields[5] > 999) {
        throw ConversionError(trace.file, error);
    }
    CivilTime t = *date;
    t.hour = fields[2];
    t.minute = fields[3];
    t.secondNs = std::int64_t{fields[4]} * 1'000'000'000 + std::int64_t{fields[5]} * 1'000'000;
    const auto reference = toEpochNs(t);
    if (!reference) throw ConversionError(trace.file, error);
    // b as the decimal it was written as, to the nanosecond.
    const auto offset = std::isfinite(b) ? decimalSecondsToNs(shortestFixed(b)) : std::nullopt;
    if (!offset) throw ConversionError(trace.file, "b " + formatFloat(b) + " is not a usable time");
    trace.hasStart = true;
    trace.startNs = *reference + *offset;
}

}  // namespace

std::vector<Trace> readSac(std::string_view file, std::span<const unsigned char> bytes) {
    const std::string name(file);
    if (bytes.size() < headerBytes) {
        throw ConversionError(name, "file of " + std::to_string(bytes.size()) +
                                        " bytes is shorter than the 632-byte SAC header");
    }
    // The header version must read 6 or 7; the byte order in which it does
    // is the file's.
    const std::size_t nvhdrOffset = (70 + intNvhdr) * 4;
    const std::int32_t little = intInOrder(bytes, nvhdrOffset, false);
    const std::int32_t big = intInOrder(bytes, nvhdrOffset, true);
    const auto known = [](std::int32_t v) { return v == 6 || v == 7; };
    if (!known(little) && !known(big)) {
        throw ConversionError(name, "unknown byte order: the header version reads " + std::to_string(little) +
                                        " little-endian and " + std::to_string(big) + " big-endian, not 6 or 7");
    }
    const bool bigEndian = !known(little);
    const std::int32_t version = bigEndian ? big : little;
    const Words words(bytes, bigEndian);

    const std::int32_t iftype = words.headerInt(intIftype);
    if (iftype != iftypeTime) {
        throw ConversionError(name, "iftype " + std::to_string(iftype) + " is not an evenly spaced time series (1)");
    }
    const std::int32_t leven = words.headerInt(intLeven);
    if (leven != 1) {
        throw ConversionError(name, "leven " + std::to_string(leven) + ": the samples are not evenly spaced");
    }
    const std::int32_t npts = words.headerInt(intNpts);
    if (npts < 0) throw ConversionError(name, "npts " + std::to_string(npts) + " is negative");
    const std::size_t count = static_cast<std::size_t>(npts);
    const std::size_t expected = headerBytes + 4 * count + (version == 7 ? version7FooterBytes : 0);
    if (bytes.size() != expected) {
        throw ConversionError(name, "file of " + std::to_string(bytes.size()) + " bytes, but a version " +
                                        std::to_string(version) + " header with npts " + std::to_string(npts) +
                                        " makes " + std::to_string(expected));
    }
    const float delta = words.headerFloat(wordDelta);
    if (delta == undefinedFloat || !std::isfinite(delta) || !(delta > 0.0f)) {
        throw ConversionError(name, "delta " + formatFloat(delta) + " is not a sample interval");
    }

    Trace trace;
    trace.file = name;
    trace.network = textField(bytes, charKnetwk);
    trace.station = textField(bytes, charKstnm);
    trace.location = textField(bytes, charKhole);
    trace.channel = textField(bytes, charKcmpnm);
    orient(trace, words.headerFloat(wordCmpaz), words.headerFloat(wordCmpinc));

    const std::string interval = shortestFixed(delta);
    // The fixed notation of a positive finite float always parses.
    trace.interval = *parseDecimal(interval);
    trace.rateText = "delta " + interval + " s";
    setStart(trace, words);
    trace.unit = unitOf(words.headerInt(intIdep));

    std::vector<double> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float value = words.floatAt(headerBytes + 4 * i);
        if (!std::isfinite(value)) {
            throw ConversionError(name, "sample " + std::to_string(i + 1) + " is not a number (" +
                                            formatFloat(value) + ")");
        }
        samples[i] = value;
    }
    trace.setSamples(std::move(samples));
    std::vector<Trace> traces;
    traces.push_back(std::move(trace));
    return traces;
}

}  // namespace aratio::convert
