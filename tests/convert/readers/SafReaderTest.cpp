/*
 * Checks readSaf, which turns one SESAME ASCII text of three columns into three traces, one a
 * column. Nearly all the small files start from the shared constants `header` and `rows`, with
 * replaced swapping one line for another, so a test shows only what differs from a good file. Good
 * files are checked field by field and sample by sample, and damaged ones must throw a
 * ConversionError with the exact message. The rotation test also passes the traces on to
 * gatherChannels and chooseComponents, to show that the reader's note reaches the user. The last
 * two tests read files from the shared test writer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "convert/ChannelSelection.h"
#include "convert/support/RecordingWriters.h"
#include "convert/readers/SafReader.h"

namespace aratio::convert {
namespace {

// The span does not own the bytes: the string must live until the call that takes the span
// returns.
std::span<const unsigned char> bytesOf(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

const std::string header =
    "SESAME ASCII data format (saf) v. 1   (this line cannot be modified)\n"
    "# a comment = not a key\n"
    "STA_CODE = STN11\n"
    "START_TIME = 2003 05 02 10 12 33.450\n"
    "SAMP_FREQ = 100\n"
    "NDAT = 3\n"
    "CH0_ID = V\n"
    "CH1_ID = N\n"
    "CH2_ID = E\n"
    "UNITS = m/s\n"
    "GAIN = 1.0\n"
    "####--------------------------------------------\n";
// Each row is one instant and each column one channel. The middle row mixes a sign, an exponent
// and a leading plus, all of which must read as numbers.
const std::string rows = "1 2 3\n-4.5 5e-3 +6\n7 8 9\n";

// Changes the first occurrence only, in a copy, so the shared header stays as it is. If `from`
// does not occur, find gives npos and replace throws std::out_of_range, so a test whose text no
// longer matches the header fails instead of checking an unchanged file.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

std::string crlf(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

TEST(SafReaderTest, ReadsThreeChannelsInTheirColumnOrder) {
    // The second text has CR LF line ends and two blank lines after the rows. The blank lines must
    // not count as rows, or the file would have more than its NDAT of 3.
    for (const std::string& text : {header + rows, crlf(header + rows) + "\r\n\r\n"}) {
        const std::vector<Trace> t = readSaf("survey.saf", bytesOf(text));
        ASSERT_EQ(t.size(), 3u);
        const Orientation expected[] = {Orientation::Vertical, Orientation::NorthSouth, Orientation::EastWest};
        const std::string ids[] = {"V", "N", "E"};
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(t[c].file, "survey.saf");
            EXPECT_EQ(t[c].station, "STN11");
            EXPECT_EQ(t[c].channel, ids[c]);
            EXPECT_EQ(t[c].orientation, expected[c]);
            EXPECT_EQ(t[c].interval, 0.01);
            EXPECT_EQ(t[c].rateText, "100 Hz");
            EXPECT_EQ(t[c].unit, "m/s");
            EXPECT_TRUE(t[c].hasStart);
            // 2003-05-02 10:12:33 taken as UTC is 1051870353 s after 1970, and the .450 adds
            // 450000000 ns.
            EXPECT_EQ(t[c].startNs, 1051870353'450'000'000);
        }
        // A trace reads down its column: the first takes 1, -4.5 and 7 from the three rows.
        EXPECT_EQ(t[0].allSamples(), (std::vector<double>{1, -4.5, 7}));
        EXPECT_EQ(t[1].allSamples(), (std::vector<double>{2, 5e-3, 8}));
        EXPECT_EQ(t[2].allSamples(), (std::vector<double>{3, 6, 9}));
    }
}

TEST(SafReaderTest, OptionalKeysAndOtherChannelOrders) {
    // The order of the letters decides which column is which direction, so column 0 becomes north
    // here.
    std::string text = replaced(header, "CH0_ID = V", "CH0_ID = N");
    text = replaced(text, "CH1_ID = N", "CH1_ID = E");
    // An unfamiliar letter is not an error. The column is read with orientation Unknown and a note
    // that names the key and its value.
    text = replaced(text, "CH2_ID = E", "CH2_ID = X");
    // Without UNITS the unit is counts, and without START_TIME the trace has no start. SAMP_FREQ
    // has no such fallback: the test of damaged files expects a header without it to be refused.
    text = replaced(text, "UNITS = m/s\n", "");
    text = replaced(text, "START_TIME = 2003 05 02 10 12 33.450\n", "");
    text = replaced(text, "SAMP_FREQ = 100", "SAMP_FREQ = 200.0");
    const std::vector<Trace> t = readSaf("survey.saf", bytesOf(text + rows));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].orientation, Orientation::NorthSouth);
    EXPECT_EQ(t[1].orientation, Orientation::EastWest);
    EXPECT_EQ(t[2].orientation, Orientation::Unknown);
    EXPECT_EQ(t[2].orientationNote, "CH2_ID X");
    EXPECT_EQ(t[0].unit, "counts");
    EXPECT_FALSE(t[0].hasStart);
    EXPECT_EQ(t[0].interval, 0.005);
}

TEST(SafReaderTest, DamagedFilesAreRefusedSayingWhatIsWrong) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"SESAME ASCII data format v. 2\n" + header.substr(header.find('\n') + 1) + rows,
         "the first line does not start with 'SESAME ASCII data format (saf) v. 1'"},
        {replaced(header, "####", "") + rows, "line 12: '----------------------------------------'... is not a KEY = value line"},
        {header.substr(0, header.find("####")), "no line starting with #### ends the header"},
        {replaced(header, "NDAT = 3", "NDAT = 4") + rows, "NDAT is 4 but the file has 3 rows"},
        {replaced(header, "NDAT = 3", "NDAT = 2") + rows, "more than NDAT 2 rows (line 15)"},
        {replaced(header, "NDAT = 3", "NDAT = three") + rows, "NDAT 'three' is not a number of rows"},
        {header + "1 2 3\n4 5\n7 8 9\n", "line 14 has 2 values, not 3"},
        {header + "1 2 3\n4 5 6 7\n7 8 9\n", "line 14 has more than 3 values"},
        {header + "1 2 3\n4 5.5.5 6\n7 8 9\n", "line 14: '5.5.5' is not a number"},
        {header + "1 2 3\n4 nan 6\n7 8 9\n", "line 14: 'nan' is not a number"},
        {replaced(header, "SAMP_FREQ = 100\n", "") + rows, "the header has no SAMP_FREQ"},
        {replaced(header, "SAMP_FREQ = 100", "SAMP_FREQ = 0") + rows, "SAMP_FREQ '0' is not a sampling frequency"},
        {replaced(header, "CH2_ID = E", "CH2_ID =") + rows, "the header has no CH2_ID"},
        {replaced(header, "UNITS = m/s", "NDAT = 3") + rows, "line 10: the key 'NDAT' is given twice"},
        {replaced(header, "33.450", "33,450") + rows,
         "START_TIME '2003 05 02 10 12 33,450' is not a time YYYY MM DD hh mm ss.sss"},
        // Cut inside the last row: its values are as long as each needs, so
        // only the missing line end tells (9.5e-3 cut to 9.5 reads).
        {header + "1 2 3\n-4.5 5e-3 +6\n7 8 9.5", "line 15, the last row, has no line end: the file is cut short, perhaps inside its last value"},
        {replaced(header, "GAIN = 1.0", "NORTH_ROT = thirty") + rows, "NORTH_ROT 'thirty' is not an angle in degrees"},
        // Two columns of one direction: which is mislabelled the file does
        // not say.
        {replaced(header, "CH2_ID = E", "CH2_ID = N") + rows,
         "CH1_ID and CH2_ID are both 'N': two columns cannot be one channel; each of CH0_ID, CH1_ID and CH2_ID names a "
         "different one of V, N and E"},
        {replaced(header, "CH2_ID = E", "CH2_ID = Z") + rows,
         "CH0_ID V and CH2_ID Z both name the vertical: each of CH0_ID, CH1_ID and CH2_ID names a different one of V, N "
         "and E"},
        // A header is a few hundred bytes; a file with more is not gathered.
        {replaced(header, "GAIN = 1.0", "REMARK = " + std::string(70'000, 'x')) + rows,
         "line 11: the header's KEY = value lines hold more than 65536 bytes before the #### line: not a SESAME ASCII "
         "file, or a damaged one"},
    };
    for (const Case& c : cases) {
        try {
            // Bad rows must be refused by this call alone, without any samples being asked for, so
            // the reader has to go through all the rows before it returns traces.
            readSaf("bad.saf", bytesOf(c.text));
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.file(), "bad.saf");
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// NORTH_ROT turns the horizontals from north and east: N and E are then
// rotated channels, which are refused unless --components maps them.
TEST(SafReaderTest, HorizontalsRotatedByNorthRotAreNotNorthAndEast) {
    struct Case {
        std::string northRot;
        Orientation n, e;
        std::string note;
    };
    // 0, 0.0 and 360 are all no rotation, so the angle is compared as a number and a full turn
    // counts as none. Any other angle takes the orientation from both horizontals, while the
    // vertical keeps its own, as a turn about the vertical axis does not move it.
    const Case cases[] = {
        // NORTH_ROT  CH1_ID N                   CH2_ID E                note of N
        {"0", Orientation::NorthSouth, Orientation::EastWest, ""},
        {"0.0", Orientation::NorthSouth, Orientation::EastWest, ""},
        {"360", Orientation::NorthSouth, Orientation::EastWest, ""},
        {"30", Orientation::Unknown, Orientation::Unknown,
         "CH1_ID N, but NORTH_ROT 30 turns the horizontals 30 degrees from north and east"},
        {"-12.5", Orientation::Unknown, Orientation::Unknown,
         "CH1_ID N, but NORTH_ROT -12.5 turns the horizontals -12.5 degrees from north and east"},
    };
    for (const Case& c : cases) {
        const std::string text = replaced(header, "GAIN = 1.0", "NORTH_ROT = " + c.northRot) + rows;
        const std::vector<Trace> t = readSaf("survey.saf", bytesOf(text));
        ASSERT_EQ(t.size(), 3u);
        EXPECT_EQ(t[0].orientation, Orientation::Vertical) << c.northRot;
        EXPECT_EQ(t[1].orientation, c.n) << c.northRot;
        EXPECT_EQ(t[2].orientation, c.e) << c.northRot;
        EXPECT_EQ(t[1].orientationNote, c.note) << c.northRot;
        // Only rotated files go on to the refusal below; with an angle of 0 or 360 the components
        // are known and there is nothing to refuse.
        if (c.n != Orientation::Unknown) continue;
        try {
            // The empty second argument gives no mapping, so the choice rests on the orientations
            // alone and has to fail for the Unknown horizontals.
            chooseComponents(gatherChannels({t}), {});
            ADD_FAILURE() << c.northRot << ": rotated horizontals taken for NS and EW";
        } catch (const ConversionError& e) {
            // Only part of the message is compared, because the rest belongs to chooseComponents.
            // What matters is that it repeats the angle, so the user learns why N and E were not
            // taken.
            EXPECT_NE(std::string(e.what()).find("NORTH_ROT " + c.northRot + " turns the horizontals"), std::string::npos)
                << e.what();
        }
    }
}

// What the converter's tests write as SAF reads back as written.
TEST(SafReaderTest, ReadsWhatTheTestWriterWrites) {
    std::array<testing::TestChannel, 3> channels;
    for (unsigned c = 0; c < 3; ++c) {
        channels[c].station = "STN11";
        channels[c].rate = 250.0;
        // 450 ms fits the three decimals of START_TIME's seconds, so the start can be compared to
        // the nanosecond. A finer part would not fit in that form.
        channels[c].startNs = testing::exampleStartNs + 450'000'000;
        channels[c].samples = testing::testSamples(77, c);
    }
    // -0.1 has no exact binary form, so the exact comparison below shows that the decimal text
    // leads back to the same double.
    channels[1].samples[5] = -0.1;
    // The letters go with the channels by position: channel 0 is written as E, 1 as V and 2 as N.
    // This order differs from the V, N, E of the header above, so a reader that assumed a fixed
    // order would fail.
    const std::string file = testing::safFile(channels, {'E', 'V', 'N'}, "m/s");
    const std::vector<Trace> t = readSaf("w.saf", bytesOf(file));
    ASSERT_EQ(t.size(), 3u);
    const Orientation expected[] = {Orientation::EastWest, Orientation::Vertical, Orientation::NorthSouth};
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(t[c].orientation, expected[c]);
        EXPECT_EQ(t[c].interval, 1.0 / 250.0);
        EXPECT_EQ(t[c].startNs, channels[c].startNs);
        EXPECT_EQ(t[c].unit, "m/s");
        EXPECT_EQ(t[c].allSamples(), channels[c].samples);
    }
}

// A survey of 100000 rows (more than a block; resume points every 65536
// rows): each channel's windows read alone are those ranges of the whole
// read, and the whole is what was written.
TEST(SafReaderTest, WindowsAreThoseOfTheWholeRecord) {
    std::array<testing::TestChannel, 3> channels;
    for (unsigned c = 0; c < 3; ++c) channels[c].samples = testing::testSamples(100'000, 20 + c);
    // The text is gone once this statement ends, and the samples are read later, so the traces
    // must hold what they need themselves.
    const std::vector<Trace> t = readSaf("long.saf", bytesOf(testing::safFile(channels, {'V', 'N', 'E'})));
    ASSERT_EQ(t.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        // A wrong count ends the test here, as the windows below are placed for 100000 rows.
        ASSERT_EQ(t[c].sampleCount, 100'000);
        const std::vector<double> whole = t[c].allSamples();
        EXPECT_EQ(whole, channels[c].samples);
        // The windows start at 0, 65436 and 67232. The second crosses the resume point at row
        // 65536, and the third starts 1696 rows after it and ends at the last row.
        for (const std::int64_t first : {std::int64_t{0}, std::int64_t{65'536} - 100, std::int64_t{100'000} - 32'768}) {
            const std::vector<double> window = t[c].readSamples(first, 32'768);
            EXPECT_TRUE(std::equal(window.begin(), window.end(), whole.begin() + first)) << c << " " << first;
        }
    }
}

}  // namespace
}  // namespace aratio::convert
