// The miniSEED reader on files packed by libmseed in the tests: every
// encoding the field uses, several channels in one file, gaps, overlaps and
// changes of rate, samples read from anywhere in a segment however its
// records lie in the file, damage found where the samples are read or by a
// check of every record, and a day-long recording cut into windows.

#include "convert/readers/MseedReader.h"

#include <libmseed.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/SystemCalls.h"
#include "convert/ChannelSelection.h"
#include "convert/UtcTime.h"
#include "convert/Window.h"
#include "convert/support/RecordingWriters.h"
#include "support/ProcessRunner.h"

#ifndef ARATIO_CONVERT_EXE
#error "ARATIO_CONVERT_EXE must name the aratio-convert executable under test"
#endif

namespace aratio::convert {
namespace {

using testing::ByteOrder;
using testing::exampleStartNs;
using testing::MseedEncoding;
using testing::mseedFile;
using testing::MseedOptions;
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

// What libmseed itself says of each record of a file, for the tests to aim
// at records and to know where their samples lie.
struct RecordFacts {
    std::size_t offset = 0;
    std::string channel;
    std::int64_t startNs = 0;
    std::int64_t samples = 0;
};

std::vector<RecordFacts> recordsOf(std::string bytes) {
    std::vector<RecordFacts> records;
    MSRecord* record = nullptr;
    for (std::size_t offset = 0; offset < bytes.size();) {
        const int length = static_cast<int>(std::min<std::size_t>(bytes.size() - offset, MAXRECLEN));
        if (msr_parse(bytes.data() + offset, length, &record, -1, 0, 0) != 0) {
            msr_free(&record);
            throw std::runtime_error("the test's own file does not parse");
        }
        records.push_back({offset, record->channel, record->starttime * 1000, record->samplecnt});
        offset += static_cast<std::size_t>(record->reclen);
    }
    msr_free(&record);
    return records;
}

// The first sample of records[i] among the samples of its channel.
std::int64_t firstSampleOf(const std::vector<RecordFacts>& records, std::size_t i) {
    std::int64_t before = 0;
    for (std::size_t j = 0; j < i; ++j) before += records[j].channel == records[i].channel ? records[j].samples : 0;
    return before;
}

// The record of `channel` holding its sample k.
std::size_t recordHolding(const std::vector<RecordFacts>& records, const std::string& channel, std::int64_t k) {
    std::int64_t first = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].channel != channel) continue;
        if (k < first + records[i].samples) return i;
        first += records[i].samples;
    }
    throw std::runtime_error("no such sample");
}

// A bit of a difference in the second data frame of a full 512-byte record:
// the data start at byte 64, each frame is 64 bytes, word 5 holds
// differences in every Steim layout.
constexpr std::size_t aDifference = 64 + 64 + 4 * 5 + 1;

std::string flipped(std::string bytes, std::size_t at, unsigned char bit = 0x08) {
    bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) ^ bit);
    return bytes;
}

std::vector<double> slice(const std::vector<double>& all, std::int64_t first, std::int64_t count) {
    return {all.begin() + first, all.begin() + first + count};
}

std::string refusalOf(const Trace& trace, std::int64_t first, std::int64_t count) {
    try {
        trace.readSamples(first, count);
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.file(), trace.file);
        return e.what();
    }
    return "accepted";
}

