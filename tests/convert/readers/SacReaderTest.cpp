#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/SystemCalls.h"
#include "convert/InputFile.h"
#include "convert/support/RecordingWriters.h"
#include "convert/readers/SacReader.h"
#include "support/ProcessRunner.h"

namespace aratio::convert {
namespace {

// A SAC file built field by field, every header word undefined unless set,
// in either byte order.
struct SacFile {
    bool bigEndian = false;
    std::int32_t version = 6;
    float delta = 0.01f;
    float b = 0.0f;
    float cmpaz = -12345.0f;
    float cmpinc = -12345.0f;
    std::int32_t nz[6] = {2017, 124, 5, 31, 0, 0};  // 2017-05-04 05:31:00.000
    std::int32_t iftype = 1;
    std::int32_t leven = 1;
    std::int32_t idep = -12345;
    std::string kstnm = "STN11";
    std::string knetwk = "UT";
    std::string khole = "-12345";
    std::string kcmpnm = "BHZ";
    std::vector<float> samples = {1.5f, -2.25f, 3e-5f, 0.0f};
    std::int32_t npts = -1;           // the number of samples unless set
    std::size_t footerBytes = 0;      // set to 176 with version 7

    std::vector<unsigned char> bytes() const {
        std::vector<unsigned char> out(632, 0);
        const auto put = [&](std::size_t offset, std::uint32_t word) {
            for (int k = 0; k < 4; ++k) {
                const int shift = bigEndian ? 24 - 8 * k : 8 * k;
                out[offset + k] = static_cast<unsigned char>(word >> shift);
            }
        };
        const auto putFloat = [&](int word, float v) { put(word * 4, std::bit_cast<std::uint32_t>(v)); };
        const auto putInt = [&](int word, std::int32_t v) { put((70 + word) * 4, std::bit_cast<std::uint32_t>(v)); };
        const auto putText = [&](std::size_t offset, std::size_t size, const std::string& text) {
            for (std::size_t k = 0; k < size; ++k) out[offset + k] = k < text.size() ? text[k] : ' ';
        };
        for (int w = 0; w < 70; ++w) putFloat(w, -12345.0f);
        for (int w = 0; w < 40; ++w) putInt(w, -12345);
        for (std::size_t offset = 440; offset < 632; offset += 8) putText(offset, 8, "-12345");
        putText(448, 16, "-12345");
        putFloat(0, delta);
        putFloat(5, b);
        putFloat(57, cmpaz);
        putFloat(58, cmpinc);
        for (int k = 0; k < 6; ++k) putInt(k, nz[k]);
        putInt(6, version);
        putInt(9, npts >= 0 ? npts : static_cast<std::int32_t>(samples.size()));
        putInt(15, iftype);
        putInt(16, idep);
        putInt(35, leven);
        putText(440, 8, kstnm);
        putText(464, 8, khole);
        putText(600, 8, kcmpnm);
        putText(608, 8, knetwk);
        for (const float s : samples) {
            out.resize(out.size() + 4);
            put(out.size() - 4, std::bit_cast<std::uint32_t>(s));
        }
        out.resize(out.size() + footerBytes, 0);
        return out;
    }
};

Trace readOne(const SacFile& sac) {
    const std::vector<unsigned char> bytes = sac.bytes();
    const std::vector<Trace> traces = readSac("rec.sac", bytes);
    EXPECT_EQ(traces.size(), 1u);
    return traces.at(0);
}

TEST(SacReaderTest, ReadsBothByteOrdersAndBothVersions) {
    for (const bool bigEndian : {false, true}) {
        for (const std::int32_t version : {6, 7}) {
            SCOPED_TRACE(std::string(bigEndian ? "big" : "little") + "-endian version " + std::to_string(version));
            SacFile sac;
            sac.bigEndian = bigEndian;
            sac.version = version;
            sac.footerBytes = version == 7 ? 176 : 0;
            sac.b = 12.34f;
            sac.idep = 7;
            const Trace t = readOne(sac);
            EXPECT_EQ(t.file, "rec.sac");
            EXPECT_EQ(t.network, "UT");
            EXPECT_EQ(t.station, "STN11");
            EXPECT_EQ(t.location, "");
            EXPECT_EQ(t.channel, "BHZ");
            EXPECT_EQ(t.orientation, Orientation::Vertical);
            EXPECT_EQ(t.interval, 0.01);
            EXPECT_EQ(t.rateText, "delta 0.01 s");
            EXPECT_EQ(t.unit, "nm/s");
            // 2017-05-04T05:31:00Z plus b = 12.34 s, the decimal the float holds.
            EXPECT_TRUE(t.hasStart);
            EXPECT_EQ(t.startNs, 1493875860'000'000'000 + 12'340'000'000);
            EXPECT_EQ(t.allSamples(), (std::vector<double>{1.5, -2.25, static_cast<double>(3e-5f), 0.0}));
        }
    }
}

// A float32 delta gives the interval that 1/rate gives for the same rate, so
// that SAC and miniSEED records of one station pair up.
TEST(SacReaderTest, IntervalIsTheShortestDecimalOfTheFloat) {
    for (const double rate : {1.0, 20.0, 40.0, 50.0, 100.0, 125.0, 200.0, 250.0, 500.0, 1000.0}) {
        SacFile sac;
        sac.delta = static_cast<float>(1.0 / rate);
        EXPECT_EQ(readOne(sac).interval, 1.0 / rate) << rate << " Hz";
    }
}

// A float32 delta that is the float32 of 1/r for a whole rate r is 1/r,
// as miniSEED's 1/samprate gives it, even where no short decimal is (60 Hz
// is 0.016666668 as a float32); a whole number of seconds is itself; any
// other delta is the shortest decimal of its float32.
TEST(SacReaderTest, IntervalOfAWholeRateIsOneOverTheRate) {
    struct Case {
        float delta;
        double interval;
        std::string text;
    };
    const Case cases[] = {
        // delta                          interval     text
        {static_cast<float>(1.0 / 60), 1.0 / 60, "delta 0.016666668 s (60 Hz)"},
        {static_cast<float>(1.0 / 30), 1.0 / 30, "delta 0.033333335 s (30 Hz)"},
        {static_cast<float>(1.0 / 120), 1.0 / 120, "delta 0.008333334 s (120 Hz)"},
        {static_cast<float>(1.0 / 6), 1.0 / 6, "delta 0.16666667 s (6 Hz)"},
        {static_cast<float>(1.0 / 3), 1.0 / 3, "delta 0.33333334 s (3 Hz)"},
        {static_cast<float>(1.0 / 100), 1.0 / 100, "delta 0.01 s"},
        {static_cast<float>(1.0 / 80), 1.0 / 80, "delta 0.0125 s"},
        {1.0f, 1.0, "delta 1 s"},
        {10.0f, 10.0, "delta 10 s"},
        // Not the float32 of 1/r for any whole r: the decimal stored.
        {0.016666f, 0.016666, "delta 0.016666 s"},
        {0.3f, 0.3, "delta 0.3 s"},
        {2.5f, 2.5, "delta 2.5 s"},
    };
    for (const Case& c : cases) {
        SacFile sac;
        sac.delta = c.delta;
        const Trace t = readOne(sac);
        EXPECT_EQ(t.interval, c.interval) << c.text;
        EXPECT_EQ(t.rateText, c.text);
    }
}

// SAC's logical words are false at 0 and true at any other value: writers
// store 1 or -1, and the undefined -12345 leaves a time series evenly
// spaced.  Only 0 is refused (with the damaged files below).
TEST(SacReaderTest, LevenIsFalseOnlyAtZero) {
    for (const std::int32_t leven : {1, -1, -12345, 2}) {
        SacFile sac;
        sac.leven = leven;
        EXPECT_EQ(readOne(sac).allSamples().size(), 4u) << leven;
    }
}

TEST(SacReaderTest, OrientationFromCmpazCmpincElseKcmpnm) {
    struct Case {
        float cmpaz, cmpinc;
        std::string kcmpnm;
        Orientation expected;
        std::string note;
    };
    const Case cases[] = {
        // cmpaz  cmpinc  kcmpnm     orientation               note
        {0.0f, 90.0f, "BH1", Orientation::NorthSouth, ""},
        {360.0f, 90.0f, "BH1", Orientation::NorthSouth, ""},
        {90.0f, 90.0f, "BH2", Orientation::EastWest, ""},
        {0.0f, 0.0f, "BHN", Orientation::Vertical, ""},
        {45.0f, 90.0f, "BHN", Orientation::Unknown, "cmpaz 45, cmpinc 90"},
        {180.0f, 90.0f, "BHN", Orientation::Unknown, "cmpaz 180, cmpinc 90"},
        {0.0f, 180.0f, "BHZ", Orientation::Unknown, "cmpaz 0, cmpinc 180"},
        {-12345.0f, -12345.0f, "BHN", Orientation::NorthSouth, ""},
        {-12345.0f, -12345.0f, "HHE", Orientation::EastWest, ""},
        {90.0f, -12345.0f, "EHZ", Orientation::Vertical, ""},
        {-12345.0f, -12345.0f, "BH1", Orientation::Unknown, "kcmpnm BH1 without cmpaz and cmpinc"},
        {-12345.0f, -12345.0f, "-12345", Orientation::Unknown, "cmpaz, cmpinc and kcmpnm undefined"},
    };
    for (const Case& c : cases) {
        SacFile sac;
        sac.cmpaz = c.cmpaz;
        sac.cmpinc = c.cmpinc;
        sac.kcmpnm = c.kcmpnm;
        const Trace t = readOne(sac);
        EXPECT_EQ(t.orientation, c.expected) << c.cmpaz << " " << c.cmpinc << " " << c.kcmpnm;
        EXPECT_EQ(t.orientationNote, c.note) << c.cmpaz << " " << c.cmpinc << " " << c.kcmpnm;
    }
}

TEST(SacReaderTest, StartNeedsTheWholeReferenceTime) {
    SacFile sac;
    sac.nz[0] = 2016;
    sac.nz[1] = 366;  // 31 December of a leap year
    sac.nz[2] = 23;
    sac.nz[3] = 59;
    sac.nz[4] = 59;
    sac.nz[5] = 250;
    sac.b = -0.5f;
    EXPECT_EQ(readOne(sac).startNs, 1483228799'250'000'000 - 500'000'000);

    sac.nz[5] = -12345;
    const Trace t = readOne(sac);
    EXPECT_FALSE(t.hasStart);
    EXPECT_EQ(t.unit, "counts");
}

TEST(SacReaderTest, DamagedFilesAreRefusedSayingWhatIsWrong) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string name;
        std::vector<unsigned char> bytes;
        std::string message;
    };
    std::vector<Case> cases;
    const auto add = [&](const std::string& name, const SacFile& sac, const std::string& message) {
        cases.push_back({name, sac.bytes(), message});
    };
    {
        SacFile sac;
        std::vector<unsigned char> bytes = sac.bytes();
        bytes.pop_back();
        cases.push_back({"truncated", bytes, "file of 647 bytes, but a version 6 header with npts 4 makes 648"});
        bytes.resize(600);
        cases.push_back({"shorter than a header", bytes, "file of 600 bytes is shorter than the 632-byte SAC header"});
    }
    for (const bool bigEndian : {false, true}) {
        SacFile sac;
        sac.bigEndian = bigEndian;
        sac.npts = 5;
        add("npts beyond the data", sac, "file of 648 bytes, but a version 6 header with npts 5 makes 652");
        sac.npts = -1;
        sac.version = 8;
        add("unknown version", sac,
            bigEndian ? "unknown byte order: the header version reads 134217728 little-endian and 8 big-endian, not 6 or 7"
                      : "unknown byte order: the header version reads 8 little-endian and 134217728 big-endian, not 6 or 7");
    }
    SacFile v7;
    v7.version = 7;
    add("version 7 without its footer", v7, "file of 648 bytes, but a version 7 header with npts 4 makes 824");
    SacFile sample;
    sample.samples[2] = nan;
    add("NaN sample", sample, "sample 3 is not a number (nan)");
    sample.samples[2] = -std::numeric_limits<float>::infinity();
    add("infinite sample", sample, "sample 3 is not a number (-inf)");
    SacFile spectrum;
    spectrum.iftype = 2;
    add("spectrum", spectrum, "iftype 2 is not an evenly spaced time series (1)");
    SacFile uneven;
    uneven.leven = 0;
    add("uneven", uneven, "leven 0: the samples are not evenly spaced");
    const std::pair<float, std::string> deltas[] = {{0.0f, "0"}, {-0.01f, "-0.01"}, {-12345.0f, "-12345"}, {nan, "nan"}};
    for (const auto& [delta, text] : deltas) {
        SacFile sac;
        sac.delta = delta;
        add("delta " + text, sac, "delta " + text + " is not a sample interval");
    }
    SacFile day;
    day.nz[1] = 366;  // 2017 has 365 days
    add("day of year", day, "reference time out of range: nzyear 2017, nzjday 366, nzhour 5, nzmin 31, nzsec 0, nzmsec 0");
    SacFile hour;
    hour.nz[2] = 24;
    add("hour", hour, "reference time out of range: nzyear 2017, nzjday 124, nzhour 24, nzmin 31, nzsec 0, nzmsec 0");
    SacFile farB;
    farB.b = 1e30f;
    add("b far off", farB, "b 1e+30 is not a usable time");
    // Found by fuzzing: a b of 8.6e9 s took the start beyond 64 bits of
    // nanoseconds.
    farB.b = 8644558848.0f;
    add("b beyond 64-bit nanoseconds", farB, "b 8644558848 is not a usable time");

