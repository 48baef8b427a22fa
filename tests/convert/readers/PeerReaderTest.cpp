#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "convert/support/RecordingWriters.h"
#include "convert/readers/PeerReader.h"

namespace aratio::convert {
namespace {

std::span<const unsigned char> bytesOf(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A PEER NGA file: four header lines, then the values 5 a line.
std::string peerFile(const std::string& component = "090", const std::string& units = "ACCELERATION TIME SERIES IN UNITS OF G",
                     const std::string& sampling = "NPTS=      7, DT=   .0200 SEC",
                     const std::string& values = "  .1234000E-02 -.5000000E+00  0.2500000E+01  1.0000000E+00 -2.0000000E-01\n"
                                                 " -0.1000000E+01  0.0000000E+00\n") {
    return "PEER NGA STRONG MOTION DATABASE RECORD\n"
           "Imperial Valley-06, 10/15/1979, El Centro Array #9, " + component + "\n" + units + "\n" + sampling + "\n" +
           values;
}

Trace readOne(const std::string& file, const std::string& text) {
    const std::vector<Trace> traces = readPeer(file, bytesOf(text));
    EXPECT_EQ(traces.size(), 1u);
    return traces.at(0);
}

TEST(PeerReaderTest, ReadsBothSamplingLinesAndValuesInEFormat) {
    for (const std::string sampling : {"NPTS=      7, DT=   .0200 SEC", "NPTS=7, DT=.0200 SEC", "      7   .0200    NPTS, DT"}) {
        for (const std::string& text : {peerFile("090", "ACCELERATION TIME SERIES IN UNITS OF G", sampling)}) {
            SCOPED_TRACE(sampling);
            const Trace t = readOne("RSN180_IMPVALL.H_H-E06140.AT2", text);
            EXPECT_EQ(t.file, "RSN180_IMPVALL.H_H-E06140.AT2");
            EXPECT_EQ(t.station, "El Centro Array #9");
            EXPECT_EQ(t.channel, "090");
            EXPECT_EQ(t.orientation, Orientation::EastWest);
            EXPECT_EQ(t.interval, 0.02);
            EXPECT_EQ(t.rateText, "DT .0200 s");
            EXPECT_EQ(t.unit, "g");
            EXPECT_FALSE(t.hasStart);
            EXPECT_EQ(t.allSamples(), (std::vector<double>{0.001234, -0.5, 2.5, 1.0, -0.2, -1.0, 0.0}));
        }
    }
    // CR LF line ends read the same.
    std::string text = peerFile();
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
    EXPECT_EQ(readOne("a.AT2", text).allSamples().size(), 7u);
}

TEST(PeerReaderTest, OrientationFromTheAzimuth) {
    struct Case {
        std::string component;
        Orientation orientation;
        std::string note;
    };
    const Case cases[] = {
        {"360", Orientation::NorthSouth, ""},          {"000", Orientation::NorthSouth, ""},
        {"0", Orientation::NorthSouth, ""},            {"090", Orientation::EastWest, ""},
        {"90", Orientation::EastWest, ""},             {"UP", Orientation::Vertical, ""},
        {"DWN", Orientation::Vertical, ""},            {"V", Orientation::Vertical, ""},
        {"045", Orientation::Unknown, "azimuth 045"},  {"315", Orientation::Unknown, "azimuth 315"},
        {"180", Orientation::Unknown, "azimuth 180"},  {"H1", Orientation::Unknown, "component 'H1'"},
    };
    for (const Case& c : cases) {
        const Trace t = readOne("a.AT2", peerFile(c.component));
        EXPECT_EQ(t.orientation, c.orientation) << c.component;
        EXPECT_EQ(t.orientationNote, c.note) << c.component;
        EXPECT_EQ(t.channel, c.component);
    }
}

TEST(PeerReaderTest, UnitFromTheUnitsLineElseTheExtension) {
    struct Case {
        std::string file, units, unit;
    };
    const Case cases[] = {
        {"a.AT2", "ACCELERATION TIME SERIES IN UNITS OF G", "g"},
        {"a.VT2", "VELOCITY TIME SERIES IN UNITS OF CM/S", "cm/s"},
        {"a.VT2", "VELOCITY TIME HISTORY IN UNITS OF CM/SEC", "cm/s"},
        {"a.DT2", "DISPLACEMENT TIME SERIES IN UNITS OF CM", "cm"},
        {"a.txt", "Displacement time series", "cm"},
        {"record.vt2", "-", "cm/s"},
    };
    for (const Case& c : cases) EXPECT_EQ(readOne(c.file, peerFile("0", c.units)).unit, c.unit) << c.units;
}

TEST(PeerReaderTest, DamagedFilesAreRefusedSayingWhatIsWrong) {
    const std::string units = "ACCELERATION TIME SERIES IN UNITS OF G";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {peerFile("0", units, "NPTS=      8, DT=   .0200 SEC"), "NPTS is 8 but the file has 7 values"},
        {peerFile("0", units, "NPTS=      6, DT=   .0200 SEC"), "more than NPTS 6 values (line 6)"},
        {peerFile("0", units, "NPTS=      7, DT=   .0200 SEC", "1 2 3 4 5\n6 7.0E 8\n"), "line 6: '7.0E' is not a number"},
        {peerFile("0", units, "NPTS=      7, DT=   .0200 SEC", "1 2 3 4 5\n6 -inf\n"), "line 6: '-inf' is not a number"},
        {peerFile("0", units, "NPTS=      7, DT=   0 SEC"),
         "the fourth line 'NPTS=      7, DT=   0 SEC' gives no NPTS and DT (NPTS=   3000, DT=   .0200 SEC)"},
        {peerFile("0", units, "7 .0200"), "the fourth line '7 .0200' gives no NPTS and DT (NPTS=   3000, DT=   .0200 SEC)"},
        {peerFile("0", "TIME SERIES"), "the units line 'TIME SERIES' names no unit (G, CM/S or CM)"},
        {"PEER NGA STRONG MOTION DATABASE RECORD\nno comma here\n" + units + "\nNPTS= 1, DT= .01 SEC\n1\n",
         "the second line 'no comma here' has no comma before the component"},
        {"PEER NGA STRONG MOTION DATABASE RECORD\nevent, date\n", "the header ends after 2 of its 4 lines"},
    };
    for (const Case& c : cases) {
        try {
            readPeer("bad.txt", bytesOf(c.text));
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.file(), "bad.txt");
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// What the converter's tests write as PEER reads back as written, in both
// sampling-line forms.
TEST(PeerReaderTest, ReadsWhatTheTestWriterWrites) {
    testing::TestChannel channel;
    channel.station = "STN11";
    channel.samples = testing::testSamples(23, 7);
    channel.samples[3] = 1e-7 / 3;
    for (const bool oldStyle : {false, true}) {
        const std::string file = testing::peerFile(channel, "000", ".0050", oldStyle);
        const Trace t = readOne("w.AT2", file);
        EXPECT_EQ(t.station, "STN11");
        EXPECT_EQ(t.orientation, Orientation::NorthSouth);
        EXPECT_EQ(t.interval, 0.005);
        EXPECT_EQ(t.unit, "g");
        EXPECT_EQ(t.allSamples(), channel.samples);
    }
}

}  // namespace
}  // namespace aratio::convert
