// From traces to the waveform text: every refusal the metadata allows comes
// before a sample is decoded, only the window's samples are decoded, --info
// decodes none, and --scale divides each component by its own sensitivity.

#include "convert/Conversion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "convert/WaveformText.h"

namespace aratio::convert {
namespace {

// Samples i x 10 + k, each read written down, so that a test sees what was
// decoded.
struct Reads {
    std::vector<std::string> ranges;  // "NAME first+count"
};

// The value depends on the index in the whole trace and not in the window, so a read from the
// wrong place would give other numbers: index 20 with offset 1 is 201.
class CountedSource final : public SampleSource {
public:
    CountedSource(std::string name, double offset, std::shared_ptr<Reads> reads)
        : name_(std::move(name)), offset_(offset), reads_(std::move(reads)) {}
    void read(std::int64_t first, std::int64_t count, double* into) const override {
        // A const method may log here because the shared pointer itself is unchanged. The three
        // sources of a Recording share one log, so it also shows the order in which the components
        // were read.
        reads_->ranges.push_back(name_ + " " + std::to_string(first) + "+" + std::to_string(count));
        for (std::int64_t i = 0; i < count; ++i) into[i] = static_cast<double>(first + i) * 10 + offset_;
    }

private:
    std::string name_;
    double offset_;
    std::shared_ptr<Reads> reads_;
};

// Nanoseconds since 1970 for 2017-05-04T05:31:00Z. The factors are long long because the product,
// about 1.49e18, is far beyond 32 bits.
constexpr std::int64_t start = 1493875860LL * 1000000000LL;

Trace trace(const std::shared_ptr<Reads>& reads, const std::string& file, const std::string& code,
            Orientation orientation, double offset) {
    Trace t;
    t.file = file;
    t.network = "UT";
    t.station = "STA";
    t.channel = code;
    t.orientation = orientation;
    t.interval = 0.01;
    t.hasStart = true;
    t.startNs = start;
    t.unit = "counts";
    t.sampleCount = 100;
    // The channel code doubles as the name in the read log. With 100 samples at 0.01 s the last
    // one is 0.99 s after the start, a number the refusals below rely on.
    t.source = std::make_shared<CountedSource>(code, offset, reads);
    return t;
}

struct Recording {
    // Set before the constructor body runs, which hands this one log to the three sources.
    std::shared_ptr<Reads> reads = std::make_shared<Reads>();
    std::vector<std::vector<Trace>> traces;

