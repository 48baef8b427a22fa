// miniSEED bytes through libmseed and the reader, then the rest of a
// conversion with the default choices: every input either converts or is
// refused with a ConversionError; nothing else may happen (no crash, no
// other exception, no sanitizer finding).  The segments and a check of every
// record must agree: the segments decode whole exactly when every record
// passes the check, and then hold the samples the check counted.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "FuzzCheck.h"
#include "convert/ChannelSelection.h"
#include "convert/InputFile.h"
#include "convert/WaveformText.h"
#include "convert/Window.h"
#include "convert/readers/MseedReader.h"

using namespace aratio::convert;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::shared_ptr<const InputFile> input =
        InputFile::inMemory("fuzz.mseed", std::vector<unsigned char>(data, data + size));
    std::vector<Trace> traces;
    try {
        traces = readMseed(input);
    } catch (const ConversionError& e) {
        FUZZ_CHECK(e.file() == "fuzz.mseed", "refusal names %s", e.file().c_str());
        return 0;
    }
    FUZZ_CHECK(!traces.empty(), "an accepted file holds a trace");

    bool checked = true;
    MseedCheck check;
    try {
        check = checkMseed(input);
    } catch (const ConversionError& e) {
        FUZZ_CHECK(e.file() == "fuzz.mseed", "the check's refusal names %s", e.file().c_str());
        checked = false;
    }
    std::int64_t total = 0;
    bool decoded = true;
    for (const Trace& t : traces) {
        FUZZ_CHECK(t.sampleCount > 0, "segment of %s without samples", t.channel.c_str());
        FUZZ_CHECK(t.interval > 0.0, "interval %g", t.interval);
        FUZZ_CHECK(t.hasStart, "miniSEED has start times");
        total += t.sampleCount;
        try {
            FUZZ_CHECK(static_cast<std::int64_t>(t.allSamples().size()) == t.sampleCount, "a whole segment read");
        } catch (const ConversionError& e) {
            FUZZ_CHECK(e.file() == "fuzz.mseed", "a read's refusal names %s", e.file().c_str());
            decoded = false;
        }
    }
    FUZZ_CHECK(decoded == checked, "the segments %s, the check %s", decoded ? "decode" : "do not decode",
               checked ? "passes" : "refuses");
    if (checked) {
        FUZZ_CHECK(check.samples == total, "the check decoded %lld samples, the segments hold %lld",
                   static_cast<long long>(check.samples), static_cast<long long>(total));
    }
    try {
        const std::vector<Channel> channels = gatherChannels({traces});
        const std::array<Channel, 3> components = chooseComponents(channels, {});
        const CommonSpan span = commonSpan(components);
        FUZZ_CHECK(span.samples >= 1, "span of %lld samples", static_cast<long long>(span.samples));
        const Waveform waveform = cutWindow(components, span, {});
        FUZZ_CHECK(waveform.values[0].size() >= 2 && waveform.values[0].size() <= 32768, "window of %zu",
                   waveform.values[0].size());
        const std::string text = waveformText(waveform);
        std::size_t lines = 0;
        for (const char c : text) lines += c == '\n' ? 1 : 0;
        FUZZ_CHECK(lines == waveform.values[0].size() + 1, "%zu lines for %zu rows", lines, waveform.values[0].size());
    } catch (const ConversionError&) {
    }
    return 0;
}
