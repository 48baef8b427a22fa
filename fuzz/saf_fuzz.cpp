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
//     east, anything else unknown.

#include <algorithm>
#include <cstdint>
#include <span>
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
        FUZZ_CHECK(t.orientation == expected, "channel '%s' oriented %d", t.channel.c_str(),
                   static_cast<int>(t.orientation));
    }
    return 0;
}
