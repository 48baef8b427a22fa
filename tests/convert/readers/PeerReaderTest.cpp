/*
 * Checks readPeer by building small PEER files as text, reading them and comparing the trace that
 * comes back. The text comes from peerFile, whose parameters each replace one part of a
 * well-formed file, and passes through bytesOf and readOne to the reader. fixedWidth makes the
 * column-aligned values that the tests of cut files depend on, while the last two tests take their
 * files from the shared test writer. Damaged files go straight to readPeer, which must throw a
 * ConversionError with the exact message. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "convert/support/RecordingWriters.h"
#include "convert/readers/PeerReader.h"

namespace aratio::convert {
namespace {

// The span only points into the string, so the string has to outlive every use of the span. A
// temporary is good for the one call it is passed to.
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
    // EXPECT_EQ lets the function go on after a wrong count. at(0) then throws on an empty vector,
    // which fails the test instead of reading past the end.
    EXPECT_EQ(traces.size(), 1u);
    return traces.at(0);
}

TEST(PeerReaderTest, ReadsBothSamplingLinesAndValuesInEFormat) {
    // NPTS and DT come as KEY=value with padding, the same without it, or as two bare numbers
    // followed by their names. All three must give 7 values at 0.02 s.
    for (const std::string sampling : {"NPTS=      7, DT=   .0200 SEC", "NPTS=7, DT=.0200 SEC", "      7   .0200    NPTS, DT"}) {
        for (const std::string& text : {peerFile("090", "ACCELERATION TIME SERIES IN UNITS OF G", sampling)}) {
            SCOPED_TRACE(sampling);
            const Trace t = readOne("RSN180_IMPVALL.H_H-E06140.AT2", text);
            EXPECT_EQ(t.file, "RSN180_IMPVALL.H_H-E06140.AT2");
            EXPECT_EQ(t.station, "El Centro Array #9");
            EXPECT_EQ(t.channel, "090");
            EXPECT_EQ(t.orientation, Orientation::EastWest);
            EXPECT_EQ(t.interval, 0.02);
            // The rate text keeps the digits as the file spells them, '.0200', while the interval
            // is the parsed number 0.02.
            EXPECT_EQ(t.rateText, "DT .0200 s");
            EXPECT_EQ(t.unit, "g");
            EXPECT_FALSE(t.hasStart);
            EXPECT_EQ(t.allSamples(), (std::vector<double>{0.001234, -0.5, 2.5, 1.0, -0.2, -1.0, 0.0}));
        }
    }
    // CR LF line ends read the same.
    std::string text = peerFile();
    // Inserting the CR at `at` moves the LF to at + 1, so the search resumes at at + 2. Resuming
    // any earlier would find the same LF again and never end.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
    EXPECT_EQ(readOne("a.AT2", text).allSamples().size(), 7u);
}

TEST(PeerReaderTest, OrientationFromTheAzimuth) {
    struct Case {
        std::string component;
        Orientation orientation;
        std::string note;
    };
    // The azimuth counts as a number, so 0, 000 and 360 are all north, and 90 and 090 both east.
    // 180 lies on the north-south line but points south, and taking it for north would turn the
    // sign of the motion, so it stays Unknown. The note quotes the component as written, as an
    // azimuth if it is a number and as a component if not.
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
        // The channel keeps the component's own spelling, '000' or '360', even where several
        // spellings share an orientation.
        EXPECT_EQ(t.channel, c.component);
    }
}

TEST(PeerReaderTest, UnitFromTheUnitsLineElseTheExtension) {
    struct Case {
        std::string file, units, unit;
    };
    // In 'a.txt' the extension says nothing, so the word Displacement alone must give cm, though
    // the line names no unit. In 'record.vt2' the units line is only '-', so the extension
    // decides, in lower case too.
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

// The values as PEER's writers give them, 5 a line in fields of 15 columns
// with 7 decimals in exponent form, each line opening with `lead` (some
// writers put one blank first).
std::string fixedWidth(const std::vector<double>& values, const std::string& lead = "") {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i % 5 == 0) text += lead;
        // 15 columns hold even a negative value with a three-digit exponent, such as
        // -1.2345678E+100, so 32 bytes leave room to spare.
        char field[32];
        std::snprintf(field, sizeof field, "%15.7E", values[i]);
        text += field;
        // The line ends after each fifth value and after the last. With 10 values both conditions
        // hold at i = 9 and still add one line end, so no blank line follows; an empty list gives
        // an empty text.
        if (i % 5 == 4 || i + 1 == values.size()) text += "\n";
    }
    return text;
}

TEST(PeerReaderTest, DamagedFilesAreRefusedSayingWhatIsWrong) {
    const std::string units = "ACCELERATION TIME SERIES IN UNITS OF G";
    struct Case {
        std::string text;
        std::string message;
    };
    // Cut inside the last value: 1.2345000E-03 becomes 1.2345000E-0, a
    // value 1000 times too big, with the count still NPTS.
    const std::string fixed = fixedWidth({0.5, -0.25, 1e-3, -2.0, 3.5, 7.0, 1.2345e-3});
    // The two characters dropped are the line end and the last exponent digit. The field shrinks
    // from 15 columns to 14, and what is left still reads as a number.
    const std::string cut = fixed.substr(0, fixed.size() - 2);
    // (1X,5E15.7) with the cut value alone on its line.
    const std::string leading = fixedWidth({0.5, -0.25, 1e-3, -2.0, 3.5, 1.2345e-3}, " ");
    // In the third case the fourth field is cut to ' -2.0000', which reads as a number and is
    // counted, so the message gives 4 values and speaks of the count, not the width. '-inf' is
    // refused although common number parsers accept it, and a DT of 0 is refused with the same
    // message as a line without the keys.
    const Case cases[] = {
        {peerFile("0", units, "NPTS=      7, DT=   .0200 SEC", cut),
         "line 6: the last value '1.2345000E-0' takes 14 columns where the others take 15: the file is cut inside its last "
         "value"},
        {peerFile("0", units, "NPTS=      6, DT=   .0200 SEC", leading.substr(0, leading.size() - 2)),
         "line 6: the last value '1.2345000E-0' takes 15 columns where the others take 16: the file is cut inside its last "
         "value"},
        // Three fields and the first 8 columns of a fourth.
        {peerFile("0", units, "NPTS=      7, DT=   .0200 SEC", fixed.substr(0, 3 * 15 + 8)),
         "NPTS is 7 but the file has 4 values"},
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
            // No samples are asked for here: damage among the values has to be found by readPeer
            // itself, before it hands out a trace.
            readPeer("bad.txt", bytesOf(c.text));
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.file(), "bad.txt");
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Files in fixed-width fields, and files whose values are separated by
// blanks in as many digits as each needs, read whole: only a file whose
// fields share a width holds its last to that width.
TEST(PeerReaderTest, TheLastValueIsHeldToTheWidthTheOthersShare) {
    const std::string sampling = "NPTS=      7, DT=   .0200 SEC";
    const std::string units = "ACCELERATION TIME SERIES IN UNITS OF G";
    // In the second text the last value is 15 columns wide and the one before it 16, because that
    // one opens the line. Holding the last value to its neighbour's width would refuse this whole
    // file.
    const std::string values[] = {
        fixedWidth({0.5, -0.25, 1e-3, -2.0, 3.5, 7.0, 1.2345e-3}),
        // 1X,5E15.7: the first field of a line a column wider.
        fixedWidth({0.5, -0.25, 1e-3, -2.0, 3.5, 7.0, 1.2345e-3}, " "),
        "0.5 -0.25 0.001 -2 3.5\n7 0\n",
    };
    for (const std::string& text : values) {
        EXPECT_EQ(readOne("a.AT2", peerFile("0", units, sampling, text)).allSamples().size(), 7u) << text;
    }
}

// What the converter's tests write as PEER reads back as written, in both
// sampling-line forms.
TEST(PeerReaderTest, ReadsWhatTheTestWriterWrites) {
    testing::TestChannel channel;
    channel.station = "STN11";
    channel.samples = testing::testSamples(23, 7);
    // This value has no short decimal form. The exact comparison below holds only if the writer
    // gives enough digits and the reader rounds to the nearest double.
    channel.samples[3] = 1e-7 / 3;
    for (const bool oldStyle : {false, true}) {
        // This is the shared writer, not the peerFile above. It takes DT as text, so '.0050' has
        // to agree with the interval of 0.005 expected below.
        const std::string file = testing::peerFile(channel, "000", ".0050", oldStyle);
        const Trace t = readOne("w.AT2", file);
        EXPECT_EQ(t.station, "STN11");
        EXPECT_EQ(t.orientation, Orientation::NorthSouth);
        EXPECT_EQ(t.interval, 0.005);
        EXPECT_EQ(t.unit, "g");
        EXPECT_EQ(t.allSamples(), channel.samples);
    }
}

// A record of 150000 values (3.8 MB, several blocks; resume points every
// 65536 values): windows read alone are those ranges of the whole read.
TEST(PeerReaderTest, WindowsAreThoseOfTheWholeRecord) {
    testing::TestChannel channel;
    channel.samples = testing::testSamples(150'000, 17);
    // The text is a temporary that is gone after this statement, yet the samples are read further
    // down, so the trace must not depend on the caller's bytes.
    const Trace t = readOne("long.AT2", testing::peerFile(channel, "090", ".0100"));
    ASSERT_EQ(t.sampleCount, 150'000);
    const std::vector<double> whole = t.allSamples();
    EXPECT_EQ(whole, channel.samples);
    // The windows start at 0, 65436, 75001 and 117232. The second runs to 98204 and so crosses the
    // resume point at 65536, the third starts between two resume points, and the fourth crosses
    // 131072 and ends exactly at the last value.
    for (const std::int64_t first : {std::int64_t{0}, std::int64_t{65'536} - 100, std::int64_t{75'001}, std::int64_t{150'000} - 32'768}) {
        const std::vector<double> window = t.readSamples(first, 32'768);
        EXPECT_TRUE(std::equal(window.begin(), window.end(), whole.begin() + first)) << first;
    }
}

}  // namespace
}  // namespace aratio::convert