TEST(MseedReader, RecordsJoinOnlyWhereTheyContinueOneAnotherAtOneRate) {
    struct Piece {
        std::int64_t startUs;  // after the shared start
        double rate;
        std::size_t count;
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;  // of one channel, each packed on its own
        std::vector<std::vector<std::size_t>> segments;  // the pieces each segment holds, in time order
        MseedOptions options = {};
        int recordLength = 512;
    };
    const MseedOptions microseconds{ByteOrder::Big, true};
    const std::vector<Case> cases = {
        {"one after the other", {{0, 100, 500}, {5000000, 100, 400}}, {{0, 1}}},
        {"the later one first in the file", {{5000000, 100, 400}, {0, 100, 500}}, {{1, 0}}},
        {"late by 1 % of an interval", {{0, 100, 500}, {5000100, 100, 400}}, {{0, 1}}},
        {"late by 2 % of an interval", {{0, 100, 500}, {5000200, 100, 400}}, {{0}, {1}}},
        {"half a sample late", {{0, 100, 500}, {5005000, 100, 400}}, {{0}, {1}}},
        {"half a sample early", {{0, 100, 500}, {4995000, 100, 400}}, {{0}, {1}}},
        {"a record at 100.01 Hz between", {{0, 100, 500}, {5000000, 100.01, 50}, {5500000, 100, 400}}, {{0}, {1}, {2}}},
        {"200 Hz, 100 us late in headers of 100 us", {{0, 200, 500}, {2500100, 200, 400}}, {{0, 1}}},
        {"200 Hz, 80 us late with blockette 1001", {{0, 200, 500}, {2500080, 200, 400}}, {{0}, {1}}, microseconds},
        {"200 Hz, 40 us late with blockette 1001", {{0, 200, 500}, {2500040, 200, 400}}, {{0, 1}}, microseconds},
        {"a record appended over recorded samples", {{0, 100, 4096}, {10000000, 100, 300}}, {{0}, {1}}, {}, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TestChannel> in;
        for (const Piece& piece : c.pieces) {
            in.push_back(channel("HHZ", piece.count, static_cast<unsigned>(in.size() + 1)));
            in.back().rate = piece.rate;
            in.back().startNs = exampleStartNs + piece.startUs * 1000;
        }
        const std::vector<Trace> traces = read(mseedFile(in, MseedEncoding::Steim2, c.recordLength, c.options));
        ASSERT_EQ(traces.size(), c.segments.size());
        for (std::size_t s = 0; s < traces.size(); ++s) {
            const TestChannel& first = in[c.segments[s].front()];
            std::vector<double> samples;
            for (const std::size_t p : c.segments[s]) samples.insert(samples.end(), in[p].samples.begin(), in[p].samples.end());
            EXPECT_EQ(traces[s].channel, "HHZ") << s;
            EXPECT_EQ(traces[s].startNs, first.startNs) << s;
            EXPECT_EQ(traces[s].interval, 1.0 / first.rate) << s;
            EXPECT_EQ(traces[s].sampleCount, static_cast<std::int64_t>(samples.size())) << s;
            EXPECT_EQ(traces[s].allSamples(), samples) << s;
        }
    }
}

TEST(MseedReader, AnyRangeOfASegmentGivesItsSamplesWhereverItsRecordsLie) {
    const TestChannel whole = channel("HHZ", 5000, 21);
    TestChannel early = whole;
    early.samples.resize(2500);
    TestChannel late = whole;
    late.samples.erase(late.samples.begin(), late.samples.begin() + 2500);
    late.startNs += 2500 * 10000000LL;
    const TestChannel other = channel("HHN", 5000, 22);

    // The records of HHZ and HHN taking turns, as a multiplexing writer
    // leaves them.
    std::string interleaved;
    {
        const std::string a = mseedFile(std::span(&whole, 1), MseedEncoding::Steim2);
        const std::string b = mseedFile(std::span(&other, 1), MseedEncoding::Steim2);
        for (std::size_t at = 0; at < std::max(a.size(), b.size()); at += 512) {
            if (at < a.size()) interleaved += a.substr(at, 512);
            if (at < b.size()) interleaved += b.substr(at, 512);
        }
    }
    const std::vector<TestChannel> reversed = {late, early};
    // Records of 50 samples, each starting 1 % of an interval (100 us) after
    // the one before ends: continuous, though the last starts a whole
    // sample later than the first's clock would put it.
    std::vector<TestChannel> drifting;
    for (std::size_t at = 0; at < whole.samples.size(); at += 50) {
        TestChannel piece = whole;
        piece.samples.assign(whole.samples.begin() + static_cast<std::ptrdiff_t>(at),
                             whole.samples.begin() + static_cast<std::ptrdiff_t>(at + 50));
        piece.startNs += static_cast<std::int64_t>(at) * 10000000LL + static_cast<std::int64_t>(at / 50) * 100000LL;
        drifting.push_back(std::move(piece));
    }
    struct Layout {
        const char* name;
        std::string bytes;
    };
    for (const Layout& layout : {Layout{"one run of records", mseedFile(std::span(&whole, 1), MseedEncoding::Steim1)},
                                 Layout{"records taking turns with another channel's", interleaved},
                                 Layout{"the later half first in the file", mseedFile(reversed, MseedEncoding::Steim2)},
                                 Layout{"records of 512 then of 4096 bytes",
                                        mseedFile(std::span(&early, 1), MseedEncoding::Steim2, 512) +
                                            mseedFile(std::span(&late, 1), MseedEncoding::Steim2, 4096)},
                                 Layout{"records of 512 bytes then one of 1 MiB, the largest there is",
                                        mseedFile(std::span(&early, 1), MseedEncoding::Steim2, 512) +
                                            mseedFile(std::span(&late, 1), MseedEncoding::Int32, 1 << 20)},
                                 Layout{"float64 records", mseedFile(std::span(&whole, 1), MseedEncoding::Float64)},
                                 Layout{"records drifting by 1 % of an interval each", mseedFile(drifting, MseedEncoding::Int32)}}) {
        SCOPED_TRACE(layout.name);
        std::vector<Trace> traces = read(layout.bytes);
        std::erase_if(traces, [](const Trace& t) { return t.channel != "HHZ"; });
        ASSERT_EQ(traces.size(), 1u);
        ASSERT_EQ(traces[0].sampleCount, 5000);
        for (const auto& [first, count] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                 {0, 1}, {0, 5000}, {4999, 1}, {1, 2498}, {2499, 2}, {2400, 300}, {2500, 2500}, {3333, 1000}}) {
            EXPECT_EQ(traces[0].readSamples(first, count), slice(whole.samples, first, count)) << first << " " << count;
        }
    }
}

