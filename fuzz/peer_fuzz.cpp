// Arbitrary bytes as a PEER NGA file, under a name whose extension varies
// with the input's length (.AT2, .VT2, .DT2 and another).
//
// Properties checked:
//   - the bytes are read or refused with a ConversionError naming the file in
//     printable text, when the traces are made or when their samples are
//     read; nothing else escapes;
//   - ranges of samples at the start, in the middle and at the end, each
//     read alone, are the same as the whole read;
//   - a file that is read gives one Trace without a start, with a positive
//     finite interval, a unit, a note exactly when the orientation is
//     unknown, and at least one finite sample, each taking at least two
//     bytes of the data after the four header lines (a digit and a
//     separator, but for the last).

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "ReaderFuzz.h"
#include "WindowFuzz.h"
#include "convert/readers/PeerReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace aratio;
    static constexpr std::string_view names[] = {"rec.AT2", "rec.VT2", "rec.DT2", "rec.txt"};
    const std::string_view file = names[size % std::size(names)];
    const auto read = fuzz::readingEverySample(
        [](std::string_view f, std::span<const unsigned char> b) { return convert::readPeer(f, b); });
    const auto traces = fuzz::readOrRefuse(read, file, data, size);
    if (traces.empty()) return 0;
    FUZZ_CHECK(traces.size() == 1, "%zu traces", traces.size());
    const convert::Trace& t = traces[0];
    fuzz::checkTrace(t, file);
    fuzz::checkRanges(t, size);
    FUZZ_CHECK(!t.hasStart, "a start from a PEER file");
    FUZZ_CHECK(!t.allSamples().empty(), "no samples");
    const std::uint8_t* body = data;
    for (int line = 0; line < 4; ++line) {
        body = std::find(body, data + size, '\n');
        FUZZ_CHECK(body != data + size, "read with fewer than 4 header lines ended");
        ++body;
    }
    const auto bodySize = static_cast<std::size_t>(data + size - body);
    FUZZ_CHECK(2 * t.allSamples().size() <= bodySize + 1, "%zu samples from %zu bytes", t.allSamples().size(), bodySize);
    return 0;
}
