// Free-form records: the 25-column real and 11-column integer layouts, the
// separators, and whole records on the in-memory system.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "support/FakeSystemTest.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/statements/FreeFormWriter.h"

namespace aratio {
namespace {

struct RealCase {
    double x;
    const char* field;
};

// GoogleTest finds this overload through the namespace of RealCase and prints x for a failing
// case, instead of dumping the bytes of the struct.
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.x; }

class FreeFormRealTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(FreeFormRealTest, Takes25Columns) {
    const std::string field = freeFormReal(GetParam().x);
    EXPECT_EQ(field, GetParam().field);
    // The comparison above passes even if the field and the table share the same wrong width; this
    // check does not.
    EXPECT_EQ(field.size(), 25u);
}

constexpr double inf = std::numeric_limits<double>::infinity();

// Fixed form shows 17 digits, so 50.0 has 2 before the point and 15 after it, and it leaves the
// last five columns blank, where the exponent form puts E-002. The exponent form shows 18 digits.
// Negative zero keeps its sign; NaN and the infinities are set flush right.
INSTANTIATE_TEST_SUITE_P(
    Values, FreeFormRealTest,
    ::testing::Values(
        RealCase{1.0, "  1.0000000000000000     "}, RealCase{50.0, "  50.000000000000000     "},
        RealCase{-1.0, " -1.0000000000000000     "}, RealCase{0.5, " 0.50000000000000000     "},
        RealCase{-0.25, "-0.25000000000000000     "},
        // The double nearest 0.1 is the smallest in fixed form; the one below
        // it takes the exponent form.
        RealCase{0.1, " 0.10000000000000001     "},
        RealCase{std::nextafter(0.1, 0.0), " 9.99999999999999917E-002"},
        RealCase{1e-5, " 1.00000000000000008E-005"},
        // 17 digits before the point and none after; 1e17 no longer fits.
        RealCase{1e16, "  10000000000000000.     "},
        RealCase{std::nextafter(1e17, 0.0), "  99999999999999984.     "},
        RealCase{1e17, " 1.00000000000000000E+017"},
        // Just below a power of ten the point stays where it was.
        RealCase{std::nextafter(10.0, 0.0), "  9.9999999999999982     "},
        RealCase{10.0, "  10.000000000000000     "},
        // The 23-digit string lies on a half-way point that the exact value
        // (3.20726463876478184999996...) lies just below: half up shows ...19.
        RealCase{3.207264638764782, "  3.2072646387647819     "},
        RealCase{0.0, "  0.0000000000000000     "}, RealCase{-0.0, " -0.0000000000000000     "},
        RealCase{std::numeric_limits<double>::max(), " 1.79769313486231571E+308"},
        RealCase{-4.9406564584124654e-324, "-4.94065645841246544E-324"},
        RealCase{std::numeric_limits<double>::quiet_NaN(), "                      NaN"},
        RealCase{inf, "                +Infinity"}, RealCase{-inf, "                -Infinity"}));

class FreeFormWriterTest : public testing::FakeSystemTest {
protected:
    void SetUp() override {
        FakeSystemTest::SetUp();
        connect();
    }
    // The lookup is dereferenced directly, so connect() in SetUp has to come before the first use.
    Connection& out() { return *findConnection(stdoutConnection); }
    // Flushes first so that text still held by the connection reaches the fake, then takes it and
    // leaves an empty string. A second call in the same test therefore returns just what was
    // written since the first.
    std::string written() {
        out().flush();
        return std::exchange(fake.stdoutData, std::string());
    }
};

// An item is one blank plus 11 columns, and the blank before the first item is also the one that
// opens the record. The smallest 32-bit value fills its 11 columns with the sign and ten digits.
TEST_F(FreeFormWriterTest, IntegersTake11Columns) {
    FreeFormWriter w(out(), 1);
    for (std::int32_t v : {0, -1, 2147483647, std::numeric_limits<std::int32_t>::min(), 42}) w.writeInteger(v);
    w.finish();
    EXPECT_EQ(written(),
              "           0          -1  2147483647 -2147483648          42\r\n");
}

// The opening blank comes with the first item, so a record without items is the line end alone.
TEST_F(FreeFormWriterTest, StatementWithoutItemsWritesAnEmptyRecord) {
    FreeFormWriter w(out(), 1);
    w.finish();
    EXPECT_EQ(written(), "\r\n");
}

TEST_F(FreeFormWriterTest, TextIsWrittenAsItIsAfterTheLeadingBlank) {
    FreeFormWriter banner(out(), 2);
    banner.writeText(" Fourier Amplitude Ratio (file No.2/file No.1)");
    banner.finish();
    // Two blanks: one opens the record, the other belongs to the text.
    EXPECT_EQ(written(), "  Fourier Amplitude Ratio (file No.2/file No.1)\r\n");

    FreeFormWriter header(out(), 113);
    header.writeText("frequency(Hz),comp1, comp2, comp3");
    header.finish();
    const std::string record = written();
    EXPECT_EQ(record, " frequency(Hz),comp1, comp2, comp3\r\n");
    // One opening blank and 33 characters of text, then CR LF.
    EXPECT_EQ(record.size(), 34u + 2u);
}

// Between the two reals stand 8 blanks: 5 that end the first field, 1 separator and 2 that begin
// the second field.
TEST_F(FreeFormWriterTest, OneSeparatorBetweenItemsButNoneBetweenTwoTexts) {
    FreeFormWriter w(out(), 1);
    w.writeText("a");
    w.writeText("b");
    w.writeInteger(1);
    w.writeText("c");
    w.writeReal(1.0);
    w.writeReal(2.0);
    w.writeInteger(3);
    w.finish();
    EXPECT_EQ(written(), " ab           1 c   1.0000000000000000        2.0000000000000000                3\r\n");
}

TEST_F(FreeFormWriterTest, ReportRecordsHaveTheirFullLengths) {
    FreeFormWriter counts(out(), 16);
    counts.writeText("NT1 and DT1=");
    counts.writeInteger(1024);
    counts.writeReal(0.25);
    counts.finish();
    const std::string countsRecord = written();
    EXPECT_EQ(countsRecord, " NT1 and DT1=        1024  0.25000000000000000     \r\n");
    // Text 1 + 12, integer 1 + 11, real 1 + 25: 51 columns before CR LF.
    EXPECT_EQ(countsRecord.size(), 51u + 2u);

    FreeFormWriter axis(out(), 23);
    axis.writeText(" DUR,DOM,NOM,EOM=");
    axis.writeReal(10.24);
    axis.writeReal(0.5);
    axis.writeInteger(513);
    axis.writeReal(314.5);
    axis.finish();
    const std::string axisRecord = written();
    EXPECT_EQ(axisRecord,
              "  DUR,DOM,NOM,EOM=   10.240000000000000       0.50000000000000000              513"
              "   314.50000000000000     \r\n");
    // Text 1 + 17, three reals of 1 + 25 and one integer of 1 + 11 make 108.
    EXPECT_EQ(axisRecord.size(), 108u + 2u);
}

TEST_F(FreeFormWriterTest, FinishEndsTheStatementSoAnOldFileIsCut) {
    // The new record is 36 bytes long, so 264 of these old bytes would remain behind it if the
    // file were not cut.
    fake.files["ARatio.csv"].data = std::string(300, 'x');
    Connection& file = openFile(10, "ARatio.csv", 111);
    FreeFormWriter header(file, 113);
    header.writeText("frequency(Hz),comp1, comp2, comp3");
    header.finish();
    closeFile(10);
    EXPECT_EQ(fake.files["ARatio.csv"].data, " frequency(Hz),comp1, comp2, comp3\r\n");
}

TEST_F(FreeFormWriterTest, WritingToAReadOnlyConnectionEndsTheRun) {
    // Constructing the writer is enough to end the run; no item is written. The 113 given here is
    // the line number that the report must show.
    EXPECT_EQ(runToEnd([&] { FreeFormWriter w(*findConnection(stdinConnection), 113); }), 2);
    EXPECT_NE(fake.stderrData.find("At line 113 "), std::string::npos) << fake.stderrData;
    EXPECT_NE(fake.stderrData.find("Cannot write to file opened for READ"), std::string::npos);
}

}  // namespace
}  // namespace aratio