    Recording() {
        traces = {{trace(reads, "n", "BHN", Orientation::NorthSouth, 1)},
                  {trace(reads, "e", "BHE", Orientation::EastWest, 2)},
                  {trace(reads, "z", "BHZ", Orientation::Vertical, 3)}};
    }
    Trace& operator[](std::size_t f) { return traces[f][0]; }
};

TEST(Conversion, RefusalsComeBeforeAnySampleIsDecoded) {
    struct Case {
        const char* name;
        // A captureless lambda that spoils an otherwise good recording or request; it gets both by
        // reference.
        void (*damage)(Recording&, ConversionRequest&);
        const char* says;
    };
    // Moving EW by 2 s puts its start after the NS end at 0.99 s. A window start of 0.5 s is
    // sample 50, and 60 samples from there would need 110 of the 100.
    for (const Case& c : std::vector<Case>{
             {"two of one orientation", [](Recording& r, ConversionRequest&) { r[2].orientation = Orientation::NorthSouth; },
              "two channels are NS"},
             {"orientation unknown", [](Recording& r, ConversionRequest&) { r[1].orientation = Orientation::Unknown; },
              "is not known"},
             {"two stations", [](Recording& r, ConversionRequest&) { r[1].station = "OTHER"; }, "different stations"},
             {"--scale on gal",
              [](Recording& r, ConversionRequest& q) {
                  r[2].unit = "gal";
                  q.scale = {{1, 1, 1}};
                  q.unit = "m/s/s";
              },
              "--scale divides counts by a sensitivity in counts per unit, but UD UT.STA..BHZ (z) is in gal already"},
             {"no overlap", [](Recording& r, ConversionRequest&) { r[1].startNs += 2'000'000'000; },
              "do not overlap in time: NS UT.STA..BHN (n) ends 2017-05-04T05:31:00.990000Z, before EW UT.STA..BHE (e) starts"},
             {"different rates", [](Recording& r, ConversionRequest&) { r[2].interval = 0.02; }, "different sample rates"},
             {"window past the span", [](Recording&, ConversionRequest& q) {
                  q.window.start = "0.5";
                  q.window.length = 60;
              },
              "goes past the end"},
             {"window of one sample", [](Recording&, ConversionRequest& q) { q.window.length = 1; },
              "the window holds 1 sample; aratio needs at least 2"},
         }) {
        SCOPED_TRACE(c.name);
        // A fresh recording for each case, so that neither the damage nor the read log carries
        // over.
        Recording recording;
        ConversionRequest request;
        c.damage(recording, request);
        try {
            convertTraces(recording.traces, request);
            ADD_FAILURE() << "accepted";
        } catch (const ConversionError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_EQ(recording.reads->ranges, std::vector<std::string>{});
        // --info tells the same without decoding either.
        const std::string info = describeTraces({"n (sac)", "e (sac)", "z (sac)"}, recording.traces, request);
        // describeTraces has to return, not throw, for a recording that cannot be converted, and
        // still list the files down to the last.
        EXPECT_NE(info.find("FILE 3: z (sac)\n"), std::string::npos) << info;
        EXPECT_EQ(recording.reads->ranges, std::vector<std::string>{});
    }
}

TEST(Conversion, OnlyTheWindowIsDecodedAndScaleDividesEachComponentByItsOwnSensitivity) {
    Recording recording;
    ConversionRequest request;
    request.window.start = "0.2";
    request.window.length = 3;
    request.scale = {{2, 4, 8}};
    request.unit = "m/s";
    // Sample 20 is 201, 202 and 203 in the three components; divided by 2, 4 and 8 that is 100.5,
    // 50.5 and 25.375. Powers of two keep the quotients exact, so the text can be compared whole.
    EXPECT_EQ(convertTraces(recording.traces, request),
              "STA 2017-05-04T05:31:00.200000Z dt=0.01 m_s\n"
              "0 100.5 50.5 25.375\n"
              "0.01 105.5 53 26.625\n"
              "0.02 110.5 55.5 27.875\n");
    EXPECT_EQ(recording.reads->ranges, (std::vector<std::string>{"BHN 20+3", "BHE 20+3", "BHZ 20+3"}));
}

TEST(Conversion, InMemoryTheRecordingIsWhatTheTextHoldsAndMayBeLongerThanTheToolReads) {
    Recording recording;
    // The source computes any index, so raising the count is enough to make a longer recording.
    for (std::size_t f = 0; f < 3; ++f) recording[f].sampleCount = 40000;
    ConversionRequest request;
    request.window.start = "0.2";
    request.window.length = 3;
    request.window.demean = true;
    request.scale = {{2, 4, 8}};
    request.unit = "m/s";
    const Waveform w = convertTracesToWaveform(recording.traces, request);
    EXPECT_EQ(waveformHeaderLine(w), "STA 2017-05-04T05:31:00.200000Z dt=0.01 m_s");
    // NS after scaling is 100.5, 105.5, 110.5 with mean 105.5. UD steps by 10/8, hence the 1.25
    // below.
    EXPECT_EQ(w.values[0], (std::vector<double>{-5.0, 0.0, 5.0}));
    EXPECT_EQ(w.values[2], (std::vector<double>{-1.25, 0.0, 1.25}));
    // The waveform keeps the unit as m/s; the m_s form appears when the header line is written.
    // The start has moved by the window's 0.2 s, in nanoseconds.
    EXPECT_EQ((std::tuple{w.station, w.unit, w.interval, w.hasStart, w.startNs}),
              (std::tuple{std::string("STA"), std::string("m/s"), 0.01, true, start + 200000000}));
    EXPECT_EQ(convertTraces(recording.traces, request), waveformText(w));

    // The whole of 40000 samples: refused for the waveform file, read in memory.
    ConversionRequest whole;
    EXPECT_THROW(
        {
            try {
                convertTraces(recording.traces, whole);
            } catch (const ConversionError& e) {
                EXPECT_NE(std::string(e.what()).find("the window holds 40000 samples, more than the 32768"),
                          std::string::npos)
                    << e.what();
                // Rethrown so that EXPECT_THROW sees it; the inner catch is there to check the
                // message first.
                throw;
            }
        },
        ConversionError);
    whole.anyLength = true;
    const Waveform all = convertTracesToWaveform(recording.traces, whole);
    ASSERT_EQ(all.values[1].size(), 40000U);
    EXPECT_EQ(all.values[1][39999], 399992.0);
    // Every other refusal stands: a window past the end of the span.
    whole.window.length = 40001;
    // anyLength lifts the upper limit on the window, not the bounds of the data: 40001 is one more
    // than the traces hold.
    EXPECT_THROW(convertTracesToWaveform(recording.traces, whole), ConversionError);
}

}  // namespace
}  // namespace aratio::convert
