// Arbitrary bytes as a SESAME ASCII (saf) file.
//
// Properties checked:
//   - the bytes are read or refused with a ConversionError naming the file in
//     printable text, when the traces are made or when their samples are
//     read; nothing else escapes;
//   - ranges of samples at the start, in the middle and at the end, each
//     read alone, are the same as the whole read;
//   - a file that is read gives three Traces of the same positive finite
//     interval, unit, start and station, each with the same number of
//     finite samples (at least one, and no more rows than lines);
//   - the orientation follows the channel id: V or Z vertical, N north, E
//     east (unless a NORTH_ROT turns them, which their note names), anything
//     else unknown; no two channels share an id or a known orientation;
//   - the last row ends in LF: after the file's last character that is not
//     a blank or a line end comes an LF.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ReaderFuzz.h"
#include "WindowFuzz.h"
#include "convert/readers/SafReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace aratio;
    using convert::Orientation;
    const auto read = fuzz::readingEverySample(
        [](std::string_view f, std::span<const unsigned char> b) { return convert::readSaf(f, b); });
    const auto traces = fuzz::readOrRefuse(read, "survey.saf", data, size);
    if (traces.empty()) return 0;
    FUZZ_CHECK(traces.size() == 3, "%zu traces", traces.size());
    const std::size_t lines = static_cast<std::size_t>(std::count(data, data + size, '\n')) + 1;
    for (const convert::Trace& t : traces) {
        fuzz::checkTrace(t, "survey.saf");
        fuzz::checkRanges(t, size);
        const convert::Trace& first = traces[0];
        FUZZ_CHECK(t.allSamples().size() == first.allSamples().size() && !t.allSamples().empty() && t.allSamples().size() < lines,
                   "%zu and %zu samples from %zu lines", t.allSamples().size(), first.allSamples().size(), lines);
        FUZZ_CHECK(t.interval == first.interval && t.unit == first.unit && t.hasStart == first.hasStart &&
                       t.startNs == first.startNs && t.station == first.station,
                   "the channels differ in their shared metadata");
        const Orientation expected = t.channel == "V" || t.channel == "Z" ? Orientation::Vertical
                                     : t.channel == "N"                   ? Orientation::NorthSouth
                                     : t.channel == "E"                   ? Orientation::EastWest
                                                                          : Orientation::Unknown;
        const bool rotated = (expected == Orientation::NorthSouth || expected == Orientation::EastWest) &&
                             t.orientation == Orientation::Unknown &&
                             t.orientationNote.find(", but NORTH_ROT ") != std::string::npos;
        FUZZ_CHECK(t.orientation == expected || rotated, "channel '%s' oriented %d", t.channel.c_str(),
                   static_cast<int>(t.orientation));
        for (const convert::Trace& other : traces) {
            if (&other == &t) continue;
            FUZZ_CHECK(other.channel != t.channel, "two channels '%s'", t.channel.c_str());
            FUZZ_CHECK(other.orientation == Orientation::Unknown || other.orientation != t.orientation,
                       "channels '%s' and '%s' both oriented %d", other.channel.c_str(), t.channel.c_str(),
                       static_cast<int>(t.orientation));
        }
    }
    const std::uint8_t* last = data + size;
    while (last != data && (last[-1] == ' ' || last[-1] == '\t' || last[-1] == '\r' || last[-1] == '\n')) --last;
    FUZZ_CHECK(std::find(last, data + size, '\n') != data + size, "the last row read has no line end");
    return 0;
}
