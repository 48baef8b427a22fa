// The ends of a run: silent stop, error report, memory report, and a report
// started while another is being written.

#include <gtest/gtest.h>

#include "support/FakeSystemTest.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/runtime/Termination.h"

namespace aratio {
namespace {

// Runs are brought to their end inside runToEnd, and the exit status, the output and the
// connections left open are checked. The status tells the endings apart: 0 for a stop, 2 for a
// reported error, 1 for a memory failure, 4 for a report begun within another. Records still in
// the buffer of standard output are written out as the run ends, after any report.
class TerminationTest : public testing::FakeSystemTest {};

TEST_F(TerminationTest, SilentStopWritesOutBufferedOutputAndExitsZero) {
    connect();
    Connection& out = *findConnection(stdoutConnection);
    out.beginWrite(17);
    out.endRecord();
    // The write statement is still open, without endWrite, yet its finished record must reach
    // standard output.
    EXPECT_EQ(runToEnd([&] { stopRun(); }), 0);
    EXPECT_EQ(fake.stdoutData, "\r\n");
    EXPECT_EQ(fake.stderrData, "");
    EXPECT_EQ(findConnection(stdoutConnection), nullptr);
}

TEST_F(TerminationTest, ErrorReportIsTwoLinesInTwoWritesBeforeStandardOutput) {
    connect();
    fake.files["data/a.txt"].data = "";
    openFile(11, "data/a.txt" + std::string(80, ' '), 27);
    Connection& out = *findConnection(stdoutConnection);
    out.beginWrite(18);
    out.writeChars(" banner");
    out.endRecord();
    EXPECT_EQ(runToEnd([&] { reportError(28, 11, "End of file"); }), 2);
    ASSERT_EQ(fake.writes.size(), 3u);
    EXPECT_EQ(fake.writes[0].fd, 2);
    // The file was opened with 80 trailing blanks, which the report leaves out.
    EXPECT_EQ(fake.writes[0].bytes, "At line 28 of file aratio (connection 11, file 'data/a.txt')\n");
    EXPECT_EQ(fake.writes[1].bytes, "aratio runtime error: End of file\n");
    EXPECT_EQ(fake.writes[2].fd, 1);  // standard output reaches its file after the report
    EXPECT_EQ(fake.stdoutData, " banner\r\n");
    EXPECT_EQ(fake.openHandles(), 0);
}

TEST_F(TerminationTest, StandardStreamNamesAndUnknownConnections) {
    connect();
    EXPECT_EQ(runToEnd([&] { reportError(20, 5, "End of file"); }), 2);
    EXPECT_EQ(fake.stderrData, "At line 20 of file aratio (connection 5, file 'stdin')\naratio runtime error: End of file\n");
}

TEST_F(TerminationTest, OverlongReportIsCutButStillEndsInALineFeed) {
    connect();
    std::string message(5000, 'm');
    EXPECT_EQ(runToEnd([&] { reportError(38, 12, message); }), 2);
    ASSERT_EQ(fake.writes.size(), 2u);
    // The limit includes the line feed: 22 characters of prefix, 2024 of the 5000 m's and the line
    // feed make 2047.
    EXPECT_EQ(fake.writes[1].bytes.size(), 2047u);
    EXPECT_EQ(fake.writes[1].bytes.back(), '\n');
}

TEST_F(TerminationTest, MemoryReport) {
    connect();
    // The first line of the report takes its text from errno, so it is set by hand here.
    errno = ENOMEM;
    EXPECT_EQ(runToEnd([&] { reportMemoryFailure(); }), 1);
    EXPECT_EQ(fake.stderrData, "Operating system error: Cannot allocate memory\nMemory allocation failed\n");
}

TEST_F(TerminationTest, ReportDuringAReportExitsWithFourAndWritesNothingMore) {
    connect();
    // The first report's line write starts a second report.
    bool nested = false;
    fake.writeHook = [&](int fd, const char*, size_t) -> std::optional<ssize_t> {
        if (fd == 2 && !nested) {
            // Set before the nested call, so that a write by the second report could not start a
            // third. That call ends the run inside the hook, so the first report's line is never
            // stored.
            nested = true;
            reportError(30, 11, "second");
        }
        return std::nullopt;
    };
    EXPECT_EQ(runToEnd([&] { reportError(28, 11, "first"); }), 4);
    EXPECT_EQ(fake.stderrData, "");
}

}  // namespace
}  // namespace aratio
