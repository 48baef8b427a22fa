#pragma once
// What the fuzz targets of the readers that decode only what is asked for
// share: a refusal when the samples are read counts as a refusal of the
// bytes, and a range read alone is the same range of the whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "convert/Trace.h"

namespace aratio::fuzz {

// `read` with every sample of every trace read once, so that a refusal of a
// sample (a NaN in a SAC file) is a refusal of the file for readOrRefuse.
template <typename Reader>
auto readingEverySample(Reader read) {
    return [read](std::string_view file, std::span<const unsigned char> bytes) {
        std::vector<convert::Trace> traces = read(file, bytes);
        for (const convert::Trace& t : traces) (void)t.allSamples();
        return traces;
    };
}

// Ranges at the start, somewhere in the middle (picked by seed) and at the
// end, each read alone, are bit for bit the same samples as the whole read.
inline void checkRanges(const convert::Trace& t, std::size_t seed) {
    const std::vector<double> all = t.allSamples();
    FUZZ_CHECK(static_cast<std::int64_t>(all.size()) == t.sampleCount, "%zu samples for a count of %lld", all.size(),
               static_cast<long long>(t.sampleCount));
    const std::int64_t n = t.sampleCount;
    if (n == 0) return;
    const std::int64_t length = 1 + static_cast<std::int64_t>(seed / 7 % 300);
    const std::int64_t middle = static_cast<std::int64_t>(seed % static_cast<std::size_t>(n));
    const std::int64_t firsts[] = {0, middle, std::max<std::int64_t>(0, n - length)};
    for (const std::int64_t first : firsts) {
        const std::int64_t count = std::min(length, n - first);
        const std::vector<double> range = t.readSamples(first, count);
        FUZZ_CHECK(std::memcmp(range.data(), all.data() + first, range.size() * sizeof(double)) == 0,
                   "samples [%lld, +%lld) read alone differ from the whole", static_cast<long long>(first),
                   static_cast<long long>(count));
    }
}

}  // namespace aratio::fuzz
