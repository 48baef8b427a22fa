#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/readers/CivilTime.h"
#include "convert/readers/TextScan.h"

namespace aratio::convert {
namespace {

TEST(TextScanTest, LinesEndAtLfWithAnOptionalCr) {
    const std::string text = "a\r\nb\n\r\nc\rd\ne";
    LineScanner lines({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    std::vector<std::string> seen;
    while (const auto line = lines.next()) seen.emplace_back(*line);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "", "c\rd", "e"}));
    EXPECT_EQ(lines.lineNumber(), 5);
}

TEST(TextScanTest, NumbersAreWholeTokens) {
    struct Case {
        std::string token;
        std::optional<double> decimal;
        std::optional<std::int64_t> integer;
    };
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
    EXPECT_EQ(decimalSecondsToNs(".0000000015"), 2);
    EXPECT_EQ(decimalSecondsToNs("12"), 12'000'000'000);
    EXPECT_EQ(decimalSecondsToNs("1e3"), std::nullopt);
    EXPECT_EQ(decimalSecondsToNs("."), std::nullopt);
    EXPECT_EQ(decimalSecondsToNs("1000000000.999999999"), 1'000'000'000'999'999'999);
    EXPECT_EQ(decimalSecondsToNs("1000000001"), std::nullopt);
}

TEST(TextScanTest, QuotedShowsShortPrintableText) {
    EXPECT_EQ(quotedContent("N-S"), "'N-S'");
    EXPECT_EQ(quotedContent("a\tb\x7f"), "'a\\x09b\\x7F'");
    EXPECT_EQ(quotedContent(std::string(50, 'x')), "'" + std::string(40, 'x') + "'...");
}

TEST(CivilTimeTest, DatesToEpochNanoseconds) {
    EXPECT_EQ(toEpochNs({1970, 1, 1, 0, 0, 0}), 0);
    EXPECT_EQ(toEpochNs({2000, 3, 1, 0, 0, 0}), 951868800'000'000'000);
    EXPECT_EQ(toEpochNs({1969, 12, 31, 23, 59, 59'000'000'000}), -1'000'000'000);
    EXPECT_EQ(toEpochNs({2016, 2, 29, 0, 0, 0}).has_value(), true);
    EXPECT_EQ(toEpochNs({2017, 2, 29, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(toEpochNs({2017, 13, 1, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(toEpochNs({2017, 1, 1, 24, 0, 0}), std::nullopt);
    EXPECT_EQ(toEpochNs({1799, 1, 1, 0, 0, 0}), std::nullopt);
    const auto leapDay = fromDayOfYear(2016, 60);
    ASSERT_TRUE(leapDay.has_value());
    EXPECT_EQ(leapDay->month, 2);
    EXPECT_EQ(leapDay->day, 29);
    EXPECT_EQ(fromDayOfYear(2017, 366), std::nullopt);
}

}  // namespace
}  // namespace aratio::convert
