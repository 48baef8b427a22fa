#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "convert/support/RecordingWriters.h"
#include "convert/readers/KnetReader.h"

namespace aratio::convert {
namespace {

// A K-NET/KiK-net file: the 17 header lines with the values given, then the
// counts, 8 a line, right-aligned.
struct KnetFile {
    std::string recordTime = "2008/06/14 08:43:00";
    std::string frequency = "100Hz";
    std::string dir = "N-S";
    std::string scale = "100(gal)/10";
    std::string duration = "0.04";
    std::vector<std::string> counts = {"1", "2", "3", "6"};
    std::string lineEnd = "\n";

    std::string text() const {
        const std::pair<std::string, std::string> header[] = {
            {"Origin Time", "2008/06/14 08:43:00"}, {"Lat.", "39.030"}, {"Long.", "140.880"},
            {"Depth. (km)", "8"}, {"Mag.", "7.2"}, {"Station Code", "IWTH25"}, {"Station Lat.", "39.0104"},
            {"Station Long.", "140.9814"}, {"Station Height(m)", "292"}, {"Record Time", recordTime},
            {"Sampling Freq(Hz)", frequency}, {"Duration Time(s)", duration}, {"Dir.", dir}, {"Scale Factor", scale},
            {"Max. Acc. (gal)", "40"}, {"Last Correction", "2008/06/14 08:42:45"}, {"Memo.", ""}};
        std::string out;
        for (const auto& [key, value] : header) out += (key + std::string(18, ' ')).substr(0, 18) + value + lineEnd;
        for (std::size_t k = 0; k < counts.size(); ++k) {
            out += std::string(8 - std::min<std::size_t>(8, counts[k].size()), ' ') + counts[k];
            if (k % 8 == 7 || k + 1 == counts.size()) out += lineEnd;
        }
        return out;
    }
};

std::span<const unsigned char> bytesOf(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

Trace readOne(const std::string& file, const KnetFile& knet) {
    const std::string text = knet.text();
    const std::vector<Trace> traces = readKnet(file, bytesOf(text));
    EXPECT_EQ(traces.size(), 1u);
    return traces.at(0);
}

TEST(KnetReaderTest, ReadsHeaderAndScalesCountsToGalAroundTheMean) {
    for (const std::string lineEnd : {"\n", "\r\n"}) {
        KnetFile knet;
        knet.lineEnd = lineEnd;
        const Trace t = readOne("IWTH250806140843.NS", knet);
        EXPECT_EQ(t.file, "IWTH250806140843.NS");
        EXPECT_EQ(t.station, "IWTH25");
        EXPECT_EQ(t.channel, "NS");
        EXPECT_EQ(t.orientation, Orientation::NorthSouth);
        EXPECT_EQ(t.interval, 0.01);
        EXPECT_EQ(t.rateText, "100Hz");
        EXPECT_EQ(t.unit, "gal");
        // Record Time is Japan time: 2008-06-13T23:43:00Z.
        EXPECT_TRUE(t.hasStart);
        EXPECT_EQ(t.startNs, 1213400580'000'000'000);
        // counts × 100 / 10 = 10 20 30 60, mean 30.
        EXPECT_EQ(t.allSamples(), (std::vector<double>{-20, -10, 0, 30}));
    }
}

TEST(KnetReaderTest, ScaleFactorOfNiedsFiles) {
    KnetFile knet;
    knet.scale = "7845(gal)/8223790";
    knet.frequency = "200Hz";
    // 8223790 counts are 7845 gal; the mean 3922.5 gal is removed.  Nine
    // counts take two lines.
    knet.counts = {"0", "8223790", "0", "8223790", "0", "8223790", "0", "8223790", "-8223790"};
    knet.dir = "E-W";
    const Trace t = readOne("MYG0041103111446.EW", knet);
    EXPECT_EQ(t.interval, 0.005);
    const double mean = (4 * 7845.0 - 7845.0) / 9;
    EXPECT_EQ(t.allSamples().size(), 9u);
    EXPECT_EQ(t.allSamples()[0], -mean);
    EXPECT_EQ(t.allSamples()[1], 7845.0 - mean);
    EXPECT_EQ(t.allSamples()[8], -7845.0 - mean);
}

// Full-scale counts fill their 8 columns and meet without a blank.
TEST(KnetReaderTest, CountsThatFillTheirColumns) {
    KnetFile knet;
    knet.scale = "1(gal)/1";
    knet.counts = {"-8388608", "-8388608", "8388607", "-8388608", "+0"};
    const std::string text = knet.text();
    ASSERT_NE(text.find("-8388608-8388608 8388607-8388608      +0"), std::string::npos);
    const Trace t = readOne("a.NS", knet);
    const double mean = (3 * -8388608.0 + 8388607.0) / 5;
    EXPECT_EQ(t.allSamples(), (std::vector<double>{-8388608 - mean, -8388608 - mean, 8388607 - mean, -8388608 - mean, -mean}));
}

// Within one sample of Duration Time(s) × Sampling Freq(Hz), a count is a
// whole record: NIED's files may hold one count more or less.
TEST(KnetReaderTest, CountsWithinOneSampleOfTheDuration) {
    for (const std::size_t n : {3u, 4u, 5u}) {
        KnetFile knet;
        knet.counts.assign(n, "7");
        EXPECT_EQ(readOne("a.NS", knet).sampleCount, static_cast<std::int64_t>(n));
    }
}

// A file whose last count is the only one of its width is not taken for a
// cut one unless the other counts share a width: a writer that separates
// its counts by single blanks gives no width to hold the last to.
TEST(KnetReaderTest, OnlyFixedWidthFilesHoldTheLastCountToTheirWidth) {
    KnetFile knet;
    knet.counts = {};
    const std::string header = knet.text();  // the 17 lines alone
    const std::string data = "      10      20      30\n       6\n";
    const std::string freeForm = "10 200 3000\n6\n";
    for (const std::string& counts : {data, freeForm}) {
        const std::vector<Trace> traces = readKnet("a.NS", bytesOf(header + counts));
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0].sampleCount, 4);
    }
}

TEST(KnetReaderTest, ComponentFromDirAndExtension) {
    struct Case {
        std::string file, dir;
        Orientation orientation;
        std::string channel;
    };
    const Case cases[] = {
        // file                       Dir.   orientation               channel
        {"MYG0041103111446.NS", "N-S", Orientation::NorthSouth, "NS"},
        {"MYG0041103111446.EW", "E-W", Orientation::EastWest, "EW"},
        {"MYG0041103111446.UD", "U-D", Orientation::Vertical, "UD"},
        {"IWTH250806140843.NS1", "1", Orientation::NorthSouth, "NS1"},
        {"IWTH250806140843.EW1", "2", Orientation::EastWest, "EW1"},
        {"IWTH250806140843.UD1", "3", Orientation::Vertical, "UD1"},
        {"IWTH250806140843.NS2", "4", Orientation::NorthSouth, "NS2"},
        {"IWTH250806140843.EW2", "5", Orientation::EastWest, "EW2"},
        {"data/iwth25.ud2", "6", Orientation::Vertical, "UD2"},
        // Without NIED's extension, Dir. alone decides.
        {"surface-ns.txt", "4", Orientation::NorthSouth, "NS2"},
        {"record", "E-W", Orientation::EastWest, "EW"},
        {"dir.NS/record", "U-D", Orientation::Vertical, "UD"},
    };
    for (const Case& c : cases) {
        KnetFile knet;
        knet.dir = c.dir;
        const Trace t = readOne(c.file, knet);
        EXPECT_EQ(t.orientation, c.orientation) << c.file;
        EXPECT_EQ(t.channel, c.channel) << c.file;
        EXPECT_EQ(t.orientationNote, "") << c.file;
    }
}

TEST(KnetReaderTest, DamagedFilesAreRefusedSayingWhatIsWrong) {
    struct Case {
        std::string file;
        std::string text;
        std::string message;
    };
    std::vector<Case> cases;
    const auto add = [&](const std::string& file, const KnetFile& knet, const std::string& message) {
        cases.push_back({file, knet.text(), message});
    };
    KnetFile knet;
    const std::string good = knet.text();
    cases.push_back({"a.NS", good.substr(0, good.find("Dir.")), "the header ends after 12 of its 17 lines"});
    std::string renamed = good;
    renamed.replace(renamed.find("Sampling Freq(Hz)"), 17, "Sampling Rate    ");
    cases.push_back(
        {"a.NS", renamed, "header line 11 has the key 'Sampling Rate' where 'Sampling Freq(Hz)' belongs"});
    knet.counts = {"1", "2", "12.5", "4"};
    knet.counts = {"1", "2", "3-", "4"};
    add("a.NS", knet, "line 18: '3-' is not an integer count");
    knet.counts = {"1", "2", "-3--4", "4"};
    add("a.NS", knet, "line 18: '-3--4' is not an integer count");
    knet.counts = {"1", "2", "12.5", "4"};
    add("a.NS", knet, "line 18: '12.5' is not an integer count");
    knet.counts = {"1", "2", "x\x1b[2J", "4"};
    add("a.NS", knet, "line 18: 'x\\x1B[2J' is not an integer count");
    knet.counts = {};
    add("a.NS", knet, "no counts after the 17 header lines");
    knet = KnetFile{};
    knet.dir = "N-S";
    add("a.EW", knet, "Dir. 'N-S' and the extension .EW name different components");
    knet.dir = "4";
    add("a.NS1", knet, "Dir. '4' and the extension .NS1 name different components");
    knet.dir = "7";
    add("a.NS", knet, "Dir. '7' is none of N-S, E-W, U-D and 1 to 6");
    knet = KnetFile{};
    knet.frequency = "100";
    add("a.NS", knet, "Sampling Freq(Hz) '100' is not a frequency such as 100Hz");
    knet.frequency = "0Hz";
    add("a.NS", knet, "Sampling Freq(Hz) '0Hz' is not a frequency such as 100Hz");
    knet = KnetFile{};
    knet.scale = "7845/8223790";
    add("a.NS", knet, "Scale Factor '7845/8223790' is not a factor such as 7845(gal)/8223790");
    knet.scale = "7845(gal)/0";
    add("a.NS", knet, "Scale Factor '7845(gal)/0' is not a factor such as 7845(gal)/8223790");
    knet = KnetFile{};
    knet.recordTime = "2008/02/30 08:43:00";
    add("a.NS", knet, "Record Time '2008/02/30 08:43:00' is not a time YYYY/MM/DD hh:mm:ss");
    // A factor of zero or below would convert into samples wrong everywhere.
    knet = KnetFile{};
    knet.scale = "0(gal)/8223790";
    add("a.NS", knet, "header line 14: Scale Factor '0(gal)/8223790' is zero, which would make every sample 0");
    knet.scale = "-7845(gal)/8223790";
    add("a.NS", knet,
        "header line 14: Scale Factor '-7845(gal)/8223790' is negative, which would flip the polarity of every sample");
    knet.scale = "7845(gal)/-8223790";
    add("a.NS", knet,
        "header line 14: Scale Factor '7845(gal)/-8223790' is negative, which would flip the polarity of every sample");
    // Duration Time(s) × Sampling Freq(Hz) is the count, within one sample
    // (0.04 s at 100Hz: 3 to 5 counts).
    knet = KnetFile{};
    knet.duration = "about a minute";
    add("a.NS", knet, "Duration Time(s) 'about a minute' is not a duration in seconds");
    knet = KnetFile{};
    knet.counts = {"1", "2"};
    add("a.NS", knet, "Duration Time(s) '0.04' at 100Hz makes 4 samples, but the file has 2 counts: it is cut short or damaged");
    knet.counts = {"1", "2", "3", "4", "5", "6"};
    add("a.NS", knet, "Duration Time(s) '0.04' at 100Hz makes 4 samples, but the file has 6 counts: it is cut short or damaged");
    // A file the test writer writes (2000 counts, 8 a line, Duration 20 s at
    // 100Hz) with 100 of its data lines deleted, cut in half, and cut inside
    // its last count (123456 to 123).
    testing::TestChannel channel;
    channel.samples = testing::testSamples(2000, 9);
    channel.samples.back() = 123456;
    const std::string whole = testing::knetFile(channel, "N-S");
    std::vector<std::size_t> lineStarts = {0};
    for (std::size_t at = whole.find('\n'); at != std::string::npos; at = whole.find('\n', at + 1)) {
        if (at + 1 < whole.size()) lineStarts.push_back(at + 1);
    }
    ASSERT_EQ(lineStarts.size(), 17u + 250u);
    cases.push_back({"a.NS", whole.substr(0, lineStarts[17 + 100]) + whole.substr(lineStarts[17 + 200]),
                     "Duration Time(s) '20' at 100Hz makes 2000 samples, but the file has 1200 counts: it is cut short or damaged"});
    cases.push_back({"a.NS", whole.substr(0, lineStarts[17 + 125] + 8),
                     "Duration Time(s) '20' at 100Hz makes 2000 samples, but the file has 1001 counts: it is cut short or damaged"});
    ASSERT_TRUE(whole.ends_with("  123456\n"));
    cases.push_back({"a.NS", whole.substr(0, whole.size() - 4),
                     "line 267: the last count '123' takes 5 columns where the others take 8: the file is cut inside its last count"});
    // A line of 2 MiB is refused at 1 MiB, not gathered whole.
    cases.push_back({"a.NS", whole.substr(0, lineStarts[17]) + std::string(2 << 20, ' ') + "1\n",
                     "line 18 is longer than 1048576 bytes: not a text recording, or a damaged one"});

    for (const Case& c : cases) {
        try {
            readKnet(c.file, bytesOf(c.text));
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.file(), c.file);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// What the converter's tests write as K-NET reads back as written: the start
// (Japan time in the file), 1/rate, the counts scaled and around their mean.
TEST(KnetReaderTest, ReadsWhatTheTestWriterWrites) {
    testing::TestChannel channel;
    channel.station = "IWTH25";
    channel.startNs = testing::exampleStartNs;
    channel.samples = testing::testSamples(101, 5);
    const std::string file = testing::knetFile(channel, "6", "2(gal)/1");
    const std::vector<Trace> traces =
        readKnet("IWTH251705041431.UD2", {reinterpret_cast<const unsigned char*>(file.data()), file.size()});
    ASSERT_EQ(traces.size(), 1u);
    const Trace& t = traces[0];
    EXPECT_EQ(t.station, "IWTH25");
    EXPECT_EQ(t.channel, "UD2");
    EXPECT_EQ(t.orientation, Orientation::Vertical);
    EXPECT_EQ(t.interval, 0.01);
    EXPECT_EQ(t.startNs, channel.startNs);
    double sum = 0.0;
    for (const double count : channel.samples) sum += 2 * count;
    const double mean = sum / 101;
    ASSERT_EQ(t.allSamples().size(), 101u);
    for (std::size_t i = 0; i < 101; ++i) EXPECT_EQ(t.allSamples()[i], 2 * channel.samples[i] - mean) << i;
}

// A record of 150000 counts (1.2 MB, more than a block; resume points every
// 65536 counts): windows read alone, at the start, across a resume point,
// in the middle and at the end, are those ranges of the whole read.
TEST(KnetReaderTest, WindowsAreThoseOfTheWholeRecord) {
    testing::TestChannel channel;
    channel.station = "IWTH25";
    channel.samples = testing::testSamples(150'000, 13);
    const std::string file = testing::knetFile(channel, "4", "7845(gal)/8223790");
    const std::vector<Trace> traces = readKnet("IWTH25.NS2", bytesOf(file));
    ASSERT_EQ(traces.size(), 1u);
    const Trace& t = traces[0];
    ASSERT_EQ(t.sampleCount, 150'000);
    const std::vector<double> whole = t.allSamples();
    for (const std::int64_t first : {std::int64_t{0}, std::int64_t{65'536} - 100, std::int64_t{75'001}, std::int64_t{150'000} - 32'768}) {
        const std::vector<double> window = t.readSamples(first, 32'768);
        EXPECT_TRUE(std::equal(window.begin(), window.end(), whole.begin() + first)) << first;
    }
    EXPECT_EQ(t.readSamples(149'999, 1), std::vector<double>{whole.back()});
}

}  // namespace
}  // namespace aratio::convert