TEST(MseedReader, ADamagedSteimFrameIsRefusedWhereItsSamplesAreReadNamingChannelTimeAndByte) {
    const TestChannel in = channel("HHZ", 6000, 31);
    struct Damage {
        const char* name;
        std::size_t big;     // the byte of the record flipped when it is big-endian
        std::size_t little;  // ... little-endian
    };
    // Frames start at byte 64 of the record: the second frame's control
    // word holds the nibble of its word 15 in its last byte (big-endian)
    // or its first (little-endian); the first frame's word 2 is Xn.
    const Damage damages[] = {{"a difference", aDifference, aDifference},
                              {"a control nibble", 64 + 64 + 3, 64 + 64 + 0},
                              {"the last sample the record states", 64 + 8 + 3, 64 + 8 + 0}};
    for (const MseedEncoding encoding : {MseedEncoding::Steim1, MseedEncoding::Steim2}) {
        for (const ByteOrder order : {ByteOrder::Big, ByteOrder::Little}) {
            const std::string good = mseedFile(std::span(&in, 1), encoding, 512, {order, false});
            const std::vector<RecordFacts> records = recordsOf(good);
            ASSERT_GT(records.size(), 20u);
            const RecordFacts& hit = records[10];
            const std::int64_t first = firstSampleOf(records, 10);
            const std::int64_t after = first + hit.samples;
            // The reader trusts the byte order: the file read whole is the file written.
            EXPECT_EQ(read(good)[0].allSamples(), in.samples);
            for (const Damage& damage : damages) {
                SCOPED_TRACE(std::string(encoding == MseedEncoding::Steim1 ? "Steim-1, " : "Steim-2, ") +
                             (order == ByteOrder::Big ? "big-endian, " : "little-endian, ") + damage.name);
                const std::string bytes =
                    flipped(good, hit.offset + (order == ByteOrder::Big ? damage.big : damage.little), 0x01);
                const std::vector<Trace> traces = read(bytes);
                ASSERT_EQ(traces.size(), 1u);
                const Trace& t = traces[0];
                EXPECT_EQ(t.readSamples(0, first), slice(in.samples, 0, first));
                EXPECT_EQ(t.readSamples(after, 6000 - after), slice(in.samples, after, 6000 - after));
                const std::string says = "damaged miniSEED record at byte " + std::to_string(hit.offset) +
                                         " (UT.STN11..HHZ at " + formatUtc(hit.startNs) + "): ";
                for (const auto& [from, count] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                         {first, 1}, {after - 1, 1}, {first - 5, 10}, {0, 6000}}) {
                    EXPECT_TRUE(refusalOf(t, from, count).starts_with(says)) << refusalOf(t, from, count);
                }
            }
        }
    }
}

