// Fixed-format write statements on the in-memory system, compared byte for
// byte with what reaches standard output or the file.

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "support/FakeSystemTest.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/statements/FixedFormat.h"
#include "textio/statements/FixedFormatWriter.h"

namespace aratio {
namespace {

class FixedFormatWriterTest : public testing::FakeSystemTest {
protected:
    // write() dereferences the result of findConnection without a check, so it relies on the
    // connections made here.
    void SetUp() override {
        FakeSystemTest::SetUp();
        connect();
    }
    // Runs one statement on standard output and returns what it wrote.
    std::string write(const char* formatText, std::initializer_list<double> values) {
        const FixedFormat format = parseFormat(formatText);
        Connection& out = *findConnection(stdoutConnection);
        FixedFormatWriter writer(out, format, 7);
        for (double v : values) writer.writeReal(v);
        // finish() ends the record and flush() follows, so that nothing is still buffered when the
        // output is taken.
        writer.finish();
        out.flush();
        // The exchange empties the captured output, so the next call in a test returns its own
        // text only.
        return std::exchange(fake.stdoutData, std::string());
    }
};

// The slash ends the first record while 1X is still pending, so that record is empty; finish()
// supplies the last line end.
TEST_F(FixedFormatWriterTest, PromptIsAnEmptyRecordThenTheTextFromColumnOne) {
    EXPECT_EQ(write("(1X,/'Enter input file No.1 of waveform data')", {}),
              "\r\nEnter input file No.1 of waveform data\r\n");
    EXPECT_EQ(write("(1X,/'Enter input file No.2 of waveform data')", {}),
              "\r\nEnter input file No.2 of waveform data\r\n");
}

TEST_F(FixedFormatWriterTest, TableRecordIs48CharactersEndingInAComma) {
    const char* table = "(f8.4,6(',',e12.4))";
    // The first value takes f8.4 and three more take one turn of the group each. The fourth turn
    // writes its comma and stops at e12.4 for want of a value: 8 + 3 * 13 + 1 = 48 characters.
    const std::string record = write(table, {0, 1, 2, 3});
    EXPECT_EQ(record, "  0.0000,  0.1000E+01,  0.2000E+01,  0.3000E+01,\r\n");
    EXPECT_EQ(record.size(), 48u + 2u);

    // Fields that overflow or hold NaN and infinities keep the layout.
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 1000.0000 needs nine characters, so the eight of f8.4 are filled with asterisks.
    EXPECT_EQ(write(table, {1000.0, std::numeric_limits<double>::quiet_NaN(), inf, -inf}),
              "********,         NaN,   +Infinity,   -Infinity,\r\n");
    // 0.15625 lies halfway between two results and goes to the even digit, 0.1562. An exponent of
    // three digits takes the place of the letter E: 1.234e-101 is 0.1234 times ten to the -100.
    EXPECT_EQ(write(table, {-0.0, 0.15625, 1.234e-101, 1e300}),
              " -0.0000,  0.1562E+00,  0.1234-100,  0.1000+301,\r\n");
}

TEST_F(FixedFormatWriterTest, SkipIsWrittenOnlyBeforeALiteralOrAField) {
    EXPECT_EQ(write("(2X,'ab',3X)", {}), "  ab\r\n");
    EXPECT_EQ(write("(1X,F5.1)", {2.5}), "   2.5\r\n");
    // The field waits for a value: the skip before it is never written.
    EXPECT_EQ(write("(1X,F5.1)", {}), "\r\n");
    // A slash discards the pending skip.
    EXPECT_EQ(write("(3X,/,F5.1,/'x')", {2.5}), "\r\n  2.5\r\nx\r\n");
}

TEST_F(FixedFormatWriterTest, CountedItemsAndGroupsRepeat) {
    EXPECT_EQ(write("(2F4.1,2('|'))", {1, 2}), " 1.0 2.0||\r\n");
    // The quoted slash is a literal and ends no record. The second turn stops at F4.1 without a
    // value, so its slash is not written.
    EXPECT_EQ(write("(2(F4.1,'/'))", {1}), " 1.0/\r\n");
}

TEST_F(FixedFormatWriterTest, MoreValuesThanFieldsIsAProgrammingError) {
    // The format is not started over once its single field is used, so a second value has no place
    // to go.
    const FixedFormat format = parseFormat("(F8.4)");
    FixedFormatWriter writer(*findConnection(stdoutConnection), format, 7);
    writer.writeReal(1);
    EXPECT_THROW(writer.writeReal(2), std::logic_error);
}

TEST_F(FixedFormatWriterTest, FinishEndsTheStatementSoAnOldFileIsCut) {
    // The new record takes 50 bytes, so any of the 500 old ones left behind would show in the
    // comparison.
    fake.files["ARatio.csv"].data = std::string(500, 'x');
    Connection& file = openFile(10, "ARatio.csv", 111);
    const FixedFormat format = parseFormat("(f8.4,6(',',e12.4))");
    FixedFormatWriter writer(file, format, 119);
    for (double v : {0.5, 1.0, 2.0, 3.0}) writer.writeReal(v);
    writer.finish();
    closeFile(10);
    EXPECT_EQ(fake.files["ARatio.csv"].data, "  0.5000,  0.1000E+01,  0.2000E+01,  0.3000E+01,\r\n");
}

TEST_F(FixedFormatWriterTest, WritingToAReadOnlyConnectionEndsTheRun) {
    const FixedFormat format = parseFormat("(F8.4)");
    // Constructing the writer is enough to end the run; no value is written.
    const int status = runToEnd([&] { FixedFormatWriter writer(*findConnection(stdinConnection), format, 113); });
    EXPECT_EQ(status, 2);
    EXPECT_NE(fake.stderrData.find("At line 113 "), std::string::npos) << fake.stderrData;
    EXPECT_NE(fake.stderrData.find("Cannot write to file opened for READ"), std::string::npos);
}

}  // namespace
}  // namespace aratio
