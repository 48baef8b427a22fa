/*
 * Runs the waveform loading on the in-memory system: a test puts file texts into the fake, passes
 * blank-padded names, and checks the headers, row counts and intervals returned and the series
 * filled in RunData. A failed load ends the run, so those tests go through runToEnd and compare
 * the report on the fake's standard error. Tests that loop over a table restart the run and
 * replace the data before each case, so that nothing carries over. The last test reads a file
 * outside a run, where the rows come back in a vector and a refusal is an exception.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/RunData.h"
#include "run/RunPhases.h"
#include "support/FakeSystemTest.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/runtime/Termination.h"
#include "waveform/WaveformFile.h"
#include "waveform/WaveformReader.h"

namespace aratio {
namespace {

using testing::FakeSystemTest;

// Blanks go in first because copy() writes neither padding nor a terminator. It also stops at the
// size of the field, so a longer name would be cut.
Text90 name90(const std::string& name) {
    Text90 t;
    t.fill(' ');
    name.copy(t.data(), t.size());
    return t;
}

std::string text(const Text90& t) { return std::string(t.data(), t.size()); }
// Gives an expected word the shape of a header field: "UD" becomes 2 letters and 88 blanks. text()
// keeps the blanks, so the comparisons check the padding too.
std::string pad(const std::string& s) { return (s + std::string(90, ' ')).substr(0, 90); }

class WaveformReaderTest : public FakeSystemTest {
protected:
    std::unique_ptr<RunData> d = std::make_unique<RunData>();
    FileNames names{};
    std::array<Text90, 4> header{};

    void SetUp() override {
        FakeSystemTest::SetUp();
        connect();
    }

    // A fresh run for the next case of a table.
    void restartWithNewData() {
        // The order matters: connect() has to act on the restarted run, and the report is cleared
        // so that the next case can compare the whole of it. New data removes the rows of the case
        // before, which would otherwise show up behind a shorter file.
        restartRun();
        connect();
        fake.stderrData.clear();
        d = std::make_unique<RunData>();
        names = FileNames{};
    }

    LoadedFiles loadBoth() {
        return loadWaveformFiles(table(), names, {d->time1, d->xr1, d->xr2, d->xr3}, {d->time2, d->yr1, d->yr2, d->yr3});
    }

    // Loads file No.1 alone, with the header going to the fixture's own fields; file No.2 and its
    // series stay out of it.
    LoadedRows loadFile1(const std::string& data) {
        fake.files["a.txt"].data = data;
        names.infile1 = name90("a.txt");
        return loadWaveform(table(), waveformFile1, names.infile1,
                            {{&header[0], &header[1], &header[2], &header[3]}, d->time1, d->xr1, d->xr2, d->xr3});
    }
};

TEST_F(WaveformReaderTest, LoadsBothFilesAndDerivesCountsAndIntervals) {
    // The quotes keep "Station A" together as one of the four header words. This file ends its
    // lines with CR LF, the other with LF alone.
    fake.files["one.txt"].data = "'Station A' NS EW UD\r\n0.0 1 2 3\r\n0.01 4 5 6\r\n0.03 7 8 9\r\n";
    fake.files["two.txt"].data = "'File two' x y z\n0.5 -1 -2 -3\n0.75 -4 -5 -6\n";
    names.infile1 = name90("one.txt");
    names.infile2 = name90("two.txt");

    const LoadedFiles loaded = loadBoth();

    EXPECT_EQ(text(loaded.file1.header[0]), pad("Station A"));
    EXPECT_EQ(text(loaded.file1.header[3]), pad("UD"));
    EXPECT_EQ(text(loaded.file2.header[0]), pad("File two"));
    EXPECT_EQ(text(loaded.file2.header[3]), pad("z"));
    EXPECT_EQ(loaded.file1.rows.count, 3);
    EXPECT_EQ(loaded.file2.rows.count, 2);
    // Only the first two times count; the uneven third step is not examined.
    EXPECT_EQ(loaded.file1.rows.interval, 0.01 - 0.0);
    EXPECT_EQ(loaded.file2.rows.interval, 0.75 - 0.5);
    EXPECT_EQ(d->time1(3), 0.03);
    EXPECT_EQ(d->xr1(2), 4);
    EXPECT_EQ(d->xr3(3), 9);
    EXPECT_EQ(d->yr2(2), -5);
    // Row 4 does not exist in the file, so its element must still be 0.
    EXPECT_EQ(d->time1(4), 0.0);
    // Connections 11 and 12 serve the two files, and a finished load has closed both.
    EXPECT_EQ(findConnection(11), nullptr);
    EXPECT_EQ(findConnection(12), nullptr);
    EXPECT_EQ(fake.openHandles(), 0);
}

struct CountCase {
    const char* name;
    std::string data;
    std::int32_t count;
    // Taken from the stored elements whatever the count is. With the single row 2.5, time(2) is
    // still 0 and the interval is 0 - 2.5 = -2.5.
    double interval;  // time(2) - time(1)
    // Most lists go one element past the last stored row, where a 0 shows that nothing more was
    // written.
    std::vector<double> c1;  // expected xr1(1), xr1(2), ...
};

// A row takes four values, from several records if need be, and the rest of the last record is
// dropped. If the file ends before the row is complete, the values read so far stay stored but the
// row is not counted: "0.5 7" leaves 7 in xr1(2) and 0.5 in time1(2), with a count of 1. An
// unterminated row with exactly four values counts; with a fifth value it does not.
TEST_F(WaveformReaderTest, RowCountsAndIntervals) {
    const std::vector<CountCase> cases = {
        {"header without rows", "a b c d\n", 0, 0.0, {0, 0}},
        {"one row", "a b c d\n2.5 1 0 0\n", 1, -2.5, {1, 0}},
        {"three rows with LF", "a b c d\n0 1 0 0\n1 2 0 0\n2 3 0 0\n", 3, 1.0, {1, 2, 3, 0}},
        {"three rows without LF", "a b c d\n0 1 0 0\n1 2 0 0\n2 3 0 0", 3, 1.0, {1, 2, 3, 0}},
        {"three rows and empty lines", "a b c d\n0 1 0 0\n1 2 0 0\n2 3 0 0\n\n  \n\n", 3, 1.0, {1, 2, 3, 0}},
        {"three rows, CR LF", "a b c d\r\n0 1 0 0\r\n1 2 0 0\r\n2 3 0 0\r\n", 3, 1.0, {1, 2, 3, 0}},
        {"fifth value on the unterminated last row", "a b c d\n0 1 0 0\n1 2 0 0 9", 1, 1.0, {1, 2, 0}},
        {"fifth value on a terminated row", "a b c d\n0 1 0 0 9\n1 2 0 0 9\n", 2, 1.0, {1, 2, 0}},
        {"row over two records", "a b c d\n0 1\n0 0\n1 2 0 0\n", 2, 1.0, {1, 2}},
        {"short last row is stored, not counted", "a b c d\n0 1 0 0\n0.5 7\n", 1, 0.5, {1, 7, 0}},
        {"only a short row", "a b c d\n3 7\n", 0, -3.0, {7, 0}},
        {"three header words lose the next record", "a b c\nd 9 9 9\n0 1 0 0\n1 2 0 0\n", 2, 1.0, {1, 2}},
        {"null values read as zero and count", "a b c d\n0,,5,6\n1 / 9 9\n2 3 0 0\n", 3, 1.0, {0, 0, 3}},
        {"slash in the header ends it", "a b/c d\n0 1 0 0\n1 2 0 0\n", 2, 1.0, {1, 2}},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithNewData();
        const LoadedRows rows = loadFile1(c.data);
        EXPECT_EQ(rows.count, c.count);
        EXPECT_EQ(rows.interval, c.interval);
        EXPECT_EQ(d->time1(2) - d->time1(1), c.interval);
        // The series count from 1 and the vector from 0, hence k + 1.
        for (std::size_t k = 0; k < c.c1.size(); ++k) EXPECT_EQ(d->xr1(static_cast<int>(k + 1)), c.c1[k]) << k + 1;
    }
}

// The full row past the end raises the count to mwv + 1; the short row after it adds nothing. Its
// values are negative so that a stray store would stand out.
TEST_F(WaveformReaderTest, RowsBeyondTheCapacityAreCountedButNotStored) {
    std::string data = "h e a d\n";
    for (int k = 1; k <= mwv; ++k) data += std::to_string(k) + " 1 2 3\n";
    data += "-1 -2 -3 -4\n";  // row 33001
    data += "-5 -6";          // a short row 33002

    EXPECT_EQ(loadFile1(data).count, mwv + 1);
    EXPECT_EQ(d->time1(mwv), mwv);
    EXPECT_EQ(d->xr3(mwv), 3);
    // The storage right behind each series is the next series of the run.
    EXPECT_EQ(d->xr1(1), 1);
    // Had row 33001 been stored, its -2 from xr1 would have landed here in place of the 2.
    EXPECT_EQ(d->xr2(1), 2);
    EXPECT_EQ(d->xr3(1), 3);
    EXPECT_EQ(d->time2(1), 0);
}

TEST_F(WaveformReaderTest, FailuresEndTheRunWithTheirReport) {
    struct ErrorCase {
        const char* name;
        std::string data1;
        std::string data2;
        // Compared as the whole error output. The reported line tells the step: 28 and 36 are the
        // headers of files No.1 and No.2, 30 and 38 their rows. Item numbers start again with each
        // row, so the x in "1 x 3 4" is item 2. A CR alone ends no record, so that file fails
        // while its header is read.
        std::string report;
    };
    const std::vector<ErrorCase> cases = {
        {"empty file No.1", "", "x y z w\n",
         "At line 28 of file aratio (connection 11, file 'one.txt')\naratio runtime error: End of file\n"},
        {"CR-only line ends", "a b c d\r0 1 2 3\r1 2 3 4\r", "",
         "At line 28 of file aratio (connection 11, file 'one.txt')\naratio runtime error: End of file\n"},
        {"bad value in a row of file No.2", "a b c d\n0 1 2 3\n", "a b c d\n0 1 2 3\n1 x 3 4\n",
         "At line 38 of file aratio (connection 12, file 'two.txt')\n"
         "aratio runtime error: Bad real number in item 2 of list input\n"},
        {"header of file No.2 ends early", "a b c d\n0 1 2 3\n", "a b\n",
         "At line 36 of file aratio (connection 12, file 'two.txt')\naratio runtime error: End of file\n"},
        {"lone point in file No.1", "a b c d\n0 . 2 3\n", "a b c d\n",
         "At line 30 of file aratio (connection 11, file 'one.txt')\n"
         "aratio runtime error: Error during floating point read\n"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithNewData();
        fake.opens.clear();
        fake.files["one.txt"].data = c.data1;
        fake.files["two.txt"].data = c.data2;
        names.infile1 = name90("one.txt");
        names.infile2 = name90("two.txt");
        EXPECT_EQ(runToEnd([&] { loadBoth(); }), 2);
        EXPECT_EQ(fake.stderrData, c.report);
        // Every connection is closed at the end of the run.
        EXPECT_EQ(fake.openHandles(), 0);
    }
}

TEST_F(WaveformReaderTest, FileNo2IsNotTouchedWhenFileNo1CannotBeOpened) {
    // Returning a value replaces the result of the open, with errno giving the cause; nullopt lets
    // the other opens go on as usual.
    fake.openHook = [](const std::string& path, int) -> std::optional<int> {
        if (path != "nodir/one.txt") return std::nullopt;
        errno = ENOENT;
        return -1;
    };
    fake.files["two.txt"].data = "a b c d\n";
    names.infile1 = name90("nodir/one.txt");
    names.infile2 = name90("two.txt");
    EXPECT_EQ(runToEnd([&] { loadBoth(); }), 2);
    // The connection has no file name yet when the open fails, so the name appears only in the
    // message.
    EXPECT_EQ(fake.stderrData,
              "At line 27 of file aratio (connection 11, file '')\n"
              "aratio runtime error: File 'nodir/one.txt' does not exist\n");
    // rfind from position 0 can match only at the start, which makes this a test for the prefix.
    for (const std::string& open : fake.opens) EXPECT_EQ(open.rfind("two.txt", 0), std::string::npos) << open;
}

// The open succeeds by creating the file, so the run fails one step later, at the header, and
// leaves the empty file behind.
TEST_F(WaveformReaderTest, AMissingFileIsCreatedEmptyAndEndsAtTheHeader) {
    names.infile1 = name90("new.txt");
    names.infile2 = name90("two.txt");
    EXPECT_EQ(runToEnd([&] { loadBoth(); }), 2);
    EXPECT_EQ(fake.stderrData,
              "At line 28 of file aratio (connection 11, file 'new.txt')\naratio runtime error: End of file\n");
    ASSERT_EQ(fake.files.count("new.txt"), 1u);
    EXPECT_EQ(fake.files["new.txt"].data, "");
}

// Outside a run: the same reading into memory that grows, the run's report
// as the refusal, and nothing created for a missing file.
TEST_F(WaveformReaderTest, AFileReadOutsideARunHoldsEveryRowAndIsRefusedWithTheRunsReport) {
    std::string text = "STN 2017-05-04T05:31:00.000000Z dt=0.5 gal\n";
    // "2*-1" is a repeat count and stands for two values of -1, which completes the four of a row.
    // The 40000 rows exceed the capacity of the run's series.
    for (int k = 0; k < 40000; ++k) text += std::to_string(k * 0.5) + " " + std::to_string(k) + " 2*-1\n";
    fake.files["big.txt"].data = text + "20000.5 7";  // a row cut short: left out
    const WaveformFileContents big = readWaveformFile(fake, AT_FDCWD, "big.txt");
    EXPECT_EQ(big.header, (std::array<std::string, 4>{"STN", "2017-05-04T05:31:00.000000Z", "dt=0.5", "gal"}));
    // The rows lie flat in one vector, four numbers to a row. The last full row has k = 39999 and
    // so the time 19999.5.
    ASSERT_EQ(big.rows.size(), 4U * 40000U);
    EXPECT_EQ((std::vector<double>(big.rows.end() - 4, big.rows.end())), (std::vector<double>{19999.5, 39999, -1, -1}));

    fake.files["bad.txt"].data = "a b c d\n0 1 2 3\n0.5 1 x 3\n";
    try {
        readWaveformFile(fake, AT_FDCWD, "bad.txt");
        ADD_FAILURE() << "bad.txt was read";
    } catch (const WaveformRefused& e) {
        // The same wording as in a run, with its line and connection numbers, but without the
        // final line end.
        EXPECT_STREQ(e.what(),
                     "At line 30 of file aratio (connection 11, file 'bad.txt')\n"
                     "aratio runtime error: Bad real number in item 3 of list input");
    }
    try {
        readWaveformFile(fake, AT_FDCWD, "none.txt");
        ADD_FAILURE() << "none.txt was read";
    } catch (const WaveformRefused& e) {
        EXPECT_NE(std::string(e.what()).find("File 'none.txt' does not exist"), std::string::npos) << e.what();
    }
    // Unlike the load within a run, this reading must not create the missing file.
    EXPECT_EQ(fake.files.count("none.txt"), 0U);
    EXPECT_EQ(fake.stderrData, "");
    // One character more than a 90-character name field holds; this is reported as a bad argument,
    // not as a refused file.
    EXPECT_THROW(readWaveformFile(fake, AT_FDCWD, std::string(91, 'n')), std::invalid_argument);
}

}  // namespace
}  // namespace aratio