TEST(MseedReader, TheCheckDecodesEveryRecordAndNamesTheFirstDamagedOneInTheFile) {
    const std::vector<TestChannel> in = {channel("HHN", 3000, 41), channel("HHE", 3000, 42), channel("HHZ", 3000, 43)};
    const std::string good = mseedFile(in, MseedEncoding::Steim2);
    const std::vector<RecordFacts> records = recordsOf(good);
    ASSERT_GT(records.size(), 60u);
    const auto check = [](const std::string& bytes) {
        return checkMseed(InputFile::inMemory("rec.mseed", std::vector<unsigned char>(bytes.begin(), bytes.end())));
    };
    const MseedCheck all = check(good);
    EXPECT_EQ(all.records, static_cast<std::int64_t>(records.size()));
    EXPECT_EQ(all.samples, 9000);

    const auto dataOf = [&records](std::size_t i) {
        return "damaged miniSEED record at byte " + std::to_string(records[i].offset) + " (UT.STN11.." +
               records[i].channel + " at " + formatUtc(records[i].startNs) + "): its Steim-2 frames decode to";
    };
    struct Case {
        const char* name;
        std::vector<std::size_t> frames;   // records with a flipped difference
        std::vector<std::size_t> headers;  // records with a quality indicator no writer uses
        std::string says;
    };
    for (const Case& c : std::vector<Case>{
             {"one damaged frame", {40}, {}, dataOf(40)},
             {"two damaged frames", {50, 12}, {}, dataOf(12)},
             {"a damaged frame before a damaged header", {12}, {50}, dataOf(12)},
             {"a damaged header before a damaged frame", {50}, {12},
              "damaged miniSEED record at byte " + std::to_string(records[12].offset) + ": "}}) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        for (const std::size_t i : c.frames) bytes = flipped(bytes, records[i].offset + aDifference);
        for (const std::size_t i : c.headers) bytes[records[i].offset + 6] = '#';
        try {
            check(bytes);
            ADD_FAILURE() << "accepted";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.file(), "rec.mseed");
            EXPECT_TRUE(std::string(e.what()).starts_with(c.says)) << e.what();
        }
    }
}

// A day of three channels at 20 samples per second in 512-byte Steim-2
// records, as a day volume holds it (quiet samples, so that it packs as
// densely as a station's noise).
struct DayRecording {
    std::vector<TestChannel> channels;
    std::string bytes;
};

constexpr std::int64_t daySamples = 24 * 3600 * 20;
constexpr std::int64_t fiftyMs = 50000000;

const DayRecording& dayRecording() {
    static const DayRecording day = [] {
        DayRecording d;
        for (const char* code : {"HHN", "HHE", "HHZ"}) {
            TestChannel c = channel(code, static_cast<std::size_t>(daySamples), static_cast<unsigned>(50 + d.channels.size()));
            c.rate = 20.0;
            for (double& v : c.samples) v = std::round(v / 32.0);
            d.channels.push_back(std::move(c));
        }
        d.bytes = mseedFile(d.channels, MseedEncoding::Steim2, 512);
        return d;
    }();
    return day;
}

Waveform windowOf(const std::vector<Trace>& traces, std::int64_t first) {
    const std::array<Channel, 3> components = chooseComponents(gatherChannels({traces}), {});
    const CommonSpan span = commonSpan(components);
    EXPECT_EQ(span.samples, daySamples);
    return cutWindow(components, span, {formatUtc(exampleStartNs + first * fiftyMs), longestWindow, std::nullopt, false});
}

