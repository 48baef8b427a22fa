// Whole runs of the real executable: piped answers, a directory of the test's
// own, and standard output, standard error, exit status and the files left
// behind compared byte for byte with transcripts written out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include "support/ProcessRunner.h"

namespace aratio {
namespace {

using testing::ProcessResult;
using testing::runAratio;
using testing::TempDir;

// Assembles the expected console text from small string helpers and compares it with what the tool
// prints. Input files come from waveform() or regularWaveform(), run() passes the answers to the
// executable in the fixture's directory, and the tests check the output, error text, status and
// table that result. The expected output grows in the order of the run: opening, then
// countsRecords() once both files are loaded, then recordsAfterChecks() when the checks pass. A
// run that stops early is compared with a shorter chain, so a record added to the tool has to be
// added to the helper for its stage.
const std::string crlf = "\r\n";

// The records every run writes before it loads the files.
const std::string opening = crlf + "  Fourier Amplitude Ratio (file No.2/file No.1)" + crlf + crlf +
                            "Enter input file No.1 of waveform data" + crlf + crlf +
                            "Enter input file No.2 of waveform data" + crlf;

// Expected in passing runs as well as stopped ones: it is a fixed notice after the counts, not a
// sign that a check failed.
const std::string warning = "  if NT1.ne.NT2 or DT1.ne.DT2, then stop!!" + crlf;

// The 11-column integer field and the 25-column real field of a console record.
std::string integerField(int value) {
    // The subtraction is unsigned and would wrap for more than 11 characters. A 32-bit int just
    // fits, since -2147483648 has exactly 11.
    std::string digits = std::to_string(value);
    return std::string(11 - digits.size(), ' ') + digits;
}

// The intervals come in as finished 25-column text, so a test states the exact digits it expects
// instead of relying on a second formatter.
std::string countsRecords(int nt1, const std::string& dt1, int nt2, const std::string& dt2) {
    return crlf + " NT1 and DT1= " + integerField(nt1) + " " + dt1 + crlf + " NT2 and DT2= " + integerField(nt2) +
           " " + dt2 + crlf + warning;
}

std::string waveform(const std::vector<std::vector<double>>& rows) {
    std::ostringstream text;
    // Seventeen significant digits bring a double back unchanged from text. With fewer, two
    // intervals one ulp apart could be written as the same number.
    text.precision(17);
    text << "time comp1 comp2 comp3\n";
    for (const auto& row : rows) {
        // The row index k is 0 for the time, so that column gets no leading blank and the
        // components are separated by one blank each.
        for (std::size_t k = 0; k < row.size(); ++k) text << (k ? " " : "") << row[k];
        text << "\n";
    }
    return text.str();
}

// A waveform of n rows at interval dt whose components are given by f(row).
std::string regularWaveform(int n, double dt, double start = 0.0) {
    std::string text = "t c1 c2 c3\n";
    char line[128];
    for (int i = 0; i < n; ++i) {
        // The time keeps 17 digits because the interval is derived from it, while seven digits are
        // enough for the components. The offsets 1.5 and -0.25 and the 17-row ramp make the three
        // columns differ.
        std::snprintf(line, sizeof line, "%.17g %.6E %.6E %.6E\n", start + i * dt, std::sin(0.1 * i) + 1.5,
                      std::cos(0.05 * i) - 0.25, 0.001 * (i % 17));
        text += line;
    }
    return text;
}

// The records of a run that passes both checks, from the transform length to
// the announcement of the table; the reals are their 25-column fields.
std::string recordsAfterChecks(int if1, int nf, const std::string& dur, const std::string& dom, int nom,
                               const std::string& eom, const std::string& highest) {
    // if1 is the exponent and nf the transform length, as in 2 and 4 or 15 and 32768. nf can
    // exceed the number of rows: 100 rows run as 128 points.
    return crlf + "  IF1,NF= " + integerField(if1) + " " + integerField(nf) + crlf + crlf + "  DUR,DOM,NOM,EOM= " +
           dur + " " + dom + " " + integerField(nom) + " " + eom + crlf + "  Highest Frequency (hz)= " + highest +
           crlf + crlf + " Fourier Amplitude Ratios are stored in \"ARatio.csv\"" + crlf;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own directory
// and no table from another test. Within one test the directory is shared by all its runs.
class WholeRunTest : public ::testing::Test {
protected:
    TempDir dir;
    // The answers become the tool's standard input, and the file names in them are relative to the
    // fixture's directory. Each answer needs its own line end to be accepted.
    ProcessResult run(const std::string& answers, testing::RunOptions options = {}) {
        return runAratio(dir.path(), answers, options);
    }
};

// Hand-made records of four rows at dt = 0.25:
//   file No.1: impulse, twice an impulse, constant 1  -> spectra 1, 2, (4,0,0,0)
//   file No.2: 3 x impulse, impulse, constant 2       -> spectra 3, 1, (8,0,0,0)
// so the ratios are 3, 0.5 and 2 at 0 Hz, and 0/0 (NaN) for component 3 above it.
TEST_F(WholeRunTest, CompleteRunWritesTheTranscriptAndTheTable) {
    dir.write("a.txt", waveform({{0, 1, 2, 1}, {0.25, 0, 0, 1}, {0.5, 0, 0, 1}, {0.75, 0, 0, 1}}));
    dir.write("b.txt", waveform({{0, 3, 1, 2}, {0.25, 0, 0, 2}, {0.5, 0, 0, 2}, {0.75, 0, 0, 2}}));
    ProcessResult r = run("a.txt\nb.txt\n");

    // The real field has 17 decimals for 0.25 but 16 for 1.0, so it keeps 17 significant digits
    // below. The five trailing blanks belong to the 25 columns.
    const std::string quarter = " 0.25000000000000000     ";
    // dur = 4 x 0.25, dom = 6.283185307 / 1, nom = 3, eom = 3 x dom
    const std::string expected =
        opening + countsRecords(4, quarter, 4, quarter) +
        recordsAfterChecks(2, 4, "  1.0000000000000000     ", "  6.2831853070000001     ", 3,
                           "  18.849555921000000     ", "  3.0000000000000000     ");
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The step is 1/dur = 1 Hz and the table stops at row nf/2 = 2, although the console reports a
    // highest frequency of 3 Hz.
    EXPECT_EQ(dir.read("ARatio.csv"),
              " frequency(Hz),comp1, comp2, comp3\r\n"
              "  0.0000,  0.3000E+01,  0.5000E+00,  0.2000E+01,\r\n"
              "  1.0000,  0.3000E+01,  0.5000E+00,         NaN,\r\n"
              "  2.0000,  0.3000E+01,  0.5000E+00,         NaN,\r\n");
}

// The table's moduli against a direct discrete Fourier transform with the true
// value of pi, computed here independently of the tool.
TEST_F(WholeRunTest, TableAgreesWithAnIndependentRatioComputation) {
    // A power of two, so the tool adds no zero rows and its transform has the same 16 points as
    // the direct sum below.
    const int n = 16;
    // The fixed seed repeats the same data on every run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    std::vector<std::vector<double>> a, b;
    for (int i = 0; i < n; ++i) {
        a.push_back({0.01 * i, value(random), value(random), value(random)});
        b.push_back({0.01 * i, value(random), value(random), value(random)});
    }
    dir.write("a.txt", waveform(a));
    dir.write("b.txt", waveform(b));
    ProcessResult r = run("a.txt\nb.txt\n");
    ASSERT_EQ(r.status, 0) << r.err;

    std::istringstream table(dir.read("ARatio.csv"));
    std::string line;
    std::getline(table, line);
    // Sixteen points give rows 0 to 8, nine in all, after the header skipped above.
    for (int m = 0; m <= n / 2; ++m) {
        ASSERT_TRUE(std::getline(table, line));
        ASSERT_EQ(line.size(), 49u);  // 48 characters and the CR before the LF
        // The step is 1 / (16 x 0.01) = 6.25 Hz. The tolerance is half a unit of the fourth
        // decimal, the most that rounding to the printed field can cost.
        EXPECT_NEAR(std::strtod(line.substr(0, 8).c_str(), nullptr), m / (n * 0.01), 5e-5);
        for (int c = 1; c <= 3; ++c) {
            std::complex<double> x, y;
            for (int t = 0; t < n; ++t) {
                // The sign of the exponent and any common scale factor do not matter here: for
                // real input the opposite sign only conjugates both sums, and a scale cancels in y
                // / x.
                std::complex<double> w = std::polar(1.0, -2 * M_PI * t * m / n);
                x += a[t][c] * w;
                y += b[t][c] * w;
            }
            double expected = std::abs(y / x);
            // Each component takes 13 characters, a comma and a 12-column field, after the 8
            // columns of the frequency. The fields therefore start at 9, 22 and 35.
            double shown = std::strtod(line.substr(9 + 13 * (c - 1), 12).c_str(), nullptr);
            // Four digits after "0." cost at most 0.00005 in 0.1, a relative error of 5e-4. The
            // rest of the tolerance is left for the tool's own arithmetic.
            EXPECT_NEAR(shown, expected, expected * 6e-4) << "row " << m << " component " << c;
        }
    }
}

TEST_F(WholeRunTest, SameFileTwiceGivesRatiosOfOne) {
    dir.write("a.txt", regularWaveform(100, 0.01));
    ProcessResult r = run("a.txt\na.txt\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string table = dir.read("ARatio.csv");
    EXPECT_NE(table.find("  0.0000,  0.1000E+01,  0.1000E+01,  0.1000E+01,\r\n"), std::string::npos);
    // 128 points: 65 rows, every modulus 1 (component 3 is nowhere zero in its spectrum).
    std::istringstream rows(table);
    std::string line;
    std::getline(rows, line);
    int count = 0;
    while (std::getline(rows, line)) {
        ++count;
        // Skips the 8-column frequency, which differs from row to row, and compares everything
        // after it including the CR that getline leaves in place.
        EXPECT_EQ(line.substr(8), ",  0.1000E+01,  0.1000E+01,  0.1000E+01,\r") << line;
    }
    EXPECT_EQ(count, 65);
}

// A failed check is a normal end: status 0, nothing on standard error, and output that stops after
// the counts. The old table must survive, which shows that the checks come before the table is
// opened for writing.
TEST_F(WholeRunTest, ChecksEndTheRunSilentlyAndLeaveAnOldTableAlone) {
    struct Case {
        const char* what;
        std::string fileA, fileB;
        std::string expectedCounts;
    };
    // File No.2 steps from 0 to the double just above 0.01: one ulp more than
    // file No.1.
    const double oneUlpMore = std::nextafter(0.01, 1.0);
    const std::vector<std::vector<double>> rowsA = {{0, 1, 2, 3}, {0.01, 4, 5, 6}, {0.02, 7, 8, 9}};
    // The third time equals that of file No.1, so the two files differ only in the second time,
    // from which the interval 0.01 - 0 is taken.
    const std::vector<std::vector<double>> rowsB = {{0, 1, 2, 3}, {oneUlpMore, 4, 5, 6}, {0.02, 7, 8, 9}};
    const Case cases[] = {
        {"different counts", regularWaveform(10, 0.01), regularWaveform(11, 0.01),
         countsRecords(10, " 1.00000000000000002E-002", 11, " 1.00000000000000002E-002")},
        {"intervals one ulp apart", waveform(rowsA), waveform(rowsB),
         countsRecords(3, " 1.00000000000000002E-002", 3, " 1.00000000000000019E-002")},
        // The same step measured from two different starts: 1.01 - 1 is not 0.01.
        {"same step from another start", regularWaveform(10, 0.01), regularWaveform(10, 0.01, 1.0),
         countsRecords(10, " 1.00000000000000002E-002", 10, " 1.00000000000000089E-002")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("a.txt", c.fileA);
        dir.write("b.txt", c.fileB);
        // Written again for each case, so that damage done by one case cannot hide or cause a
        // failure in the next.
        dir.write("ARatio.csv", "old table\n");
        ProcessResult r = run("a.txt\nb.txt\n");
        EXPECT_EQ(r.out, opening + c.expectedCounts);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.read("ARatio.csv"), "old table\n");
    }
}

// The limit is 2**15 = 32768 rows, and that count itself must still run.
TEST_F(WholeRunTest, LongestRecordRunsAndOneMoreRowIsRefused) {
    dir.write("a.txt", regularWaveform(32768, 0.01));
    ProcessResult r = run("a.txt\na.txt\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  IF1,NF= " + integerField(15) + " " + integerField(32768) + crlf), std::string::npos);
    std::string table = dir.read("ARatio.csv");
    // One header line and 32768 / 2 + 1 = 16385 rows.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 16386);
    // The header is 34 characters plus CR LF, and each row is 48 characters plus CR LF. The size
    // thus proves that no row is wider or narrower than the rest.
    EXPECT_EQ(table.size(), 36u + 16385u * 50u);

    dir.write("b.txt", regularWaveform(32769, 0.01));
    // The first run left a table behind. Without this removal the last check could not tell
    // whether the refused run wrote one.
    std::filesystem::remove(dir / "ARatio.csv");
    r = run("b.txt\nb.txt\n");
    // The counts records come before the refusal, so the limit is tested only after the two files
    // have been loaded and reported.
    EXPECT_EQ(r.out, opening + countsRecords(32769, " 1.00000000000000002E-002", 32769, " 1.00000000000000002E-002") +
                         "  NT>2**15 !!!!!" + crlf);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(dir.exists("ARatio.csv"));
}

// No rows: both intervals are 0 - 0, so the frequency step is infinite and
// row 1 is 0 x infinity.  The spectra are all zero: every ratio is 0/0.
TEST_F(WholeRunTest, FilesWithoutRowsRunWithAZeroInterval) {
    dir.write("a.txt", "h1 h2 h3 h4\n");
    ProcessResult r = run("a.txt\na.txt\n");
    const std::string zero = "  0.0000000000000000     ";
    const std::string inf = "                +Infinity";
    // Even without rows the transform has four points, the shortest length in these tests. dur is
    // 4 x 0 = 0, and dividing by it makes the three values after it infinite.
    EXPECT_EQ(r.out, opening + countsRecords(0, zero, 0, zero) + recordsAfterChecks(2, 4, zero, inf, 3, inf, inf));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("ARatio.csv"),
              " frequency(Hz),comp1, comp2, comp3\r\n"
              "     NaN,         NaN,         NaN,         NaN,\r\n"
              "    +Inf,         NaN,         NaN,         NaN,\r\n"
              "    +Inf,         NaN,         NaN,         NaN,\r\n");
}

// One row: the interval is 0 - time(1), here -2, so every frequency is
// negative and row 1 is a negative zero.
TEST_F(WholeRunTest, OneRowGivesMinusTheFirstTimeAsInterval) {
    dir.write("a.txt", "h1 h2 h3 h4\n2.0 1.0 1.0 1.0\n");
    ProcessResult r = run("a.txt\na.txt\n");
    const std::string minusTwo = " -2.0000000000000000     ";
    // Compares only as far as the counts records; what a negative interval does to the later
    // records is checked through the table alone.
    EXPECT_EQ(r.out.substr(0, opening.size() + countsRecords(1, minusTwo, 1, minusTwo).size()),
              opening + countsRecords(1, minusTwo, 1, minusTwo));
    EXPECT_EQ(r.status, 0);
    // dur = -8, step -0.125 Hz.  Spectrum of the impulse is 1 everywhere.
    EXPECT_EQ(dir.read("ARatio.csv"),
              " frequency(Hz),comp1, comp2, comp3\r\n"
              " -0.0000,  0.1000E+01,  0.1000E+01,  0.1000E+01,\r\n"
              " -0.1250,  0.1000E+01,  0.1000E+01,  0.1000E+01,\r\n"
              " -0.2500,  0.1000E+01,  0.1000E+01,  0.1000E+01,\r\n");
}

TEST_F(WholeRunTest, ZeroComponentInFileOneGivesANaNColumn) {
    std::string a = "t c1 c2 c3\n", b = a;
    for (int i = 0; i < 8; ++i) {
        a += std::to_string(i * 0.5) + " 1.0 0.0 " + std::to_string(i + 1) + "\n";
        b += std::to_string(i * 0.5) + " 2.0 5.0 " + std::to_string(i + 1) + "\n";
    }
    dir.write("a.txt", a);
    dir.write("b.txt", b);
    ProcessResult r = run("a.txt\nb.txt\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream rows(dir.read("ARatio.csv"));
    std::string line;
    std::getline(rows, line);
    int count = 0;
    while (std::getline(rows, line)) {
        ++count;
        // Characters 21 to 33 are the comma and field of component 2. Row 0 divides a nonzero sum,
        // 8 x 5 = 40, by zero, yet NaN is expected there too, not infinity.
        EXPECT_EQ(line.substr(21, 13), ",         NaN") << line;
        // Component 3 is the same ramp in both files, so its ratio stays 1 beside the NaN column.
        EXPECT_EQ(line.substr(34), ",  0.1000E+01,\r") << line;
    }
    EXPECT_EQ(count, 5);
}

// dt = 0.0001 with 32 points: the step is 312.5 Hz, so rows from 1000 Hz up
// do not fit F8.4.
TEST_F(WholeRunTest, FrequenciesFromAThousandHertzShowAsterisks) {
    dir.write("a.txt", regularWaveform(32, 0.0001));
    ProcessResult r = run("a.txt\na.txt\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream rows(dir.read("ARatio.csv"));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(rows, line)) lines.push_back(line);
    // The header and 32 / 2 + 1 = 17 rows. Row m is therefore lines[m + 1]: lines[4] is 3 x 312.5
    // = 937.5 and lines[5] is 1250, the first that does not fit.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[1].substr(0, 8), "  0.0000");
    EXPECT_EQ(lines[2].substr(0, 8), "312.5000");
    EXPECT_EQ(lines[4].substr(0, 8), "937.5000");
    EXPECT_EQ(lines[5].substr(0, 8), "********");
    EXPECT_EQ(lines[17].substr(0, 8), "********");
    // An overflowing frequency fills its 8 columns with asterisks and must not push the later
    // fields aside. The loop starts at 1 because the header has another length.
    for (std::size_t k = 1; k < lines.size(); ++k) EXPECT_EQ(lines[k].size(), 49u);
}

TEST_F(WholeRunTest, LongerOldTableIsReplacedExactly) {
    dir.write("a.txt", waveform({{0, 1, 1, 1}, {1, 0, 0, 0}}));
    // Far longer than the new table, so any old bytes left past its end would show up in the
    // comparison.
    dir.write("ARatio.csv", std::string(100000, 'x'));
    ProcessResult r = run("a.txt\na.txt\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("ARatio.csv"),
              " frequency(Hz),comp1, comp2, comp3\r\n"
              "  0.0000,  0.1000E+01,  0.1000E+01,  0.1000E+01,\r\n"
              "  0.2500,  0.1000E+01,  0.1000E+01,  0.1000E+01,\r\n"
              "  0.5000,  0.1000E+01,  0.1000E+01,  0.1000E+01,\r\n");
}

TEST_F(WholeRunTest, ReadOnlyOldTableEndsTheRunAtTheHeaderAndStaysUnchanged) {
    dir.write("a.txt", waveform({{0, 1, 1, 1}, {1, 0, 0, 0}}));
    dir.write("ARatio.csv", "old\n");
    std::filesystem::permissions(dir / "ARatio.csv", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
    // Permission bits do not stop a privileged user, so the run has to give up its rights for the
    // file to be really read-only.
    ProcessResult r = run("a.txt\na.txt\n", {.unprivileged = true});
    EXPECT_EQ(r.err,
              "At line 113 of file aratio (connection 10, file 'ARatio.csv')\n"
              "aratio runtime error: Cannot write to file opened for READ\n");
    EXPECT_EQ(r.status, 2);
    // The announcement is already out when the header fails to be written, so its presence does
    // not mean that a table exists.
    EXPECT_TRUE(r.out.ends_with(" Fourier Amplitude Ratios are stored in \"ARatio.csv\"" + crlf));
    EXPECT_EQ(dir.read("ARatio.csv"), "old\n");
}

TEST_F(WholeRunTest, TableOnAFullDiskIsAnErrorNotASilentLoss) {
    dir.write("a.txt", waveform({{0, 1, 1, 1}, {1, 0, 0, 0}}));
    // On Linux, writes to /dev/full fail with "No space left on device". The link lets the tool
    // reach it under its usual table name.
    std::filesystem::create_symlink("/dev/full", dir / "ARatio.csv");
    ProcessResult r = run("a.txt\na.txt\n");
    EXPECT_EQ(r.err,
              "At line 113 of file aratio (connection 10, file 'ARatio.csv')\n"
              "aratio runtime error: No space left on device\n");
    EXPECT_EQ(r.status, 2);
}

TEST_F(WholeRunTest, OpenAndReadFailuresAreReported) {
    std::filesystem::create_directory(dir / "data");
    dir.write("good.txt", waveform({{0, 1, 1, 1}, {1, 0, 0, 0}}));
    // The time counts as item 1 of a row, so x2 in the second row is item 3, the number the error
    // message gives.
    dir.write("bad.txt", "h1 h2 h3 h4\n0.0 1.0 2.0 3.0\n1.0 1.0 x2 3.0\n");
    struct Case {
        const char* what;
        std::string answers;
        std::string out;
        std::string err;
    };
    // Cutting this off the end of opening leaves what is printed before the first answer is read.
    const std::string prompt2 = crlf + "Enter input file No.2 of waveform data" + crlf;
    // Both answers are read before either file is opened, so the file errors all follow the
    // complete opening. Connection 5 is the answers, 11 and 12 are files No.1 and No.2.
    const Case cases[] = {
        {"no answer at all", "", opening.substr(0, opening.size() - prompt2.size()),
         "At line 20 of file aratio (connection 5, file 'stdin')\naratio runtime error: End of file\n"},
        {"first answer without its line end", "good.txt", opening.substr(0, opening.size() - prompt2.size()),
         "At line 20 of file aratio (connection 5, file 'stdin')\naratio runtime error: End of file\n"},
        {"no second answer", "good.txt\n", opening,
         "At line 22 of file aratio (connection 5, file 'stdin')\naratio runtime error: End of file\n"},
        {"missing file in an existing directory", "data/none.txt\ngood.txt\n", opening,
         "At line 28 of file aratio (connection 11, file 'data/none.txt')\naratio runtime error: End of file\n"},
        {"missing directory", "nodir/a.txt\ngood.txt\n", opening,
         "At line 27 of file aratio (connection 11, file '')\n"
         "aratio runtime error: File 'nodir/a.txt' does not exist\n"},
        {"bad real in file No.2", "good.txt\nbad.txt\n", opening,
         "At line 38 of file aratio (connection 12, file 'bad.txt')\n"
         "aratio runtime error: Bad real number in item 3 of list input\n"},
        {"a directory as file No.2", "good.txt\ndata\n", opening,
         "At line 35 of file aratio (connection 12, file '')\naratio runtime error: 'data' is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResult r = run(c.answers);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 2);
        // Holds for each case because loading comes before the table is touched.
        EXPECT_FALSE(dir.exists("ARatio.csv"));
    }
    // The missing file was created empty and stays behind.
    EXPECT_TRUE(dir.exists("data/none.txt"));
    EXPECT_EQ(std::filesystem::file_size(dir / "data/none.txt"), 0u);
}

TEST_F(WholeRunTest, AnswersAreCutAtNinetyCharactersAndLoseTheirCarriageReturn) {
    const std::string name(90, 'n');
    dir.write(name, waveform({{0, 1, 1, 1}, {1, 0, 0, 0}}));
    // The first answer has 97 characters before its CR LF and the second exactly 90. Both must
    // lead to the one existing file.
    ProcessResult r = run(name + "IGNORED\r\n" + name + "\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(dir.exists("ARatio.csv"));
}

TEST_F(WholeRunTest, ClosedStandardOutputIsNeitherReportedNorFatal) {
    dir.write("a.txt", waveform({{0, 1, 1, 1}, {1, 0, 0, 0}}));
    ProcessResult r = run("a.txt\na.txt\n", {.closedStdout = true});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // With standard output closed there is no text to compare, so the table is the evidence that
    // the run went on to its end.
    EXPECT_TRUE(dir.exists("ARatio.csv"));
}

}  // namespace
}  // namespace aratio
