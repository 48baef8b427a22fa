// Arbitrary bytes as a K-NET/KiK-net file, under a name whose extension
// varies with the input's length (NIED's extensions and none).
//
// Properties checked:
//   - the bytes are read or refused with a ConversionError naming the file in
//     printable text, when the traces are made or when their samples are
//     read; nothing else escapes;
//   - ranges of samples at the start, in the middle and at the end, each
//     read alone, are the same as the whole read;
//   - a file that is read gives one Trace in gal with a start, a known
//     orientation, a positive finite interval and at least one finite
//     sample; where the name has NIED's extension, it is the channel.

#include <cstdint>
#include <span>
#include <string_view>

#include "ReaderFuzz.h"
#include "WindowFuzz.h"
#include "convert/readers/KnetReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace aratio;
    static constexpr std::string_view names[] = {"a.NS", "a.EW", "a.UD", "a.NS1", "a.EW2", "a.UD1", "a.txt", "a"};
    const std::string_view file = names[size % std::size(names)];
    const auto read = fuzz::readingEverySample(
        [](std::string_view f, std::span<const unsigned char> b) { return convert::readKnet(f, b); });
    const auto traces = fuzz::readOrRefuse(read, file, data, size);
    if (traces.empty()) return 0;
    FUZZ_CHECK(traces.size() == 1, "%zu traces", traces.size());
    const convert::Trace& t = traces[0];
    fuzz::checkTrace(t, file);
    fuzz::checkRanges(t, size);
    FUZZ_CHECK(t.unit == "gal" && t.hasStart, "unit '%s', start %d", t.unit.c_str(), t.hasStart);
    FUZZ_CHECK(t.orientation != convert::Orientation::Unknown, "orientation unknown");
    FUZZ_CHECK(!t.allSamples().empty(), "no samples");
    const std::size_t dot = file.find('.');
    if (dot != std::string_view::npos && file.substr(dot + 1) != "txt") {
        FUZZ_CHECK(t.channel == file.substr(dot + 1), "channel '%s' of %.*s", t.channel.c_str(),
                   static_cast<int>(file.size()), file.data());
    }
    return 0;
}