TEST(MseedReader, WindowsOfADayLongRecordingAreThoseOfItsWholeDecoding) {
    const DayRecording& day = dayRecording();
    const std::vector<Trace> traces = read(day.bytes);
    ASSERT_EQ(traces.size(), 3u);
    // HHE, HHN, HHZ: the whole of each decoded is what was written.
    std::array<std::vector<double>, 3> whole;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t written = k == 0 ? 1 : k == 1 ? 0 : 2;
        whole[written] = traces[k].allSamples();
        ASSERT_EQ(whole[written], day.channels[written].samples) << traces[k].channel;
    }
    for (const std::int64_t first : {std::int64_t{0}, daySamples / 2 - longestWindow / 2, daySamples - longestWindow}) {
        SCOPED_TRACE(first);
        const Waveform w = windowOf(traces, first);
        EXPECT_EQ(w.startNs, exampleStartNs + first * fiftyMs);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(w.values[k], slice(whole[k], first, longestWindow)) << k;
    }
}

TEST(MseedReader, ADayLongRecordingDamagedInTheMiddleConvertsWindowsClearOfTheDamage) {
    const DayRecording& day = dayRecording();
    const std::vector<RecordFacts> records = recordsOf(day.bytes);
    const std::size_t hit = recordHolding(records, "HHN", daySamples / 2);
    const std::vector<Trace> traces = read(flipped(day.bytes, records[hit].offset + aDifference));
    for (const std::int64_t first : {std::int64_t{0}, daySamples - longestWindow}) {
        const Waveform w = windowOf(traces, first);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(w.values[k], slice(day.channels[k].samples, first, longestWindow));
    }
    try {
        windowOf(traces, daySamples / 2 - longestWindow / 2);
        ADD_FAILURE() << "accepted";
    } catch (const ConversionError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("damaged miniSEED record at byte " + std::to_string(records[hit].offset) +
                                                      " (UT.STN11..HHN at " + formatUtc(records[hit].startNs) + "): "))
            << e.what();
    }
}

// A file rewritten in place under the same name, size and time passes the
// input's own check of identity: the records read again are checked against
// the index, so that another channel's record where one was indexed is
// refused rather than converted.
TEST(MseedReader, ARecordNoLongerTheOneIndexedIsRefusedNotRead) {
    aratio::testing::TempDir dir;
    const std::vector<TestChannel> in = {channel("HHE", 3000, 71), channel("HHN", 3000, 72)};
    const std::string bytes = mseedFile(in, MseedEncoding::Steim2);
    const std::vector<RecordFacts> records = recordsOf(bytes);
    const std::size_t firstNorth = recordHolding(records, "HHN", 0);
    ASSERT_EQ(records[firstNorth].startNs, records[0].startNs);
    dir.write("rec.mseed", bytes);
    const std::filesystem::path path = dir / "rec.mseed";
    const std::shared_ptr<const InputFile> input = InputFile::open(realSystemCalls(), path.string());
    const std::vector<Trace> traces = readMseed(input);
    ASSERT_EQ(traces.size(), 2u);
    ASSERT_EQ(traces[1].channel, "HHN");
    input->release();

    // The first records of HHE and HHN change places: both start at the
    // same time and are as long, only their channels differ.
    const auto modified = std::filesystem::last_write_time(path);
    std::string swapped = bytes;
    swapped.replace(records[firstNorth].offset, 512, bytes, 0, 512);
    swapped.replace(0, 512, bytes, records[firstNorth].offset, 512);
    dir.write("rec.mseed", swapped);
    std::filesystem::last_write_time(path, modified);

    EXPECT_EQ(refusalOf(traces[1], 0, 50),
              "the miniSEED record at byte " + std::to_string(records[firstNorth].offset) +
                  " changed while the file was being converted");
}

