// Record streams and file connections, driven through the in-memory system.

#include <gtest/gtest.h>

#include <fcntl.h>

#include "support/FakeSystemTest.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/runtime/Termination.h"

namespace aratio {
namespace {

using testing::FakeSystemTest;

// Connections are opened, read, written and closed here against an in-memory system, and the
// resulting bytes, flags and error reports are checked. Device flags and standard input are set
// before connect(), while files and hooks may also follow it. A hook that returns nullopt lets the
// fake carry on as usual; a returned value, with errno for a failure, takes the place of the
// system's answer. Calls expected to end the run go through runToEnd, which gives the exit status,
// and the report is then found in fake.stderrData.
class ConnectionTest : public FakeSystemTest {
protected:
    // Refuses opens of `path` in the given access modes with `error`.
    void refuse(const std::string& path, std::vector<int> refused, int error) {
        // The capture is by value because the hook stays installed after this call returns, when
        // the arguments no longer exist.
        fake.openHook = [=](const std::string& p, int flags) -> std::optional<int> {
            if (p != path) return std::nullopt;
            for (int mode : refused) {
                // O_RDONLY is 0, so the mode cannot be tested as a bit. The mask isolates the
                // access mode and ignores flags such as O_CREAT.
                if ((flags & O_ACCMODE) == mode) {
                    errno = error;
                    return -1;
                }
            }
            return std::nullopt;
        };
    }
    // One whole write statement with a single record. The text carries no line end because
    // endRecord adds it, and `line` is the number an error report shows.
    void writeRecord(Connection& c, int line, std::string_view text) {
        c.beginWrite(line);
        c.writeChars(text);
        c.endRecord();
        c.endWrite();
    }
};

// Only blanks at the end are dropped: a tab stops the trimming, and a name of nothing but blanks
// becomes an empty path.
TEST_F(ConnectionTest, NameBecomesPathWithoutTrailingBlanksOnly) {
    EXPECT_EQ(pathFromName("data/a.txt    "), "data/a.txt");
    EXPECT_EQ(pathFromName("  lead"), "  lead");
    EXPECT_EQ(pathFromName("tab\t "), "tab\t");
    EXPECT_EQ(pathFromName(std::string(90, ' ')), "");
}

TEST_F(ConnectionTest, OpenNegotiatesAccessAndCreatesMissingFiles) {
    connect();
    struct Case {
        std::vector<int> refusedModes;
        int error;
        AccessMode expected;
        std::vector<std::string> attempts;
    };
    // An attempt is logged as path and access mode: 2 is read-write, 0 read-only, 1 write-only.
    // With the first two refused for permission, the log is therefore 2, 0, 1.
    const Case cases[] = {
        {{}, 0, AccessMode::ReadWrite, {"f|2"}},
        {{O_RDWR}, EACCES, AccessMode::Read, {"f|2", "f|0"}},
        {{O_RDWR}, EROFS, AccessMode::Read, {"f|2", "f|0"}},
        {{O_RDWR, O_RDONLY}, EACCES, AccessMode::Write, {"f|2", "f|0", "f|1"}},
    };
    for (const Case& c : cases) {
        fake.opens.clear();
        // The previous case left its file behind; without the erase, the check for creation below
        // would pass on that old file.
        fake.files.erase("f");
        refuse("f", c.refusedModes, c.error);
        Connection& opened = openFile(11, "f   ", 27);
        EXPECT_EQ(opened.access(), c.expected);
        EXPECT_EQ(opened.name(), "f   ");  // kept exactly as given
        EXPECT_EQ(fake.opens, c.attempts);
        EXPECT_TRUE(fake.files.count("f"));  // created empty
        closeFile(11);
    }
}

TEST_F(ConnectionTest, FailedOpenReportsTheReasonWithAnEmptyName) {
    struct Case {
        std::vector<int> refusedModes;
        int error;
        std::string message;
    };
    // The first, third and fourth cases refuse read-write alone, so a second attempt in another
    // mode would succeed. The report therefore proves that these reasons end the attempts at once.
    const Case cases[] = {
        {{O_RDWR}, ENOENT, "File 'dir/x' does not exist"},
        {{O_RDWR, O_RDONLY, O_WRONLY}, EACCES, "Permission denied trying to open file 'dir/x'"},
        {{O_RDWR}, EISDIR, "'dir/x' is a directory"},
        {{O_RDWR}, ENAMETOOLONG, "File name too long"},
        // A read-only file system refuses read-write; any reason other than
        // permission then ends the attempts.
        {{O_RDWR, O_RDONLY, O_WRONLY}, EROFS, "Read-only file system"},
    };
    for (const Case& c : cases) {
        // The previous case ended its run, and the exact comparison below needs stderr to hold one
        // report only.
        restartWithNewSystem();
        connect();
        refuse("dir/x", c.refusedModes, c.error);
        EXPECT_EQ(runToEnd([&] { openFile(12, "dir/x" + std::string(85, ' '), 35); }), 2);
        // The connection has no name yet when the open fails, hence file ''. The path in the
        // message has already lost its 85 blanks.
        EXPECT_EQ(fake.stderrData, "At line 35 of file aratio (connection 12, file '')\naratio runtime error: " + c.message + "\n");
    }
}

TEST_F(ConnectionTest, ExistingFileIsNotEmptiedAndEmptyFileHasItsEndMarkSet) {
    connect();
    fake.files["old"].data = "abc";
    EXPECT_FALSE(openFile(11, "old", 27).endOfFileMark());
    EXPECT_EQ(fake.files["old"].data, "abc");
    EXPECT_TRUE(openFile(12, "new", 35).endOfFileMark());
}

TEST_F(ConnectionTest, AccessChecksEndTheRun) {
    connect();
    fake.files["ro"].data = "x";
    // Refusing read-write alone makes the open fall back to read-only. The open itself succeeds,
    // and the run ends only when a write statement begins.
    refuse("ro", {O_RDWR}, EACCES);
    openFile(10, "ARatio.csv", 111);
    Connection& readOnly = openFile(11, "ro", 27);
    EXPECT_EQ(runToEnd([&] { readOnly.beginWrite(113); }), 2);
    EXPECT_EQ(fake.stderrData,
              "At line 113 of file aratio (connection 11, file 'ro')\n"
              "aratio runtime error: Cannot write to file opened for READ\n");

    restartWithNewSystem();
    connect();
    refuse("wo", {O_RDWR, O_RDONLY}, EACCES);
    Connection& writeOnly = openFile(11, "wo", 27);
    EXPECT_EQ(runToEnd([&] { writeOnly.beginRead(28); }), 2);
    EXPECT_EQ(fake.stderrData,
              "At line 28 of file aratio (connection 11, file 'wo')\n"
              "aratio runtime error: Cannot read from file opened for WRITE\n");
}

TEST_F(ConnectionTest, RecordsEndWithCrLfAndBufferedOutputWaitsForTheEnd) {
    connect();
    Connection& out = *findConnection(stdoutConnection);
    EXPECT_EQ(out.kind(), StreamKind::Buffered);
    writeRecord(out, 17, "");
    writeRecord(out, 18, " hello");
    EXPECT_EQ(fake.stdoutData, "");  // still in the buffer
    closeAll();
    EXPECT_EQ(fake.stdoutData, "\r\n hello\r\n");
    // Two records leave in one system call: 2 bytes for the empty record and 8 for " hello" with
    // its CR LF.
    EXPECT_EQ(fake.writes.size(), 1u);
}

TEST_F(ConnectionTest, DirectStreamWritesEachRecordAtOnceInOneCall) {
    fake.stdoutIsDevice = true;
    connect();
    Connection& out = *findConnection(stdoutConnection);
    EXPECT_EQ(out.kind(), StreamKind::Direct);
    writeRecord(out, 18, "Enter input file No.1 of waveform data");
    EXPECT_EQ(fake.stdoutData, "Enter input file No.1 of waveform data\r\n");
    // The 38 characters and their CR LF go out as one request of 40 bytes, with no close needed to
    // push them out.
    ASSERT_EQ(fake.writes.size(), 1u);
}

TEST_F(ConnectionTest, PartialAndInterruptedWritesAreContinued) {
    fake.stdoutIsDevice = true;
    connect();
    int calls = 0;
    // The record is 10 bytes long. The first call takes 3, the second none, the third 2 of the
    // remaining 7, and the fourth the last 5. A retry from the wrong offset would repeat or lose
    // characters.
    fake.writeHook = [&](int, const char*, size_t count) -> std::optional<ssize_t> {
        ++calls;
        if (calls == 1) return 3;  // partial
        if (calls == 2) {
            errno = EINTR;
            return -1;
        }
        if (calls == 3 && count > 2) return 2;
        return std::nullopt;
    };
    writeRecord(*findConnection(stdoutConnection), 18, "abcdefgh");
    EXPECT_EQ(fake.stdoutData, "abcdefgh\r\n");
    EXPECT_EQ(calls, 4);
}

TEST_F(ConnectionTest, RefusedWriteIsNotReportedButRemembered) {
    connect();
    fake.files["t"].data = "";
    Connection& table = openFile(10, "t", 111);
    fake.writeHook = [](int, const char*, size_t) -> std::optional<ssize_t> {
        errno = ENOSPC;
        return -1;
    };
    // At 42 bytes a record this comes to 42000 bytes, and the statements run on although the
    // system refuses every write.
    for (int i = 0; i < 1000; ++i) writeRecord(table, 117, "0123456789012345678901234567890123456789");
    EXPECT_EQ(fake.stderrData, "");
    EXPECT_EQ(table.flush(), ENOSPC);
    // flush returns the error but leaves it in place; takeWriteError hands it over and clears it,
    // so the second call gives 0.
    EXPECT_EQ(table.takeWriteError(), ENOSPC);
    EXPECT_EQ(table.takeWriteError(), 0);
    closeFile(10);  // a close reports nothing
    EXPECT_EQ(fake.stderrData, "");
}

TEST_F(ConnectionTest, FirstWriteStatementCutsAnOlderLongerFile) {
    connect();
    // The new first record is 7 bytes long, so without the cut 99993 old bytes would remain after
    // it.
    fake.files["ARatio.csv"].data = std::string(100000, 'x');
    Connection& table = openFile(10, "ARatio.csv", 111);
    writeRecord(table, 113, " head");
    EXPECT_EQ(fake.files["ARatio.csv"].data, " head\r\n");  // written out and cut at once
    std::string expected = " head\r\n";
    for (int i = 0; i < 300; ++i) {  // more than one buffer's worth
        writeRecord(table, 117, "row" + std::to_string(i));
        expected += "row" + std::to_string(i) + "\r\n";
    }
    // Later records may still be in the buffer, so the whole file is compared only after the
    // close. Equality also shows that no later statement cut the file again.
    closeFile(10);
    EXPECT_EQ(fake.files["ARatio.csv"].data, expected);
}

TEST_F(ConnectionTest, NewFileNeedsNoCut) {
    connect();
    int cuts = 0;
    fake.ftruncateHook = [&](int, off_t) -> std::optional<int> {
        ++cuts;
        return std::nullopt;
    };
    Connection& table = openFile(10, "ARatio.csv", 111);
    writeRecord(table, 113, " head");
    closeFile(10);
    EXPECT_EQ(cuts, 0);
    EXPECT_EQ(fake.files["ARatio.csv"].data, " head\r\n");
}

TEST_F(ConnectionTest, RefusedCutEndsTheRunWithTheSystemText) {
    connect();
    fake.files["ARatio.csv"].data = "old contents";
    fake.ftruncateHook = [](int, off_t) -> std::optional<int> {
        errno = EPERM;
        return -1;
    };
    Connection& table = openFile(10, "ARatio.csv", 111);
    // Unlike a refused write, a refused cut is reported at once, under the line of the statement
    // that needed it.
    EXPECT_EQ(runToEnd([&] { writeRecord(table, 113, " head"); }), 2);
    EXPECT_EQ(fake.stderrData,
              "At line 113 of file aratio (connection 10, file 'ARatio.csv')\n"
              "aratio runtime error: Operation not permitted\n");
}

TEST_F(ConnectionTest, NextByteAndSkipRecord) {
    connect();
    fake.files["w"].data = "ab\ncd";
    Connection& in = openFile(11, "w", 27);
    in.beginRead(28);
    EXPECT_EQ(in.nextByte(), 'a');
    // The skip drops the unread 'b' and the line feed, so the next byte is the 'c' of the second
    // record.
    in.skipRecord();
    EXPECT_EQ(in.nextByte(), 'c');
    EXPECT_EQ(in.nextByte(), 'd');
    EXPECT_EQ(in.nextByte(), Connection::noByte);
    EXPECT_FALSE(in.readFailed());
    EXPECT_EQ(runToEnd([&] { in.skipRecord(); }), 2);
    EXPECT_EQ(fake.stderrData, "At line 28 of file aratio (connection 11, file 'w')\naratio runtime error: End of file\n");
}

TEST_F(ConnectionTest, ReadErrorIsNotedAndSkipRecordReportsIt) {
    fake.stdinData = "abc";
    connect();
    fake.readHook = [](int, size_t) -> std::optional<ssize_t> {
        errno = EIO;
        return -1;
    };
    Connection& in = *findConnection(stdinConnection);
    in.beginRead(20);
    // noByte stands for the end of the data as well as for a failed read; readFailed tells them
    // apart. On standard input the run goes on until skipRecord.
    EXPECT_EQ(in.nextByte(), Connection::noByte);
    EXPECT_TRUE(in.readFailed());
    EXPECT_EQ(runToEnd([&] { in.skipRecord(); }), 2);
    EXPECT_EQ(fake.stderrData, "At line 20 of file aratio (connection 5, file 'stdin')\naratio runtime error: Input/output error\n");
}

// On a file the failure cannot wait for a reader to look at the note: the
// scanner would take it for the end of the data and load a shortened record.
TEST_F(ConnectionTest, ReadErrorOnAFileEndsTheRunAtTheStatementAfterInterruptedReads) {
    connect();
    fake.files["w"].data = std::string(10000, 'x');
    Connection& in = openFile(11, "w", 27);
    int reads = 0;
    fake.readHook = [&](int, size_t) -> std::optional<ssize_t> {
        ++reads;
        if (reads == 1) return std::nullopt;  // the first buffer arrives
        errno = reads == 2 ? EINTR : EIO;     // an interrupted read is asked again
        return -1;
    };
    in.beginRead(30);
    // These bytes all come from the first read. The file is longer, so the next byte needs a new
    // read, which is interrupted once, asked again and then fails: three reads in all.
    for (std::size_t k = 0; k < Connection::bufferSize; ++k) ASSERT_EQ(in.nextByte(), 'x');
    EXPECT_EQ(runToEnd([&] { in.nextByte(); }), 2);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(fake.stderrData, "At line 30 of file aratio (connection 11, file 'w')\naratio runtime error: Input/output error\n");
    EXPECT_EQ(fake.openHandles(), 0);
}

TEST_F(ConnectionTest, DirectInputAsksForNoMoreThanOneField) {
    fake.stdinIsDevice = true;
    fake.stdinData = std::string(200, 'a') + "\n";
    connect();
    std::vector<size_t> asked;
    fake.readHook = [&](int, size_t count) -> std::optional<ssize_t> {
        asked.push_back(count);
        return std::nullopt;
    };
    Connection& in = *findConnection(stdinConnection);
    in.nextByte();
    ASSERT_EQ(asked.size(), 1u);
    // A single nextByte requests a whole field. The line is longer than that, and the rest stays
    // with the system, as stdinPos shows.
    EXPECT_EQ(asked[0], Connection::directReadLimit);
    EXPECT_EQ(fake.stdinPos, Connection::directReadLimit);
}

}  // namespace
}  // namespace aratio
