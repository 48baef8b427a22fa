// Arbitrary bytes as a SAC file.
//
// Properties checked:
//   - the bytes are read or refused with a ConversionError naming the file in
//     printable text, when the traces are made or when their samples are
//     read; nothing else escapes;
//   - ranges of samples at the start, in the middle and at the end, each
//     read alone, are the same as the whole read;
//   - a file that is read gives one Trace with a positive finite interval,
//     finite samples and a note exactly when the orientation is unknown;
//   - its size is the header, npts samples of 4 bytes, and for version 7 the
//     176-byte footer, with npts and the version as the header words read in
//     the byte order in which the version is 6 or 7;
//   - the samples are the file's float32 words, bit for bit as doubles;
//   - the interval reads back as the header's float32 delta.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "ReaderFuzz.h"
#include "WindowFuzz.h"
#include "convert/readers/SacReader.h"

namespace {

std::uint32_t word(const std::uint8_t* p, bool bigEndian) {
    return bigEndian ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]
                     : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace aratio;
    const auto read = fuzz::readingEverySample(
        [](std::string_view f, std::span<const unsigned char> b) { return convert::readSac(f, b); });
    const auto traces = fuzz::readOrRefuse(read, "rec.sac", data, size);
    if (traces.empty()) return 0;
    FUZZ_CHECK(traces.size() == 1, "%zu traces", traces.size());
    const convert::Trace& t = traces[0];
    fuzz::checkTrace(t, "rec.sac");
    fuzz::checkRanges(t, size);

    FUZZ_CHECK(size >= 632, "a file of %zu bytes read", size);
    const std::int32_t little = std::bit_cast<std::int32_t>(word(data + 76 * 4, false));
    const bool bigEndian = little != 6 && little != 7;
    const auto version = std::bit_cast<std::int32_t>(word(data + 76 * 4, bigEndian));
    FUZZ_CHECK(version == 6 || version == 7, "version %d read", version);
    const auto npts = std::bit_cast<std::int32_t>(word(data + 79 * 4, bigEndian));
    FUZZ_CHECK(npts >= 0 && t.allSamples().size() == static_cast<std::size_t>(npts), "%zu samples for npts %d",
               t.allSamples().size(), npts);
    FUZZ_CHECK(size == 632 + 4 * t.allSamples().size() + (version == 7 ? 176 : 0), "%zu bytes for %zu samples, version %d",
               size, t.allSamples().size(), version);
    for (std::size_t i = 0; i < t.allSamples().size(); ++i) {
        const double stored = std::bit_cast<float>(word(data + 632 + 4 * i, bigEndian));
        FUZZ_CHECK(std::memcmp(&stored, &t.allSamples()[i], sizeof stored) == 0, "sample %zu: %a read as %a", i, stored,
                   t.allSamples()[i]);
    }
    const float delta = std::bit_cast<float>(word(data, bigEndian));
    FUZZ_CHECK(static_cast<float>(t.interval) == delta, "interval %a for delta %a", t.interval,
               static_cast<double>(delta));
    return 0;
}
