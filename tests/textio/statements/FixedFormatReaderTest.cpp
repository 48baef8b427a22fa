// The A90 answer read on the in-memory system: what lands in the 90-character
// name, what is consumed, and how the end of the input ends the run.

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "support/FakeSystemTest.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/statements/FixedFormat.h"
#include "textio/statements/FixedFormatReader.h"

namespace aratio {
namespace {

std::string padded(std::string text) {
    text.resize(90, ' ');
    return text;
}

class FixedFormatReaderTest : public testing::FakeSystemTest {
protected:
    const FixedFormat answer = parseFormat("(A90)");
    char name[90];

    void SetUp() override {
        FakeSystemTest::SetUp();
        std::memset(name, '#', sizeof name);
    }
    // One answer statement on standard input.
    std::string read(int line = 20) {
        FixedFormatReader reader(*findConnection(stdinConnection), answer, line);
        reader.readText(name, 90);
        reader.finish();
        return std::string(name, sizeof name);
    }
    void expectEndOfFileReport(int line) {
        EXPECT_EQ(fake.stderrData, "At line " + std::to_string(line) +
                                       " of file aratio (connection 5, file 'stdin')\n"
                                       "aratio runtime error: End of file\n");
    }
};

TEST_F(FixedFormatReaderTest, TakesTheRecordAndPadsItWithBlanks) {
    fake.stdinData = "data/a.txt\n\nname.txt\r\nnext\n";
    connect();
    EXPECT_EQ(read(), padded("data/a.txt"));
    // An empty line gives 90 blanks.
    EXPECT_EQ(read(), padded(""));
    // CR LF ends the record; the CR is not part of the name.
    EXPECT_EQ(read(), padded("name.txt"));
    EXPECT_EQ(read(), padded("next"));
}

TEST_F(FixedFormatReaderTest, StoresEveryByteVerbatim) {
    const std::string odd = " a,b 'c\" \t\x01\xff/ ";
    fake.stdinData = odd + "\n";
    connect();
    EXPECT_EQ(read(), padded(odd));
}

TEST_F(FixedFormatReaderTest, LongRecordGivesItsFirst90CharactersAndIsPassedOver) {
    std::string longLine;
    for (int i = 0; i < 95; ++i) longLine += static_cast<char>('a' + i % 26);
    std::string exact(90, 'z');
    fake.stdinData = longLine + "\n" + exact + "\r\nafter\n";
    connect();
    EXPECT_EQ(read(), longLine.substr(0, 90));
    // Exactly 90 characters: finish consumes the CR LF that follows them.
    EXPECT_EQ(read(), exact);
    EXPECT_EQ(read(), padded("after"));
}

TEST_F(FixedFormatReaderTest, ConsoleAnswersAreReadLineByLine) {
    fake.stdinIsDevice = true;
    fake.stdinData = "first\nsecond\n";
    connect();
    EXPECT_EQ(read(), padded("first"));
    // A console read takes nothing beyond the current line.
    EXPECT_EQ(fake.stdinPos, 6u);
    EXPECT_EQ(read(), padded("second"));
}

struct EndOfInputCase {
    const char* input;
    int line;
};

void PrintTo(const EndOfInputCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.input)) << " at line " << c.line;
}

// The case's position, its input spelled out (CR and LF by name, the first 16 characters)
// and the line read: "2_abCRcdLF_line20".
std::string endCaseName(const ::testing::TestParamInfo<EndOfInputCase>& info) {
    std::string name = std::to_string(info.index) + "_";
    const std::string input = info.param.input;
    if (input.empty()) name += "empty";
    for (std::size_t i = 0; i < input.size() && i < 16; ++i) {
        const char c = input[i];
        if (c == '\r') {
            name += "CR";
        } else if (c == '\n') {
            name += "LF";
        } else if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else {
            name += '_';
        }
    }
    if (input.size() > 16) name += "_" + std::to_string(input.size()) + "chars";
    return name + "_line" + std::to_string(info.param.line);
}

class FixedFormatReaderEndTest : public FixedFormatReaderTest,
                                 public ::testing::WithParamInterface<EndOfInputCase> {};

TEST_P(FixedFormatReaderEndTest, EndsTheRunWithTheEndOfFileReport) {
    fake.stdinData = GetParam().input;
    connect();
    std::memset(name, '#', sizeof name);
    const int status = runToEnd([&] { read(GetParam().line); });
    EXPECT_EQ(status, 2);
    expectEndOfFileReport(GetParam().line);
    // The name is left as it was unless all its 90 characters were taken.
    if (std::strlen(GetParam().input) < 90) {
        EXPECT_EQ(std::string(name, 90), std::string(90, '#'));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FixedFormatReaderEndTest,
    ::testing::Values(
        // Empty input.
        EndOfInputCase{"", 20},
        // An answer without its line end at the end of the input.
        EndOfInputCase{"data/b.txt", 22},
        // A CR that no LF follows stops the field without ending the record.
        EndOfInputCase{"ab\rcd\n", 20}, EndOfInputCase{"ab\r", 22},
        // 90 characters and then the end: the skip to the record end fails.
        EndOfInputCase{"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 20}),
    endCaseName);

TEST_F(FixedFormatReaderTest, ReadErrorEndsTheRunWithTheSystemsText) {
    fake.stdinData = "abc\n";
    fake.readHook = [](int fd, size_t) -> std::optional<ssize_t> {
        if (fd != 0) return std::nullopt;
        errno = EIO;
        return -1;
    };
    connect();
    EXPECT_EQ(runToEnd([&] { read(22); }), 2);
    EXPECT_EQ(fake.stderrData, std::string("At line 22 of file aratio (connection 5, file 'stdin')\n"
                                           "aratio runtime error: ") +
                                   std::strerror(EIO) + "\n");
}

TEST_F(FixedFormatReaderTest, ReadingFromAWriteOnlyConnectionEndsTheRun) {
    connect();
    const int status = runToEnd([&] { FixedFormatReader reader(*findConnection(stdoutConnection), answer, 20); });
    EXPECT_EQ(status, 2);
    EXPECT_NE(fake.stderrData.find("Cannot read from file opened for WRITE"), std::string::npos);
}

}  // namespace
}  // namespace aratio