// Records are read a chunk at a time, and a chunk may reach past the end of
// a file cut short after it was indexed: whatever range is asked, the reader
// then says the file became shorter (a failure to read, not a refusal of the
// recording: the next run may read it whole) and never gives what it lacks.
TEST(MseedReader, AFileCutShortAfterItsIndexIsAFailureToReadNeverShortSamples) {
    aratio::testing::TempDir dir;
    const TestChannel in = channel("HHZ", 40000, 41);
    const std::string bytes = mseedFile(std::span(&in, 1), MseedEncoding::Steim2);
    const std::vector<RecordFacts> records = recordsOf(bytes);
    ASSERT_GT(records.size(), 40u);
    dir.write("rec.mseed", bytes);
    const std::filesystem::path path = dir / "rec.mseed";
    const std::shared_ptr<const InputFile> input = InputFile::open(realSystemCalls(), path.string());
    const std::vector<Trace> traces = readMseed(input);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].allSamples(), in.samples);

    const std::size_t kept = records.size() - 5;
    std::filesystem::resize_file(path, records[kept].offset + 100);  // into the first record lost
    const std::int64_t lost = firstSampleOf(records, kept);
    for (const auto& [from, count] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 40000}, {lost - 1, 2}, {lost, 1}, {39999, 1}, {lost - 7, 7}}) {
        try {
            traces[0].readSamples(from, count);
            ADD_FAILURE() << "samples from " << from << " were read from a file cut short";
        } catch (const ConversionError& e) {
            EXPECT_TRUE(e.inputOutput()) << from;
            EXPECT_STREQ(e.what(), "became shorter while it was being converted") << from;
        }
    }
}

std::set<std::string> listing(const aratio::testing::TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
    return names;
}

// The real aratio-convert on a recording with one damaged record: --check
// names it, a window clear of it converts, one across it is refused, and
// neither a check nor a refusal leaves a file.
TEST(MseedReader, TheConverterChecksEveryRecordAndCutsWindowsClearOfADamagedOne) {
    aratio::testing::TempDir dir;
    std::vector<TestChannel> in = {channel("HHN", 6000, 61), channel("HHE", 6000, 62), channel("HHZ", 6000, 63)};
    const std::string good = mseedFile(in, MseedEncoding::Steim2);
    const std::vector<RecordFacts> records = recordsOf(good);
    const std::size_t hit = recordHolding(records, "HHZ", 4000);
    dir.write("good.mseed", good);
    dir.write("rec.mseed", flipped(good, records[hit].offset + aDifference));
    const std::string damaged = "aratio-convert: rec.mseed: damaged miniSEED record at byte " +
                                std::to_string(records[hit].offset) + " (UT.STN11..HHZ at " +
                                formatUtc(records[hit].startNs) + "): its Steim-2 frames decode to a last sample of ";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;  // how standard error starts
        std::set<std::string> files;
    };
    const std::set<std::string> inputs = {"good.mseed", "rec.mseed"};
    for (const Case& c : std::vector<Case>{
             {{"--check", "good.mseed"}, 0, "FILE 1: good.mseed: every record decodes, 18000 samples\n", "", inputs},
             {{"--check", "good.mseed", "rec.mseed"}, 2, "", damaged, inputs},
             {{"-o", "whole.txt", "rec.mseed"}, 2, "", damaged, inputs},
             {{"-o", "early.txt", "--length", "3000", "rec.mseed"}, 0, "", "", {"good.mseed", "rec.mseed", "early.txt"}},
         }) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        aratio::testing::RunOptions options;
        options.arguments = c.arguments;
        options.executable = ARATIO_CONVERT_EXE;
        options.timeoutSeconds = 120;
        const aratio::testing::ProcessResult r = aratio::testing::runAratio(dir.path(), "", options);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.err.empty() ? 0 : 1) << r.err;
        EXPECT_EQ(listing(dir), c.files);
    }
    const std::string early = dir.read("early.txt");
    EXPECT_TRUE(early.starts_with("STN11 2017-05-04T05:31:00.000000Z dt=0.01 counts\n0 ")) << early.substr(0, 60);
    EXPECT_EQ(std::count(early.begin(), early.end(), '\n'), 3001);
}

}  // namespace
}  // namespace aratio::convert
