/*
 * Exercises the line reader, the number and date parsers and the small helpers beside them, with
 * inputs built in memory and no file on disk. A text goes through inMemory into an InputFile, a
 * LineStream walks it, and allLines collects what comes out for comparison with a list. The parser
 * tests call their functions directly; those with several similar inputs run a table of cases and
 * print the case's name or token on failure. A refusal takes one of two forms: an empty optional
 * from a parser, or a ConversionError from the line reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/InputFile.h"
#include "convert/Trace.h"

#include "convert/readers/CivilTime.h"
#include "convert/readers/TextScan.h"

namespace aratio::convert {
namespace {

std::shared_ptr<const InputFile> inMemory(const std::string& text) {
    return InputFile::inMemory("a.txt", std::vector<unsigned char>(text.begin(), text.end()));
}

// Drains the stream and copies each line into its own string, so the result doesn't depend on how
// long a returned line stays valid. A ConversionError passes through to the caller, which the test
// of overlong lines relies on.
std::vector<std::string> allLines(LineStream& lines) {
    std::vector<std::string> seen;
    while (const auto line = lines.next()) seen.emplace_back(*line);
    return seen;
}

TEST(TextScanTest, LinesEndAtLfWithAnOptionalCr) {
    // A CR is dropped only directly before an LF: the one inside "c\rd" stays, and so does the
    // last one, since the text ends without an LF after it.
    const auto input = inMemory("a\r\nb\n\r\nc\rd\ne\r");
    LineStream lines(*input);
    EXPECT_EQ(allLines(lines), (std::vector<std::string>{"a", "b", "", "c\rd", "e\r"}));
    EXPECT_EQ(lines.lineNumber(), 5);
    // Only the last line may lack its LF, and it says so.
    EXPECT_FALSE(lines.lineEnded());
    LineStream again(*input);
    again.next();
    EXPECT_TRUE(again.lineEnded());
    // The offset counts the line end too: 'a', CR and LF make 3 bytes.
    EXPECT_EQ(again.nextOffset(), 3);

    const auto empty = inMemory("");
    LineStream none(*empty);
    EXPECT_EQ(none.next(), std::nullopt);
}

// Lines of every length met across the blocks' boundaries, a CR LF split by
// one among them, come out whole; a stream taken up at a line's offset goes
// on with that line under its number.
TEST(TextScanTest, LinesAcrossBlocksAndResumedAtAnOffset) {
    std::vector<std::string> expected;
    std::string text;
    // The number k picks both the letter and the line end, so every third line ends in CR LF. The
    // length is passed apart from k so that a line can be made to fit a gap exactly.
    const auto add = [&](std::size_t k, std::size_t length) {
        expected.push_back(std::string(length, static_cast<char>('a' + k % 26)));
        text += expected.back() + (k % 3 == 0 ? "\r\n" : "\n");
    };
    std::size_t k = 0;
    // A line here takes at most 996 + 2 bytes, so stopping 2000 short of the block leaves more
    // than 1000 bytes free, and the subtraction for the next line can't wrap below zero.
    for (; text.size() + 2000 < LineStream::blockBytes; ++k) add(k, k % 997);
    // A line whose CR ends the first block and whose LF opens the second.
    add(0, LineStream::blockBytes - 1 - text.size());
    ASSERT_EQ(text.substr(LineStream::blockBytes - 1, 2), "\r\n");
    const std::size_t splitLine = expected.size() - 1;
    for (; text.size() < 3 * LineStream::blockBytes; ++k) add(k, k % 997);

    const auto input = inMemory(text);
    LineStream lines(*input);
    std::vector<std::int64_t> offsets;
    std::vector<std::string> seen;
    // The offset is taken before each read, so offsets[i] is where line i begins. The last entry,
    // taken before the read that finds nothing, belongs to no line.
    for (;;) {
        offsets.push_back(lines.nextOffset());
        const auto line = lines.next();
        if (!line) break;
        seen.emplace_back(*line);
    }
    ASSERT_EQ(seen.size(), expected.size());
    EXPECT_EQ(seen, expected);
    // The first line, the one whose CR LF is split, the one starting at the second byte of the
    // next block, one in the middle and the last.
    for (const std::size_t at : {std::size_t{0}, splitLine, splitLine + 1, seen.size() / 2, seen.size() - 1}) {
        // The third argument is the number of lines already passed, so the first line read gets
        // the number at + 1.
        LineStream resumed(*input, offsets[at], static_cast<std::int64_t>(at));
        EXPECT_EQ(resumed.next(), expected[at]) << at;
        EXPECT_EQ(resumed.lineNumber(), static_cast<std::int64_t>(at + 1));
    }
}

TEST(TextScanTest, ALineBeyondTheLongestIsRefusedNamingIt) {
    const std::string longest(LineStream::longestLine, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string refusal;  // empty: read
    };
    const std::string tooLong = "line 2 is longer than 1048576 bytes: not a text recording, or a damaged one";
    const Case cases[] = {
        // name                     text                                        refusal
        {"longest with LF", "a\n" + longest + "\n", ""},
        {"longest at the end", "a\n" + longest, ""},
        {"longest with CR LF", "a\n" + longest + "\r\n", ""},
        {"one more with LF", "a\n" + longest + "x\n", tooLong},
        {"one more at the end", "a\n" + longest + "x", tooLong},
        {"one line of 3 MiB", "a\n" + std::string(3 * LineStream::longestLine, '\0'), tooLong},
    };
    for (const Case& c : cases) {
        const auto input = inMemory(c.text);
        LineStream lines(*input);
        try {
            const std::vector<std::string> seen = allLines(lines);
            // Reached only when nothing was thrown, so a case that expects a refusal fails here.
            EXPECT_EQ(c.refusal, "") << c.name;
            ASSERT_EQ(seen.size(), 2u) << c.name;
            EXPECT_EQ(seen[1], longest) << c.name;
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.file(), "a.txt") << c.name;
            EXPECT_EQ(std::string(e.what()), c.refusal) << c.name;
        }
    }
}

TEST(TextScanTest, FieldWidthsAreSharedOnlyWhenAllAgree) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, bool>> fields;  // width, opens its line
        std::optional<std::size_t> first, inner;
    };
    // In "1X,5E15.7" the blank column widens the first field to 16 while the inner ones stay at
    // 15. In the last case the inner widths agree at 5, but the first fields, 3 and 4, don't, and
    // then neither width is given.
    const Case cases[] = {
        // name               fields                                        first         inner
        {"none", {}, std::nullopt, std::nullopt},
        {"8I8", {{8, true}, {8, false}, {8, false}, {8, true}}, 8, 8},
        {"1X,5E15.7", {{16, true}, {15, false}, {15, false}}, 16, 15},
        {"free form", {{3, true}, {5, false}, {4, false}, {3, true}}, std::nullopt, std::nullopt},
        {"first fields differ", {{3, true}, {5, false}, {4, true}, {5, false}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        FieldWidths widths;
        for (const auto& [width, opensLine] : c.fields) widths.add(width, opensLine);
        EXPECT_EQ(widths.shared(true), c.first) << c.name;
        EXPECT_EQ(widths.shared(false), c.inner) << c.name;
    }
}

TEST(TextScanTest, ResumePointsEverySpacingValues) {
    ResumePoints points;
    points.start(100, 17);
    // A line of 1000 values at each 10 bytes.
    for (std::int64_t line = 0; line < 200; ++line) points.atLine(100 + 10 * line, 17 + line, 1000 * line);
    EXPECT_EQ(points.before(0).offset, 100);
    EXPECT_EQ(points.before(0).linesBefore, 17);
    EXPECT_EQ(points.before(ResumePoints::spacing - 1).valuesBefore, 0);
    // The first line at or past the spacing: 66 lines of 1000 values.
    EXPECT_EQ(points.before(66000).valuesBefore, 66000);
    EXPECT_EQ(points.before(66000).offset, 100 + 660);
    EXPECT_EQ(points.before(66000).linesBefore, 17 + 66);
    EXPECT_EQ(points.before(131999).valuesBefore, 66000);
    EXPECT_EQ(points.before(132000).valuesBefore, 132000);
    // The points lie at 66000, 132000 and 198000: the spacing is counted from the last point kept,
    // not from multiples of it.
    EXPECT_EQ(points.before(199999).valuesBefore, 198000);
}

TEST(TextScanTest, NumbersAreWholeTokens) {
    struct Case {
        std::string token;
        std::optional<double> decimal;
        std::optional<std::int64_t> integer;
    };
    // The last token is 2^63: a double holds it exactly, but it is one more than the largest
    // int64. A value too large for a double, such as 1e309, is refused instead of becoming
    // infinity.
    const Case cases[] = {
        // token          as a decimal       as an integer
        {"42", 42.0, 42},
        {"+7", 7.0, 7},
        {"-0042", -42.0, -42},
        {"-.1234E-02", -0.001234, std::nullopt},
        {"0.1", 0.1, std::nullopt},
        {"1e308", 1e308, std::nullopt},
        {"1e309", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"-inf", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1.5x", std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"9223372036854775808", 9223372036854775808.0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseDecimal(c.token), c.decimal) << c.token;
        EXPECT_EQ(parseInteger(c.token), c.integer) << c.token;
    }
}

TEST(TextScanTest, DecimalSecondsToNanoseconds) {
    EXPECT_EQ(decimalSecondsToNs("33.450"), 33'450'000'000);
    EXPECT_EQ(decimalSecondsToNs("-0.5"), -500'000'000);
    // Digits beyond the ninth round the result: 1.5 ns becomes 2.
    EXPECT_EQ(decimalSecondsToNs(".0000000015"), 2);
    EXPECT_EQ(decimalSecondsToNs("12"), 12'000'000'000);
    EXPECT_EQ(decimalSecondsToNs("1e3"), std::nullopt);
    EXPECT_EQ(decimalSecondsToNs("."), std::nullopt);
    // A whole part of 10^9 seconds is the largest taken, with any fraction shown here; one second
    // more is refused.
    EXPECT_EQ(decimalSecondsToNs("1000000000.999999999"), 1'000'000'000'999'999'999);
    EXPECT_EQ(decimalSecondsToNs("1000000001"), std::nullopt);
}

TEST(TextScanTest, QuotedShowsShortPrintableText) {
    EXPECT_EQ(quotedContent("N-S"), "'N-S'");
    EXPECT_EQ(quotedContent("a\tb\x7f"), "'a\\x09b\\x7F'");
    // The cut is at 40 characters, and the dots stand outside the closing quote.
    EXPECT_EQ(quotedContent(std::string(50, 'x')), "'" + std::string(40, 'x') + "'...");
}

// The sixth field holds nanoseconds within the minute, seconds included, so 59 s is written as
// 59'000'000'000.
TEST(CivilTimeTest, DatesToEpochNanoseconds) {
    EXPECT_EQ(toEpochNs({1970, 1, 1, 0, 0, 0}), 0);
    EXPECT_EQ(toEpochNs({2000, 3, 1, 0, 0, 0}), 951868800'000'000'000);
    EXPECT_EQ(toEpochNs({1969, 12, 31, 23, 59, 59'000'000'000}), -1'000'000'000);
    EXPECT_EQ(toEpochNs({2016, 2, 29, 0, 0, 0}).has_value(), true);
    EXPECT_EQ(toEpochNs({2017, 2, 29, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(toEpochNs({2017, 13, 1, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(toEpochNs({2017, 1, 1, 24, 0, 0}), std::nullopt);
    // Refused by year, although int64 nanoseconds would reach back further than 1799.
    EXPECT_EQ(toEpochNs({1799, 1, 1, 0, 0, 0}), std::nullopt);
    // January's 31 days and February's 29 make day 60 the leap day.
    const auto leapDay = fromDayOfYear(2016, 60);
    ASSERT_TRUE(leapDay.has_value());
    EXPECT_EQ(leapDay->month, 2);
    EXPECT_EQ(leapDay->day, 29);
    EXPECT_EQ(fromDayOfYear(2017, 366), std::nullopt);
}

}  // namespace
}  // namespace aratio::convert
