// The command line of the real executable: two names given as arguments must
// give exactly what the same two names typed as answers give (standard output,
// standard error, exit status and every file left behind), help and version
// answer on standard output, and a wrong command line is refused before
// anything is opened or written.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/ProcessRunner.h"
#include "textio/runtime/Termination.h"

namespace aratio {
namespace {

using testing::ProcessResult;
using testing::runAratio;
using testing::TempDir;

const std::string usage = "Usage: aratio [--help | --version] [--] [FILE1 FILE2]\n";

// Every file under the directory with its contents, for comparing what two
// runs left behind.
std::map<std::string, std::string> filesIn(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        const std::string name = std::filesystem::relative(entry.path(), dir.path()).string();
        files[name] = entry.is_regular_file() ? dir.read(name) : "<directory>";
    }
    return files;
}

// The same small pair in a fresh directory, with one file whose name begins
// with a minus sign and one whose name begins with a blank.
void writePair(const TempDir& dir) {
    const std::string a = "time NS EW UD\n0 1 2 1\n0.25 0 0 1\n0.5 0 0 1\n0.75 0 0 1\n";
    const std::string b = "time NS EW UD\n0 3 1 2\n0.25 0 0 2\n0.5 0 0 2\n0.75 0 0 2\n";
    const std::string longer = a + "1.0 0 0 1\n";
    dir.write("a.txt", a);
    dir.write("b.txt", b);
    dir.write("-a.txt", a);
    dir.write(" b.txt", b);
    dir.write("five.txt", longer);
    dir.write(std::string(86, 'n') + ".txt", b);  // a name of exactly 90 characters
    dir.write("ARatio.csv", "an older table\r\n");
}

struct NamePair {
    const char* what;
    std::string first, second;
};

// Each pair is run twice, typed and given, and every outcome compared.
const std::vector<NamePair> namePairs = {
    {"complete run", "a.txt", "b.txt"},
    {"trailing blanks dropped", "a.txt   ", "b.txt "},
    {"leading blank kept", "a.txt", " b.txt"},
    {"name beginning with a minus", "-a.txt", "b.txt"},
    {"name of exactly 90 characters", "a.txt", std::string(86, 'n') + ".txt"},
    {"row counts differ: status 0 and no table", "a.txt", "five.txt"},
    {"second file missing: created empty, end of file", "a.txt", "missing.txt"},
    {"missing directory", "no/such/dir.txt", "b.txt"},
    {"empty name", "", "b.txt"},
    {"a directory as file No.2", "a.txt", "."},
    {"name holding a comma and quotes", "a,'b\".txt", "b.txt"},
};

TEST(CommandLineTest, NamesGivenAsArgumentsRunExactlyAsTypedAnswers) {
    for (const NamePair& pair : namePairs) {
        SCOPED_TRACE(pair.what);
        TempDir typedDir, givenDir;
        writePair(typedDir);
        writePair(givenDir);
        const ProcessResult typed = runAratio(typedDir.path(), pair.first + "\n" + pair.second + "\n");
        // "--" so that a name beginning with a minus is taken as a name.
        const ProcessResult given =
            runAratio(givenDir.path(), "", {.arguments = {"--", pair.first, pair.second}});
        EXPECT_EQ(given.out, typed.out);
        EXPECT_EQ(given.err, typed.err);
        EXPECT_EQ(given.status, typed.status);
        EXPECT_EQ(filesIn(givenDir), filesIn(typedDir));
    }
}

TEST(CommandLineTest, GivenNamesProduceTheCompleteTranscriptAndTable) {
    TempDir dir;
    writePair(dir);
    const ProcessResult r = runAratio(dir.path(), "", {.arguments = {"a.txt", "b.txt"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The prompts are written, the names are not echoed after them.
    EXPECT_TRUE(r.out.starts_with("\r\n  Fourier Amplitude Ratio (file No.2/file No.1)\r\n\r\n"
                                  "Enter input file No.1 of waveform data\r\n\r\n"
                                  "Enter input file No.2 of waveform data\r\n\r\n NT1 and DT1="))
        << r.out;
    EXPECT_TRUE(r.out.ends_with(" Fourier Amplitude Ratios are stored in \"ARatio.csv\"\r\n"));
    EXPECT_EQ(dir.read("ARatio.csv"),
              " frequency(Hz),comp1, comp2, comp3\r\n"
              "  0.0000,  0.3000E+01,  0.5000E+00,  0.2000E+01,\r\n"
              "  1.0000,  0.3000E+01,  0.5000E+00,         NaN,\r\n"
              "  2.0000,  0.3000E+01,  0.5000E+00,         NaN,\r\n");
}

TEST(CommandLineTest, StandardInputIsNotReadWhenNamesAreGiven) {
    TempDir dir;
    writePair(dir);
    // Answers on standard input naming other files: were they read, those
    // files would be created empty and the run would end at their header.
    const ProcessResult r =
        runAratio(dir.path(), "other1.txt\nother2.txt\n", {.arguments = {"a.txt", "b.txt"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(dir.exists("other1.txt"));
    EXPECT_FALSE(dir.exists("other2.txt"));
    EXPECT_TRUE(dir.read("ARatio.csv").starts_with(" frequency(Hz)"));
}

TEST(CommandLineTest, DoubleDashAloneKeepsTheDialogue) {
    TempDir withDash, without;
    writePair(withDash);
    writePair(without);
    const ProcessResult a = runAratio(withDash.path(), "a.txt\nb.txt\n", {.arguments = {"--"}});
    const ProcessResult b = runAratio(without.path(), "a.txt\nb.txt\n");
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(filesIn(withDash), filesIn(without));
}

TEST(CommandLineTest, HelpGoesToStandardOutputWithStatusZero) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"a.txt", "--help"}, {"a.txt", "b.txt", "c.txt", "-h"}, {"--help", "-x"}}) {
        SCOPED_TRACE(arguments.front() + " ... " + arguments.back());
        TempDir dir;
        const ProcessResult r = runAratio(dir.path(), "", {.arguments = arguments});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out.starts_with(usage)) << r.out;
        EXPECT_NE(r.out.find("--version"), std::string::npos);
        EXPECT_NE(r.out.find("ARatio.csv"), std::string::npos);
        EXPECT_TRUE(r.out.ends_with(".\n"));
        EXPECT_EQ(r.out.find('\r'), std::string::npos);
        EXPECT_TRUE(filesIn(dir).empty());
    }
}

// Every status a run can end with has its line in the help, and no other
// status does: a script's author reads them there.
TEST(CommandLineTest, HelpListsEveryExitStatus) {
    TempDir dir;
    const ProcessResult r = runAratio(dir.path(), "", {.arguments = {"--help"}});
    const std::string::size_type list = r.out.find("\nExit status:\n");
    ASSERT_NE(list, std::string::npos) << r.out;
    const std::string statuses = r.out.substr(list);
    std::vector<int> listed;
    for (int status = 0; status < 256; ++status)
        if (statuses.find("\n  " + std::to_string(status) + "  ") != std::string::npos) listed.push_back(status);
    EXPECT_EQ(listed, (std::vector<int>{exitStopped, exitMemoryFailure, exitReported, exitReportFailed})) << r.out;
    EXPECT_NE(statuses.find("  1  memory could not be obtained\n"), std::string::npos);
    EXPECT_NE(statuses.find("  4  a failure happened while a report was being written\n"), std::string::npos);
}

TEST(CommandLineTest, VersionIsTheProjectVersion) {
    TempDir dir;
    const ProcessResult r = runAratio(dir.path(), "", {.arguments = {"--version"}});
    EXPECT_EQ(r.out, std::string("aratio ") + ARATIO_PROJECT_VERSION + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(filesIn(dir).empty());
}

struct Refusal {
    std::vector<std::string> arguments;
    std::string message;  // the first line on standard error
    bool withUsage;
};

TEST(CommandLineTest, WrongCommandLinesAreRefusedBeforeAnythingIsOpened) {
    const std::string tooLong(91, 'x');
    const std::vector<Refusal> refusals = {
        // arguments                          first line of standard error                                   usage
        {{"-x", "a.txt", "b.txt"}, "aratio: unknown option '-x'", true},
        {{"a.txt", "b.txt", "--verbose"}, "aratio: unknown option '--verbose'", true},
        {{"-hx"}, "aratio: unknown option '-hx'", true},
        {{"-", "b.txt"}, "aratio: unknown option '-'", true},
        {{"-x", "--help"}, "aratio: unknown option '-x'", true},
        {{"a.txt"}, "aratio: two file names are needed, FILE1 and FILE2; one was given", true},
        {{"--", "--help"}, "aratio: two file names are needed, FILE1 and FILE2; one was given", true},
        {{"a.txt", "b.txt", "c.txt"}, "aratio: two file names are needed, FILE1 and FILE2; 3 were given", true},
        {{"a.txt", tooLong}, "aratio: file name longer than 90 characters (91): " + tooLong, false},
        {{tooLong, "b.txt"}, "aratio: file name longer than 90 characters (91): " + tooLong, false},
        {{"a.txt", "b.txt\nc.txt"}, "aratio: a file name cannot contain a line end", false},
        {{"a.txt\r", "b.txt"}, "aratio: a file name cannot contain a line end", false},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.message);
        TempDir dir;
        writePair(dir);
        const auto before = filesIn(dir);
        // Standard input holds answers that a run would use.
        const ProcessResult r = runAratio(dir.path(), "a.txt\nb.txt\n", {.arguments = refusal.arguments});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, refusal.message + "\n" + (refusal.withUsage ? usage : ""));
        EXPECT_EQ(filesIn(dir), before);  // the old table is untouched, nothing created
    }
}

}  // namespace
}  // namespace aratio
