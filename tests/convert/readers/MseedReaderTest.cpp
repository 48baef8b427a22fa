// The miniSEED reader on files packed by libmseed in the tests: every
// encoding the field uses, several channels in one file, a gap, and damage.

#include "convert/readers/MseedReader.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "convert/support/RecordingWriters.h"

namespace aratio::convert {
namespace {

using testing::exampleStartNs;
using testing::MseedEncoding;
using testing::mseedFile;
using testing::TestChannel;
using testing::testSamples;

std::vector<Trace> read(const std::string& bytes) {
    return readMseed("rec.mseed", std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

TestChannel channel(const std::string& code, std::size_t count, unsigned seed) {
    TestChannel result;
    result.network = "UT";
    result.station = "STN11";
    result.channel = code;
    result.startNs = exampleStartNs;
    result.samples = testSamples(count, seed);
    return result;
}

TEST(MseedReader, EveryEncodingGivesTheSamplesAndMetadata) {
    struct Case {
        MseedEncoding encoding;
        const char* name;
    };
    for (const Case& c : {Case{MseedEncoding::Steim1, "Steim-1"}, Case{MseedEncoding::Steim2, "Steim-2"},
                          Case{MseedEncoding::Int32, "int32"}, Case{MseedEncoding::Float32, "float32"},
                          Case{MseedEncoding::Float64, "float64"}}) {
        SCOPED_TRACE(c.name);
        TestChannel in = channel("BHZ", 3001, 7);
        in.startNs += 123400000;  // tenths of milliseconds, as the record header holds them
        const std::vector<Trace> traces = read(mseedFile(std::span(&in, 1), c.encoding));
        ASSERT_EQ(traces.size(), 1u);
        const Trace& t = traces[0];
        EXPECT_EQ(t.network, "UT");
        EXPECT_EQ(t.station, "STN11");
        EXPECT_EQ(t.location, "");
        EXPECT_EQ(t.channel, "BHZ");
        EXPECT_EQ(t.orientation, Orientation::Vertical);
        EXPECT_EQ(t.interval, 0.01);
        EXPECT_EQ(t.rateText, "100 Hz");
        EXPECT_TRUE(t.hasStart);
        EXPECT_EQ(t.startNs, in.startNs);
        EXPECT_EQ(t.allSamples(), in.samples);  // whole counts within 2^20: exact in float32 too
    }
}

TEST(MseedReader, ThreeChannelsOfOneFileComeBackOrientedAndInOrder) {
    const std::vector<TestChannel> in = {channel("BHZ", 1000, 1), channel("BHN", 1000, 2), channel("BH1", 1000, 3),
                                         channel("BHE", 1000, 4)};
    const std::vector<Trace> traces = read(mseedFile(in, MseedEncoding::Steim2, 4096));
    ASSERT_EQ(traces.size(), 4u);
    EXPECT_EQ(traces[0].channel, "BH1");
    EXPECT_EQ(traces[0].orientation, Orientation::Unknown);
    EXPECT_NE(traces[0].orientationNote.find("BH1"), std::string::npos);
    EXPECT_EQ(traces[1].channel, "BHE");
    EXPECT_EQ(traces[1].orientation, Orientation::EastWest);
    EXPECT_EQ(traces[1].allSamples(), in[3].samples);
    EXPECT_EQ(traces[2].orientation, Orientation::NorthSouth);
    EXPECT_EQ(traces[3].orientation, Orientation::Vertical);
    EXPECT_EQ(traces[3].allSamples(), in[0].samples);
}

TEST(MseedReader, AGapSplitsAChannelIntoSegmentsInTimeOrder) {
    // Second piece packed first: the reader puts them in time order.
    TestChannel early = channel("HHN", 500, 5);
    TestChannel late = channel("HHN", 400, 6);
    late.startNs = early.startNs + 700 * 10000000LL;  // 2 s after the first piece ends
    const std::vector<TestChannel> in = {late, early};
    const std::vector<Trace> traces = read(mseedFile(in, MseedEncoding::Steim1));
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].startNs, early.startNs);
    EXPECT_EQ(traces[0].allSamples(), early.samples);
    EXPECT_EQ(traces[1].startNs, late.startNs);
    EXPECT_EQ(traces[1].allSamples(), late.samples);
}

TEST(MseedReader, DamagedFilesAreRefusedNamingTheFile) {
    const TestChannel in = channel("BHZ", 2000, 9);
    const std::string good = mseedFile(std::span(&in, 1), MseedEncoding::Steim2);
    ASSERT_GT(good.size(), 1024u);
    std::string cut = good.substr(0, good.size() - 100);
    std::string badHeader = good;
    badHeader[512 + 6] = '#';  // quality indicator of the second record
    std::string noise(1024, 'x');
    // A float64 record claiming more samples than its 512 bytes hold (the
    // count is the big-endian word at byte 30).
    const TestChannel few = channel("BHZ", 20, 9);
    std::string tooMany = mseedFile(std::span(&few, 1), MseedEncoding::Float64);
    tooMany[30] = '\x7f';
    tooMany[31] = '\xff';
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    };
    for (const Case& c : {Case{"empty", "", "empty"}, Case{"short", good.substr(0, 60), "fewer than one record"},
                          Case{"cut", cut, "cut short"}, Case{"bad header", badHeader, "byte 512"},
                          Case{"text", noise, "byte 0"},
                          Case{"count beyond the record", tooMany, "32767 samples do not fit in its 456 bytes"}}) {
        SCOPED_TRACE(c.name);
        try {
            read(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.file(), "rec.mseed");
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace aratio::convert