    for (const Case& c : cases) {
        try {
            // A sample is refused when it is read.
            for (const Trace& t : readSac("bad.sac", c.bytes)) (void)t.allSamples();
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.file(), "bad.sac") << c.name;
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

// What the converter's tests write as SAC reads back as written: the start to
// the nanosecond (the sub-millisecond part lives in b), 1/rate as the
// interval, the samples (float32 here) and the codes.
TEST(SacReaderTest, ReadsWhatTheTestWriterWrites) {
    testing::TestChannel channel;
    channel.network = "UT";
    channel.station = "STN11";
    channel.channel = "HHE";
    channel.rate = 200.0;
    channel.startNs = testing::exampleStartNs + 123'456'000;
    channel.samples = testing::testSamples(300, 3);
    for (const auto order : {testing::ByteOrder::Little, testing::ByteOrder::Big}) {
        for (const int version : {6, 7}) {
            const std::string file = testing::sacFile(channel, {order, false, -12345.0f, -12345.0f, version});
            const std::vector<Trace> traces =
                readSac("w.sac", {reinterpret_cast<const unsigned char*>(file.data()), file.size()});
            ASSERT_EQ(traces.size(), 1u);
            const Trace& t = traces[0];
            EXPECT_EQ(t.network, "UT");
            EXPECT_EQ(t.station, "STN11");
            EXPECT_EQ(t.channel, "HHE");
            EXPECT_EQ(t.orientation, Orientation::EastWest);
            EXPECT_EQ(t.interval, 1.0 / 200.0);
            EXPECT_EQ(t.startNs, channel.startNs);
            EXPECT_EQ(t.allSamples(), channel.samples);
        }
    }
}

// A day at 100 Hz as the test writer writes it, read from a file on disk by
// positioned reads: windows at its start, in its middle and at its end are
// the samples written and the same as those ranges of the whole file read.
TEST(SacReaderTest, WindowsOfADayLongFileAreThoseOfTheWholeFile) {
    testing::TestChannel channel;
    channel.channel = "HHN";
    channel.startNs = testing::exampleStartNs;
    channel.samples = testing::testSamples(8'640'000, 11);
    // Big-endian: the byte order a little-endian machine has to turn.
    aratio::testing::TempDir dir;
    dir.write("day.sac", testing::sacFile(channel, {testing::ByteOrder::Big}));
    const std::vector<Trace> traces = readSac(InputFile::open(realSystemCalls(), (dir / "day.sac").string()));
    ASSERT_EQ(traces.size(), 1u);
    const Trace& t = traces[0];
    ASSERT_EQ(t.sampleCount, 8'640'000);
    const std::vector<double> whole = t.allSamples();
    constexpr std::int64_t length = 32768;
    for (const std::int64_t first : {std::int64_t{0}, std::int64_t{4'320'000} - 7, t.sampleCount - length}) {
        const std::vector<double> window = t.readSamples(first, length);
        ASSERT_EQ(window.size(), static_cast<std::size_t>(length));
        for (std::int64_t i = 0; i < length; ++i) {
            const auto k = static_cast<std::size_t>(first + i);
            ASSERT_EQ(window[static_cast<std::size_t>(i)], whole[k]) << first << " + " << i;
            ASSERT_EQ(window[static_cast<std::size_t>(i)], static_cast<float>(channel.samples[k])) << first << " + " << i;
        }
    }
}

// A damaged sample outside the window does not touch it; inside, it is
// refused when the window is read.
TEST(SacReaderTest, ANonFiniteSampleIsRefusedWhereItIsRead) {
    SacFile sac;
    sac.samples = {1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 4.0f, 5.0f};
    const Trace t = readOne(sac);
    EXPECT_EQ(t.readSamples(3, 2), (std::vector<double>{4.0, 5.0}));
    try {
        t.readSamples(1, 3);
        ADD_FAILURE() << "a NaN read";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.file(), "rec.sac");
        EXPECT_EQ(std::string(e.what()), "sample 3 is not a number (nan)");
    }
}

}  // namespace
}  // namespace aratio::convert
