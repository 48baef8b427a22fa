/*
 * Drives FreeFormReader over in-memory files and checks which values or words it stores, how a
 * statement ends and what report a failed one leaves. open() puts the data in place and returns
 * connection 11; readRow() and readHeader() run one statement on it, so successive calls go on
 * from where the last one stopped. Items hold a sentinel beforehand, which makes a null item
 * visible as one left untouched. Tables of cases restart the run before each case, and two
 * randomised tests compare different ways of delivering and reading the same bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <random>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/FixedText.h"
#include "support/FakeSystemTest.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/statements/FreeFormReader.h"
#include "textio/runtime/Termination.h"

namespace aratio {
namespace {

using testing::FakeSystemTest;

constexpr double S = -777.25;  // sentinel: an item the statement must leave alone
const double inf = std::numeric_limits<double>::infinity();
// One exact pattern, a quiet NaN with the sign bit set, because rows are compared as bits. Both
// -nan and +NAN in the input must give this same pattern.
const double nan = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000ULL});

// Statement line numbers handed to the reader, which must come back in the "At line" part of a
// report.
constexpr int rowLine = 30;
constexpr int headerLine = 28;

// What one row statement left behind: its four items, with S where nothing was stored, and how it
// ended.
struct Row {
    std::array<double, 4> v;
    ReadOutcome outcome;
};
constexpr ReadOutcome C = ReadOutcome::Completed;
constexpr ReadOutcome E = ReadOutcome::EndOfFile;

// Gives failures a readable name; any outcome other than C is called EndOfFile.
std::string outcomeName(ReadOutcome o) { return o == C ? "Completed" : "EndOfFile"; }

// 90 characters: the text padded with blanks.
std::string pad(const std::string& text) { return (text + std::string(90, ' ')).substr(0, 90); }
// Equals the fill that readHeader() gives its items, so a null word differs from an empty quoted
// word, which is stored as 90 blanks.
const std::string untouched(90, '#');

class FreeFormReaderTest : public FakeSystemTest {
protected:
    // A fresh run for the next case of a table.
    void restartKeepingFiles() {
        restartRun();
        // Error cases compare the whole of stderrData, so a report left from the case before would
        // make them fail.
        fake.stderrData.clear();
    }

    // Stores the data before opening the file. The connection number and the file name are the
    // ones that report() expects.
    Connection& open(const std::string& data) {
        connect();
        fake.files["w.txt"].data = data;
        return openFile(11, "w.txt", 27);
    }

    // A row read item by item, or, `together`, as the waveform loader reads
    // it: the four items in one call, a run of plain values in one pass.
    static Row readRow(Connection& conn, bool together = false) {
        Row r{{S, S, S, S}, C};
        // With true, running out of data is an outcome that finish() returns. readHeader() passes
        // false, and there the same condition ends the run with an "End of file" report.
        FreeFormReader reader(conn, true, rowLine);
        if (together) {
            // The reader stores through these pointers, so a null item leaves its target at S just
            // as in the other branch.
            double* const items[] = {&r.v[0], &r.v[1], &r.v[2], &r.v[3]};
            reader.readReals(items, 4);
        } else {
            for (double& x : r.v) reader.readReal(x);
        }
        // finish() is called even when the data ran out during the items, since that is where the
        // outcome is learned. It also passes over what is left of the record.
        r.outcome = reader.finish();
        return r;
    }

    // Runs one header statement of four words and returns them at their full 90 characters,
    // padding or fill included. A header has to complete; other endings leave as a RunEnd.
    static std::array<std::string, 4> readHeader(Connection& conn) {
        std::array<Text90, 4> items;
        for (Text90& t : items) t.fill('#');
        FreeFormReader reader(conn, false, headerLine);
        for (Text90& t : items) reader.readText(t.data(), static_cast<int>(t.size()));
        EXPECT_EQ(reader.finish(), C);
        std::array<std::string, 4> out;
        // The length is given because the items are filled to their end and hold no closing zero.
        for (std::size_t k = 0; k < 4; ++k) out[k] = std::string(items[k].data(), items[k].size());
        return out;
    }

    // Runs one row statement for each expected entry, all on the same connection, so an entry also
    // checks where the one before it stopped. Nothing is read after the last entry.
    void expectRows(Connection& conn, const std::vector<Row>& expected) {
        for (std::size_t s = 0; s < expected.size(); ++s) {
            Row got;
            try {
                // An input error leaves readRow() as a RunEnd. It is turned into a failure that
                // shows the report, and the remaining rows are dropped because the run is over.
                got = readRow(conn);
            } catch (const RunEnd& end) {
                ADD_FAILURE() << "statement " << s + 1 << " ended the run with status " << end.status << ":\n"
                              << fake.stderrData;
                return;
            }
            for (std::size_t k = 0; k < 4; ++k) {
                // Compared as bits, because == would find NaN unequal to itself and would take 0.0
                // for -0.0, which the out-of-range case must tell apart.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got.v[k]), std::bit_cast<std::uint64_t>(expected[s].v[k]))
                    << "statement " << s + 1 << " item " << k + 1 << ": got " << got.v[k] << ", want "
                    << expected[s].v[k];
            }
            EXPECT_EQ(outcomeName(got.outcome), outcomeName(expected[s].outcome)) << "statement " << s + 1;
        }
    }

    // Builds the complete report, final line end included, so that tests can compare all of
    // stderrData and notice any extra output.
    std::string report(int line, const std::string& message) const {
        return "At line " + std::to_string(line) + " of file aratio (connection 11, file 'w.txt')\n" +
               "aratio runtime error: " + message + "\n";
    }
};

struct RowCase {
    const char* name;
    // A std::string can hold a zero byte. The case that needs one gives its length, 20, since a
    // plain literal would stop before the zero.
    std::string data;
    std::vector<Row> rows;  // one per statement, in order
};

// A row goes over record ends until four items are served, then the rest of its current record is
// dropped: "1 2 3 4 5" with a line end gives 1 to 4, and the next row starts in the next record.
// Without that line end, passing over the 5 meets the end of the file, so the outcome is EndOfFile
// although all four values are stored. A last record with just a blank or a comma after the fourth
// value still completes.
TEST_F(FreeFormReaderTest, RowStatements) {
    // More than 300 characters long: 300 zeros after the point make the 15 worth 1.5e-301, and
    // e+301 brings it back to 1.5. Cutting the text anywhere would change the value.
    const std::string longNumber = "0." + std::string(300, '0') + "15e+301";
    // A comma right after another, or one before the first value in its record, makes an item
    // null: "1,,3,4" leaves item 2 at S. At the start of a later record it depends on what came
    // before: after "1," it makes a null item, after a plain "1" it is the separator still due. A
    // slash ends the statement and leaves the remaining items at S. 2* without a value skips two
    // items. A repeat count not used up ends with its statement, so the row after 200000000*1
    // starts at the next record.
    const std::vector<RowCase> cases = {
        {"LF records", "1 2 3 4\n5 6 7 8\n", {{{1, 2, 3, 4}, C}, {{5, 6, 7, 8}, C}, {{S, S, S, S}, E}}},
        {"CR LF records", "1 2 3 4\r\n5 6 7 8\r\n", {{{1, 2, 3, 4}, C}, {{5, 6, 7, 8}, C}, {{S, S, S, S}, E}}},
        {"last record without LF", "1 2 3 4\n5 6 7 8", {{{1, 2, 3, 4}, C}, {{5, 6, 7, 8}, C}, {{S, S, S, S}, E}}},
        {"trailing blank, no LF", "1 2 3 4 ", {{{1, 2, 3, 4}, C}, {{S, S, S, S}, E}}},
        {"trailing comma, no LF", "1 2 3 4,", {{{1, 2, 3, 4}, C}, {{S, S, S, S}, E}}},
        {"fifth value, no LF", "1 2 3 4 5", {{{1, 2, 3, 4}, E}}},
        {"fifth value with LF", "1 2 3 4 5\n6 7 8 9\n", {{{1, 2, 3, 4}, C}, {{6, 7, 8, 9}, C}, {{S, S, S, S}, E}}},
        {"row over two records", "1 2\n3 4\n5 6 7 8\n", {{{1, 2, 3, 4}, C}, {{5, 6, 7, 8}, C}}},
        {"blank records before and between", "\n \t \n1 2\n\n\t\n 3 4\n\n\n", {{{1, 2, 3, 4}, C}, {{S, S, S, S}, E}}},
        {"short last row", "1 2 3 4\n5 6\n", {{{1, 2, 3, 4}, C}, {{5, 6, S, S}, E}}},
        {"double comma", "1,,3,4\n", {{{1, S, 3, 4}, C}}},
        {"comma blank comma", "1 , , 3 4\n", {{{1, S, 3, 4}, C}}},
        {"leading comma", ",2,3,4\n", {{{S, 2, 3, 4}, C}}},
        {"leading semicolon", " ;2;3 ;4\n", {{{S, 2, 3, 4}, C}}},
        {"comma after a trailing comma is null", "1,\n,2 3\n", {{{1, S, 2, 3}, C}}},
        {"comma opening a record after none is passed over", "1\n,2 3 4\n", {{{1, 2, 3, 4}, C}}},
        {"comma-only records are passed over", "\n,\n , \n1 2 3 4\n", {{{1, 2, 3, 4}, C}}},
        {"slash alone", "/\n1 2 3 4\n", {{{S, S, S, S}, C}, {{1, 2, 3, 4}, C}}},
        {"slash after two values", "1 2/ 9 9\n5 6 7 8\n", {{{1, 2, S, S}, C}, {{5, 6, 7, 8}, C}}},
        {"lone CR separates", "1\r2 3 4\n", {{{1, 2, 3, 4}, C}}},
        {"leading lone CR makes item 1 null", "\r2 3 4\n", {{{S, 2, 3, 4}, C}}},
        {"a CR left pushed back at the end of a row is lost", "1 2 3 4\r\r5 6 7 8\n",
         {{{1, 2, 3, 4}, C}, {{5, 6, 7, 8}, C}}},
        {"tabs", "1\t2\t3\t4\n", {{{1, 2, 3, 4}, C}}},
        {"repeat 4*0.5", "4*0.5\n", {{{0.5, 0.5, 0.5, 0.5}, C}}},
        {"null repeat 2* then values", "2* 3 4\n", {{{S, S, 3, 4}, C}}},
        {"null repeat before comma", "2*,1 2\n", {{{S, S, 1, 2}, C}}},
        {"repeat with signed value", "3*-7 8\n", {{{-7, -7, -7, 8}, C}}},
        {"largest repeat count", "200000000*1\n2 3 4 5\n", {{{1, 1, 1, 1}, C}, {{2, 3, 4, 5}, C}}},
        {"repeat count with leading zeros", "002*1 2 3\n", {{{1, 1, 2, 3}, C}}},
        {"exponent forms", "1.5D2 1.5E+2 1.5-3 1.5e2\n", {{{150, 150, 1.5e-3, 150}, C}}},
        {"more exponent forms", "+1.5d-1 2.5+1 1e0 -3D+0\n", {{{0.15, 25, 1, -3}, C}}},
        {"comma is never a decimal mark", "1,5E3,2 3\n", {{{1, 5000, 2, 3}, C}}},
        {"points", ".5 5. -.5 +5\n", {{{0.5, 5, -0.5, 5}, C}}},
        {"spelled values", "INF -Infinity NaN iNf\n", {{{inf, -inf, nan, inf}, C}}},
        {"signed NaN is the one NaN", "-nan +NAN +iNfInItY -inF\n", {{{nan, nan, inf, -inf}, C}}},
        {"out of range", "1e999 -1e999 1e-999 -1e-999\n", {{{inf, -inf, 0.0, -0.0}, C}}},
        {"long number text", longNumber + " 2 3 4\n", {{{1.5, 2, 3, 4}, C}}},
        {"1.5E at the very end of the file", "1 2 3 1.5E", {{{1, 2, 3, S}, E}}},
        {"lone sign at the very end of the file", "1 2 3 4\n1 2 3 +", {{{1, 2, 3, 4}, C}, {{1, 2, 3, S}, E}}},
        {"empty file", "", {{{S, S, S, S}, E}}},
        {"blank records only", "\n  \n\n", {{{S, S, S, S}, E}}},
        {"zero byte after the fourth value is passed over", std::string("1 2 3 4 \0 9\n5 6 7 8\n", 20),
         {{{1, 2, 3, 4}, C}, {{5, 6, 7, 8}, C}}},
    };
    for (const RowCase& c : cases) {
        // Attaches the case name to failures reported further down, including those raised inside
        // expectRows().
        SCOPED_TRACE(c.name);
        restartKeepingFiles();
        expectRows(open(c.data), c.rows);
    }
}

// The mark runs ahead of the outcome: the first row sets it by reaching the missing line end, yet
// completes, and the end of the file is reported by the second row.
TEST_F(FreeFormReaderTest, EndOfFileMarkIsSetWhenTheFinalLineEndIsSupplied) {
    Connection& conn = open("1 2 3 4");
    EXPECT_FALSE(conn.endOfFileMark());
    EXPECT_EQ(readRow(conn).outcome, C);
    EXPECT_TRUE(conn.endOfFileMark());
    EXPECT_EQ(readRow(conn).outcome, E);
}

struct HeaderCase {
    const char* name;
    std::string data;
    // Full 90 characters per item: padded words, or untouched where the item is null.
    std::array<std::string, 4> items;
    std::array<double, 4> nextRow;  // the row statement that follows the header
};

// Words are split by the same separators as numbers, and quotes protect them: 'e/f;g' stays whole,
// a doubled quote stands for one, and a record end inside quotes is dropped, so ab and cd on two
// records give abcd. Inside an unquoted word a quote is an ordinary character. Digits are kept as
// text unless an asterisk makes them a repeat count, as in 3*x.
TEST_F(FreeFormReaderTest, HeaderStatements) {
    // Only the first 90 of the 200 characters are stored, but the whole word is consumed, so b is
    // still item 2.
    const std::string longWord(200, 'w');
    const std::vector<HeaderCase> cases = {
        {"four words", "ab cd ef gh\n1 2 3 4\n", {pad("ab"), pad("cd"), pad("ef"), pad("gh")}, {1, 2, 3, 4}},
        {"CR LF", "ab cd ef gh\r\n1 2 3 4\r\n", {pad("ab"), pad("cd"), pad("ef"), pad("gh")}, {1, 2, 3, 4}},
        {"quoted words",
         "'a b' \"c,d\" 'e/f;g' 'it''s'\n1 2 3 4\n",
         {pad("a b"), pad("c,d"), pad("e/f;g"), pad("it's")},
         {1, 2, 3, 4}},
        {"doubled double quotes and the other quote", "\"say \"\"hi\"\"\" \"it's\" '' x\n1 2 3 4\n",
         {pad("say \"hi\""), pad("it's"), pad(""), pad("x")}, {1, 2, 3, 4}},
        {"quoted word over a record end", "'ab\r\ncd' e f g\n1 2 3 4\n", {pad("abcd"), pad("e"), pad("f"), pad("g")},
         {1, 2, 3, 4}},
        {"word longer than 90 is cut", longWord + " b c d\n1 2 3 4\n", {std::string(90, 'w'), pad("b"), pad("c"), pad("d")},
         {1, 2, 3, 4}},
        {"three words take the fourth from the next record", "a b c\nd e f\n1 2 3 4\n",
         {pad("a"), pad("b"), pad("c"), pad("d")}, {1, 2, 3, 4}},
        {"five words", "a b c d e\n1 2 3 4\n", {pad("a"), pad("b"), pad("c"), pad("d")}, {1, 2, 3, 4}},
        {"slash ends the header", "a b/c d\n1 2 3 4\n", {pad("a"), pad("b"), untouched, untouched}, {1, 2, 3, 4}},
        {"comma and semicolon split words", "a,b;c d\n1 2 3 4\n", {pad("a"), pad("b"), pad("c"), pad("d")},
         {1, 2, 3, 4}},
        {"digits only are text", "12 34 5.6 -7\n1 2 3 4\n", {pad("12"), pad("34"), pad("5.6"), pad("-7")}, {1, 2, 3, 4}},
        {"repeated words", "3*x 'y z'\n1 2 3 4\n", {pad("x"), pad("x"), pad("x"), pad("y z")}, {1, 2, 3, 4}},
        {"repeated quoted word", "2*'q r' s t\n1 2 3 4\n", {pad("q r"), pad("q r"), pad("s"), pad("t")}, {1, 2, 3, 4}},
        {"null repeat", "2* c d\n1 2 3 4\n", {untouched, untouched, pad("c"), pad("d")}, {1, 2, 3, 4}},
        {"exclamation mark after a closing quote begins the next value", "'x'! y z\n1 2 3 4\n",
         {pad("x"), pad("!"), pad("y"), pad("z")}, {1, 2, 3, 4}},
        {"quotes inside an unquoted word", "a'b c\"d e f\n1 2 3 4\n", {pad("a'b"), pad("c\"d"), pad("e"), pad("f")},
         {1, 2, 3, 4}},
        {"blank records before the header", "\n  \n a b c d\n1 2 3 4\n", {pad("a"), pad("b"), pad("c"), pad("d")},
         {1, 2, 3, 4}},
        {"leading comma makes item 1 null", ",b c d\n1 2 3 4\n", {untouched, pad("b"), pad("c"), pad("d")},
         {1, 2, 3, 4}},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        restartKeepingFiles();
        Connection& conn = open(c.data);
        auto items = readHeader(conn);
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(items[k], c.items[k]) << "item " << k + 1;
        // The row uses the same connection, which shows that the header passed over the rest of
        // its record, even after a fifth word or a slash.
        expectRows(conn, {{c.nextRow, C}});
    }
}

// Selects what an error case runs: one header statement, or row statements until one fails or
// reaches the end of the file.
enum class Statements { Header, Rows };

struct ErrorCase {
    const char* name;
    std::string data;
    Statements kind;
    // The text after "aratio runtime error: "; report() adds the lines around it.
    std::string message;
};

// A sign without digits is a bad real number, whereas a point without digits, signed or not, has a
// report of its own. 1.5E followed by a line end is an error, but at the very end of the file the
// row table expects EndOfFile and an untouched item. The largest repeat count is 200000000, so
// 200000001 overflows.
TEST_F(FreeFormReaderTest, ErrorsEndTheRunWithTheirReport) {
    // A lone CR separates values but ends no record. In the case with CR-only line ends the header
    // gets its four words, then finds no record end before the file ends, and fails.
    const std::vector<ErrorCase> cases = {
        {"Q is no exponent letter", "1.5Q2 1 2 3\n", Statements::Rows, "Bad real number in item 1 of list input"},
        {"exponent letter without digits", "1 1.5E 2 3\n", Statements::Rows, "Bad real number in item 2 of list input"},
        {"exponent sign without digits", "1 2 1.5E+ 3\n", Statements::Rows, "Bad real number in item 3 of list input"},
        {"lone sign", "1 2 3 -\n", Statements::Rows, "Bad real number in item 4 of list input"},
        {"sign and blank", "+ 1 2 3\n", Statements::Rows, "Bad real number in item 1 of list input"},
        {"two signs", "--1 1 2 3\n", Statements::Rows, "Bad real number in item 1 of list input"},
        {"asterisk after a point", "1.5*2 1 2 3\n", Statements::Rows, "Bad real number in item 1 of list input"},
        {"two points", "1 1.2.3 2 3\n", Statements::Rows, "Bad real number in item 2 of list input"},
        {"inf5", "1 inf5 2 3\n", Statements::Rows, "Bad real number in item 2 of list input"},
        {"nan(1)", "1 2 nan(1) 3\n", Statements::Rows, "Bad real number in item 3 of list input"},
        {"infinit", "1 2 infinit 3\n", Statements::Rows, "Bad real number in item 3 of list input"},
        {"bad third value after INF", "INF 2 x 4\n", Statements::Rows, "Bad real number in item 3 of list input"},
        {"bad value in the second row", "1 2 3 4\n5 6 7 8x\n", Statements::Rows,
         "Bad real number in item 4 of list input"},
        {"1.5E with LF at the end of the file", "1 2 3 1.5E\n", Statements::Rows,
         "Bad real number in item 4 of list input"},
        {"bad value at a record end passes over the next record", "1 2 3 +\n4 5 6 7", Statements::Rows,
         "Bad real number in item 4 of list input"},
        {"lone point", ". 1 2 3\n", Statements::Rows, "Error during floating point read"},
        {"sign and point with exponent", "1 -.e5 2 3\n", Statements::Rows, "Error during floating point read"},
        {"repeated lone point", "1 2*. 3\n", Statements::Rows, "Error during floating point read"},
        {"zero repeat count", "0*1 2 3 4\n", Statements::Rows, "Zero repeat count in item 1 of list input"},
        {"zero repeat count with zeros", "1 000* 2 3\n", Statements::Rows, "Zero repeat count in item 2 of list input"},
        {"repeat count overflow", "1 2 200000001*3\n", Statements::Rows,
         "Repeat count overflow in item 3 of list input"},
        {"empty file", "", Statements::Header, "End of file"},
        {"blank file", " \n\n", Statements::Header, "End of file"},
        {"CR-only line ends", "a b c d\r1 2 3 4\r5 6 7 8\r", Statements::Header, "End of file"},
        {"header ends after two words", "a b\n", Statements::Header, "End of file"},
        {"open quote at the end", "'abc d e f\n", Statements::Header, "End of file"},
        {"quoted word followed by a letter", "'ab'c d e f\n", Statements::Header, "Invalid string input in item 1"},
        {"second quoted word followed by a quote", "a \"b\"'c' d e\n", Statements::Header,
         "Invalid string input in item 2"},
        {"zero repeat count in the header", "a 0*b c d\n", Statements::Header,
         "Zero repeat count in item 2 of list input"},
        {"repeat count overflow in the header", "300000000*a\n", Statements::Header,
         "Repeat count overflow in item 1 of list input"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        restartKeepingFiles();
        int status = runToEnd([&] {
            Connection& conn = open(c.data);
            if (c.kind == Statements::Header) {
                readHeader(conn);
                return;
            }
            // The fault may lie in a later row, as with 8x in the second one. The loop also stops
            // at EndOfFile, so a case that wrongly raises no error still comes to an end.
            while (readRow(conn).outcome == C) {
            }
        });
        EXPECT_EQ(status, 2);
        // The line is that of the reading statement, not the 27 given when the file was opened.
        EXPECT_EQ(fake.stderrData, report(c.kind == Statements::Header ? headerLine : rowLine, c.message));
    }
}

TEST_F(FreeFormReaderTest, ValuesBeforeAnErrorStayStored) {
    Connection& conn = open("1 2 x 4\n");
    // Declared outside the lambda so that the values can still be looked at after the run has
    // ended inside it.
    std::array<double, 4> v{S, S, S, S};
    int status = runToEnd([&] {
        FreeFormReader reader(conn, true, rowLine);
        // Items are stored as they are read: the x fails as item 3 when 1 and 2 are already in
        // place, and items 3 and 4 keep S.
        for (double& x : v) reader.readReal(x);
    });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], S);
    EXPECT_EQ(v[3], S);
}

TEST_F(FreeFormReaderTest, ReadingAConnectionOpenForWritingOnlyFails) {
    connect();
    // Refuses any open that is not write-only, which leaves openFile() with write access alone. An
    // empty optional lets the fake go on with the open as usual.
    fake.openHook = [](const std::string&, int flags) -> std::optional<int> {
        // The mask leaves just the access mode, so other open flags do not affect the comparison.
        if ((flags & O_ACCMODE) != O_WRONLY) {
            errno = EACCES;
            return -1;
        }
        return std::nullopt;
    };
    fake.files["w.txt"].data = "a b c d\n";
    int status = runToEnd([&] {
        Connection& conn = openFile(11, "w.txt", 27);
        // The constructor checks the access and ends the run before an item is asked for. The
        // report carries headerLine, the line given to the reader.
        FreeFormReader reader(conn, false, headerLine);
    });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(fake.stderrData, report(headerLine, "Cannot read from file opened for WRITE"));
}

}  // namespace
}  // namespace aratio

namespace aratio {
namespace {

// A value is scanned where it lies when the connection has fetched all of
// it, and gathered byte by byte into the reader's buffer first when it runs
// past the fetched bytes.  Served one byte per system read, every value
// takes the second road, so both roads must agree bit for bit on any mixture
// of number forms and separators.
TEST_F(FreeFormReaderTest, BufferedAndByteByByteReadingAgree) {
    // The fixed seed makes a run repeatable, so a failure comes back with the same data.
    std::mt19937_64 random(2024);
    auto pick = [&](std::initializer_list<const char*> options) {
        return std::string(*(options.begin() + random() % options.size()));
    };
    auto digits = [&](int n) {
        std::string s;
        for (int k = 0; k < n; ++k) s += static_cast<char>('0' + random() % 10);
        return s;
    };
    std::string data;
    int values = 0;
    while (values < 4000) {
        // The empty string is listed twice to make it more likely: half of the numbers carry no
        // sign.
        std::string number = pick({"", "", "-", "+"});
        // The shapes vary the digits around the point: none before it, none after it, leading
        // zeros, or up to 30 in front, which is more than a double can hold.
        switch (random() % 6) {
            case 0: number += digits(1 + random() % 8); break;
            case 1: number += digits(random() % 4) + "." + digits(1 + random() % 9); break;
            case 2: number += "0.000" + digits(1 + random() % 25); break;
            case 3: number += digits(1 + random() % 30) + "." + digits(random() % 5); break;
            case 4: number += "00" + digits(1 + random() % 3) + "." + digits(random() % 3); break;
            default: number += digits(1 + random() % 3) + "." + digits(random() % 8); break;
        }
        if (number.find_first_of("0123456789") == std::string::npos) number += "7";
        if (random() % 2) {
            // Exponents run from 0 to 329 with either sign, far enough for some values to overflow
            // to infinity and others to underflow to zero.
            number += pick({"E", "e", "D", "d"}) + pick({"", "+", "-"}) + std::to_string(random() % 330);
        }
        // About one value in forty takes a special form. All of these are valid input, which
        // matters because readAll() below does not catch a RunEnd.
        if (random() % 40 == 0) number = pick({"1.5-3", "2*0.25", "-INF", "NaN", "3*", "+.5", "5."});
        data += number + pick({" ", "  ", "\t", ",", " , ", "\n", "\r\n", ";"});
        ++values;
    }
    data += "\n";

    auto readAll = [&](bool byteByByte) {
        restartKeepingFiles();
        Connection& conn = open(data);
        // A limit of 1 delivers one byte per read and 0 sets no limit. It is set before the first
        // row is read.
        fake.readLimit = byteByByte ? 1 : 0;
        std::vector<std::uint64_t> bits;
        for (;;) {
            Row r = readRow(conn);
            // The items of the last row are kept too, sentinels included, so both ways must also
            // agree on which items stayed unset.
            for (double x : r.v) bits.push_back(std::bit_cast<std::uint64_t>(x));
            if (r.outcome == E) break;
        }
        return bits;
    };
    std::vector<std::uint64_t> buffered = readAll(false);
    std::vector<std::uint64_t> single = readAll(true);
    // Equal sizes are required first, because the loop indexes both lists by the length of one.
    ASSERT_EQ(buffered.size(), single.size());
    for (std::size_t k = 0; k < buffered.size(); ++k) {
        ASSERT_EQ(buffered[k], single[k]) << "value " << k;
    }
}

}  // namespace
}  // namespace aratio

namespace aratio {
namespace {

// Values laid out as waveform files usually have them are read in a single
// pass where they lie; everything else, and every value that is cut by the
// end of the fetched bytes, goes through the general scanner.  Short random
// documents mixing both kinds, including the near misses of the single pass
// (a lone CR, long blank runs, long exponents, 19 and 20 digits, values
// glued to what follows), must give the same values, outcomes, reports and
// exit statuses whether they come in one read, in pieces of a few bytes, or
// one byte per read (which leaves every value to the general scanner), and
// whether a row's items are read one at a time or together.
TEST_F(FreeFormReaderTest, ValuesReadInOnePassAgreeWithTheGeneralScanner) {
    // Another fixed seed; the documents are drawn one after the other from this generator, so they
    // depend on all the draws before them.
    std::mt19937_64 random(77);
    auto pick = [&](std::initializer_list<const char*> options) {
        return std::string(*(options.begin() + random() % options.size()));
    };
    auto digits = [&](std::size_t n) {
        std::string s;
        for (std::size_t k = 0; k < n; ++k) s += static_cast<char>('0' + random() % 10);
        return s;
    };
    auto value = [&]() {
        // One value in twelve comes from this list, malformed ones included. Several sit at limits
        // of exact conversion: 9007199254740993 is 2^53 + 1, which a double cannot hold,
        // 18446744073709551617 is 2^64 + 1, beyond an unsigned 64-bit integer, and 1e22 is the
        // largest power of ten that a double holds exactly, while 1e23 must be rounded.
        if (random() % 12 == 0) {
            return pick({"1.5-3", "2*0.25", "3*", "-INF", "nan", "+.5", "5.", ".", "-", "1.2.3", "1.5E2x", "1.5E",
                         "1.5E+", "1e5*", "0*1", "9007199254740993", "9007199254740992e-22", "1e22", "1e23", "1e-23",
                         "12345678901234567890", "1234567890123456789", "0.0000000000000000001", "1.5Q2", "'text'",
                         "18446744073709551617", "1e+0001", "-0.0E-00", "1e999", "x"});
        }
        std::string number = pick({"", "", "-", "+"});
        // Up to 3 digits before the point and 18 after it give at most 21, so totals of 19 and 20
        // occur. Exponents have one to four digits and may start with zeros.
        number += digits(1 + random() % 3);
        if (random() % 4 != 0) number += "." + digits(random() % 19);
        if (random() % 3 != 0) number += pick({"E", "e", "D", "d"}) + pick({"", "+", "-"}) + digits(1 + random() % 4);
        return number;
    };
    auto separator = [&]() {
        // One separator in ten is a run of 9 to 20 blanks.
        if (random() % 10 == 0) return std::string(9 + random() % 12, ' ');
        // The slash ends a row early, so what follows it in the record is passed over, malformed
        // or not.
        return pick({" ", " ", "  ", "\t", " \t ", ",", " , ", ";", "/", "\n", "\r\n", "\r\n", "\r", " \r\n", "  \n",
                     "\r\r\n"});
    };

    struct Outcome {
        std::vector<std::uint64_t> bits;
        // Stays -1 when the document is read to its end without an error, which keeps that result
        // apart from a run that ended with a status.
        int status = -1;
        std::string report;
    };
    auto readAll = [&](const std::string& data, std::size_t readLimit, bool together) {
        restartKeepingFiles();
        Connection& conn = open(data);
        fake.readLimit = readLimit;
        Outcome out;
        // An error is an ordinary result here. The row that fails adds no bits, because readRow()
        // leaves before it returns, so the bits cover the complete rows before it.
        try {
            for (;;) {
                Row r = readRow(conn, together);
                for (double x : r.v) out.bits.push_back(std::bit_cast<std::uint64_t>(x));
                if (r.outcome == E) break;
            }
        } catch (const RunEnd& end) {
            out.status = end.status;
        }
        // Copied now, since the restart at the next call empties stderrData.
        out.report = fake.stderrData;
        return out;
    };

    for (int doc = 0; doc < 3000; ++doc) {
        std::string data;
        // At least one value with its separator is added, so the data is not empty when a
        // character is taken off below.
        const int values = 1 + static_cast<int>(random() % 14);
        for (int v = 0; v < values; ++v) data += value() + separator();
        if (random() % 4 == 0) data.pop_back();  // a document that ends inside its last separator or value

        // The reference result: no read limit, items read one at a time.
        const Outcome whole = readAll(data, 0, false);
        // No limit, one byte per read, and a random piece size from 2 to 31 bytes, so that the
        // fetched bytes end at changing places inside values and separators.
        for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{2 + random() % 30}}) {
            for (bool together : {false, true}) {
                // This combination is the reference itself.
                if (limit == 0 && !together) continue;
                const Outcome other = readAll(data, limit, together);
                const char* how = together ? " together" : " one at a time";
                // The first difference ends the test and prints the document with the read size
                // and the way of reading, which is enough to reproduce it.
                ASSERT_EQ(whole.bits, other.bits) << "reads of " << limit << " bytes," << how << ", document:\n" << data;
                ASSERT_EQ(whole.status, other.status) << "reads of " << limit << " bytes," << how << ", document:\n" << data;
                ASSERT_EQ(whole.report, other.report) << "reads of " << limit << " bytes," << how << ", document:\n" << data;
            }
        }
    }
}

}  // namespace
}  // namespace aratio
