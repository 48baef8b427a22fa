#include "convert/readers/SacReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The rate whose interval a float32 delta is, where it is the float32 of
// 1/r for exactly one whole number of hertz r: 0.016666668f -> 60.  SAC
// stores 1/60 s as 0.016666668, which no short decimal gives; miniSEED and
// the text formats give 1/60 for the same rate.
std::optional<double> wholeRateOf(float delta) {
    const double rate = std::nearbyint(1.0 / static_cast<double>(delta));
    // Above 2^24 neighbouring rates share a float32 interval.
    if (!(rate >= 2.0) || rate > 16777216.0) return std::nullopt;
    const auto gives = [delta](double r) { return static_cast<float>(1.0 / r) == delta; };
    if (!gives(rate) || gives(rate - 1.0) || gives(rate + 1.0)) return std::nullopt;
    return rate;
}

struct SacInterval {
    double seconds = 0.0;
    std::string text;  // for messages
};

// The interval a positive finite float32 delta stands for, so that one rate
// gives one double in every format:
//   - the float32 of 1/r for a whole rate r: 1/r, as miniSEED's 1/samprate
//     (0.0099999998f -> 0.01, 0.016666668f -> 0.016666666666666666);
//   - a whole number of seconds: that number (10.0f -> 10);
//   - otherwise the shortest decimal that reads back as the float32, which
//     is the decimal the writer stored (0.3f -> 0.3).
// The text is the delta as that shortest decimal, with the rate where the
// interval is not that decimal: "delta 0.016666668 s (60 Hz)".
SacInterval intervalOf(float delta) {
    const std::string decimal = shortestFixed(delta);
    SacInterval interval;
    // The fixed notation of a positive finite float always parses.
    interval.seconds = *parseDecimal(decimal);
    interval.text = "delta " + decimal + " s";
    if (const auto rate = wholeRateOf(delta)) {
        const double exact = 1.0 / *rate;
        if (exact != interval.seconds) {
            interval.seconds = exact;
            interval.text += " (" + std::to_string(static_cast<std::int64_t>(*rate)) + " Hz)";
        }
    } else if (delta >= 1.0f && std::trunc(delta) == delta) {
        interval.seconds = static_cast<double>(delta);
    }
    return interval;
}

// Samples [first, first + count) by positioned reads of just their bytes, a
// piece at a time, so that neither the file nor a buffer of the range's
// size is held.  A piece of 16 KiB is one read in few and stays below the
// size the allocator maps afresh for each request, so the pieces of the three
// components reuse the same pages instead of faulting in new ones.
class SacSamples final : public SampleSource {
public:
    SacSamples(std::shared_ptr<const InputFile> input, bool bigEndian)
        : input_(std::move(input)), bigEndian_(bigEndian) {}

    void read(std::int64_t first, std::int64_t count, double* into) const override {
        constexpr std::int64_t piece = std::int64_t{1} << 12;  // samples a read
        std::vector<unsigned char> bytes(4 * static_cast<std::size_t>(std::min(count, piece)));
        for (std::int64_t done = 0; done < count;) {
            const std::int64_t n = std::min(piece, count - done);
            const std::span<unsigned char> into4(bytes.data(), 4 * static_cast<std::size_t>(n));
            const std::int64_t at = static_cast<std::int64_t>(headerBytes) + 4 * (first + done);
            if (input_->readAt(at, into4) != into4.size()) {
                throw ConversionError(input_->name(), "became shorter while it was being converted");
            }
            const Words words(into4, bigEndian_);
            for (std::int64_t i = 0; i < n; ++i) {
                const float value = words.floatAt(4 * static_cast<std::size_t>(i));
                if (!std::isfinite(value)) {
                    throw ConversionError(input_->name(), "sample " + std::to_string(first + done + i + 1) +
                                                              " is not a number (" + formatFloat(value) + ")");
                }
                into[done + i] = value;
            }
            done += n;
        }
    }

private:
    std::shared_ptr<const InputFile> input_;
    bool bigEndian_;
};

}  // namespace

std::vector<Trace> readSac(const std::shared_ptr<const InputFile>& input) {
    const std::string& name = input->name();
    const std::int64_t size = input->size();
    if (size < static_cast<std::int64_t>(headerBytes)) {
        throw ConversionError(name, "file of " + std::to_string(size) + " bytes is shorter than the 632-byte SAC header");
    }
    const std::vector<unsigned char> header = input->bytesAt(0, headerBytes);
    if (header.size() != headerBytes) throw ConversionError(name, "became shorter while it was being converted");
    // The header version must read 6 or 7; the byte order in which it does
    // is the file's.
    const std::size_t nvhdrOffset = (70 + intNvhdr) * 4;
    const std::int32_t little = intInOrder(header, nvhdrOffset, false);
    const std::int32_t big = intInOrder(header, nvhdrOffset, true);
    const auto known = [](std::int32_t v) { return v == 6 || v == 7; };
    if (!known(little) && !known(big)) {
        throw ConversionError(name, "unknown byte order: the header version reads " + std::to_string(little) +
                                        " little-endian and " + std::to_string(big) + " big-endian, not 6 or 7");
    }
    const bool bigEndian = !known(little);
    const std::int32_t version = bigEndian ? big : little;
    const Words words(header, bigEndian);

    const std::int32_t iftype = words.headerInt(intIftype);
    if (iftype != iftypeTime) {
        throw ConversionError(name, "iftype " + std::to_string(iftype) + " is not an evenly spaced time series (1)");
    }
    // A logical word is false only at 0: writers store true as 1 or -1, and
    // the undefined -12345 leaves a time series evenly spaced.
    const std::int32_t leven = words.headerInt(intLeven);
    if (leven == 0) {
        throw ConversionError(name, "leven " + std::to_string(leven) + ": the samples are not evenly spaced");
    }
    const std::int32_t npts = words.headerInt(intNpts);
    if (npts < 0) throw ConversionError(name, "npts " + std::to_string(npts) + " is negative");
    const std::int64_t expected = static_cast<std::int64_t>(headerBytes) + 4 * std::int64_t{npts} +
                                  (version == 7 ? static_cast<std::int64_t>(version7FooterBytes) : 0);
    if (size != expected) {
        throw ConversionError(name, "file of " + std::to_string(size) + " bytes, but a version " +
                                        std::to_string(version) + " header with npts " + std::to_string(npts) +
                                        " makes " + std::to_string(expected));
    }
    const float delta = words.headerFloat(wordDelta);
    if (delta == undefinedFloat || !std::isfinite(delta) || !(delta > 0.0f)) {
        throw ConversionError(name, "delta " + formatFloat(delta) + " is not a sample interval");
    }

    Trace trace;
    trace.file = name;
    trace.network = textField(header, charKnetwk);
    trace.station = textField(header, charKstnm);
    trace.location = textField(header, charKhole);
    trace.channel = textField(header, charKcmpnm);
    orient(trace, words.headerFloat(wordCmpaz), words.headerFloat(wordCmpinc));

    const SacInterval interval = intervalOf(delta);
    trace.interval = interval.seconds;
    trace.rateText = interval.text;
    setStart(trace, words);
    trace.unit = unitOf(words.headerInt(intIdep));

    trace.sampleCount = npts;
    trace.source = std::make_shared<SacSamples>(input, bigEndian);
    std::vector<Trace> traces;
    traces.push_back(std::move(trace));
    return traces;
}

std::vector<Trace> readSac(std::string_view file, std::span<const unsigned char> bytes) {
    return readSac(InputFile::inMemory(std::string(file), std::vector<unsigned char>(bytes.begin(), bytes.end())));
}

}  // namespace aratio::convert
