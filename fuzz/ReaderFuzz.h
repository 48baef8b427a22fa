#pragma once
// What the fuzz targets of the converter's readers share: a read of the
// bytes in which a refusal is an expected outcome, and the properties every
// Trace a reader returns must have.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "convert/Trace.h"

namespace aratio::fuzz {

using convert::ConversionError;
using convert::Orientation;
using convert::Trace;

// Reads the bytes with `read`; a refusal gives no traces.  A refusal must
// name the file it was given and say what is wrong in printable ASCII, so
// that no byte of a damaged file reaches the user's terminal raw.  Any other
// exception escapes and is a finding.
template <typename Reader>
std::vector<Trace> readOrRefuse(Reader read, std::string_view file, const std::uint8_t* data, std::size_t size) {
    try {
        return read(file, std::span<const unsigned char>(data, size));
    } catch (const ConversionError& e) {
        FUZZ_CHECK(e.file() == file, "the refusal names '%s', not '%.*s'", e.file().c_str(),
                   static_cast<int>(file.size()), file.data());
        const std::string_view what = e.what();
        FUZZ_CHECK(!what.empty(), "a refusal without a message");
        for (const char c : what) {
            FUZZ_CHECK(c >= 0x20 && c < 0x7F, "the message holds byte 0x%02X: '%s'", static_cast<unsigned char>(c),
                       e.what());
        }
        return {};
    }
}

// Every returned Trace: the file as given, a positive finite interval,
// finite samples, and a note exactly when the orientation is unknown.
inline void checkTrace(const Trace& t, std::string_view file) {
    FUZZ_CHECK(t.file == file, "trace of file '%s'", t.file.c_str());
    FUZZ_CHECK(std::isfinite(t.interval) && t.interval > 0.0, "interval %a", t.interval);
    FUZZ_CHECK(!t.rateText.empty(), "no rate text");
    FUZZ_CHECK(!t.unit.empty(), "no unit");
    FUZZ_CHECK((t.orientation == Orientation::Unknown) == !t.orientationNote.empty(),
               "orientation %d with note '%s'", static_cast<int>(t.orientation), t.orientationNote.c_str());
    const std::vector<double> samples = t.allSamples();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        FUZZ_CHECK(std::isfinite(samples[i]), "sample %zu is %a", i, samples[i]);
    }
}

}  // namespace aratio::fuzz
