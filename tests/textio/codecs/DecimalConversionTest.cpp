#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "textio/codecs/DecimalConversion.h"
#include "textio/codecs/NumberSyntax.h"

namespace aratio {
namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// A number text as the reader meets it, followed by a separator: scanned,
// then converted.
double convertDecimal(std::string_view text) {
    std::string value(text);
    value += ' ';
    const NumberScan scan = scanNumber(value.data(), value.data() + value.size(), false);
    EXPECT_EQ(scan.error, NumberError::None) << text.substr(0, 60);
    EXPECT_EQ(scan.end, value.data() + text.size()) << text.substr(0, 60);
    return convertNumber(scan);
}

std::string negative(std::string_view unsignedText) {
    std::string text(1, '-');
    text.append(unsignedText);
    return text;
}

// Exact decimal digits of small * 2^twos * 5^fives, by schoolbook
// multiplication on a little-endian digit vector.
std::string exactDigits(std::uint64_t small, int twos, int fives) {
    std::vector<int> d;
    for (; small > 0; small /= 10) d.push_back(static_cast<int>(small % 10));
    auto times = [&d](int factor) {
        int carry = 0;
        for (int& digit : d) {
            int v = digit * factor + carry;
            digit = v % 10;
            carry = v / 10;
        }
        for (; carry > 0; carry /= 10) d.push_back(carry % 10);
    };
    for (int k = 0; k < twos; ++k) times(2);
    for (int k = 0; k < fives; ++k) times(5);
    std::string s;
    for (auto it = d.rbegin(); it != d.rend(); ++it) s.push_back(static_cast<char>('0' + *it));
    return s;
}

struct Case {
    std::string text;
    double expected;
};

TEST(DecimalConversionTest, ConvertsNormalisedNumberTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    const double maxFinite = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::string zeros400(400, '0');
    const std::vector<Case> cases = {
        {"150", 150.0},
        {"1.5e+2", 150.0},
        {"1.5e-3", 1.5e-3},
        {"+1.5e+2", 150.0},
        {"-0.9876543e-02", -0.9876543e-02},
        {"0.1234567e+01", 0.1234567e+01},
        {".5", 0.5},
        {"5.", 5.0},
        {"-.5e+1", -5.0},
        {"1e+0000000000000000000000000000005", 1e5},
        {"0.1", 0.1},
        // Ties go to the even neighbour; a far-away non-zero digit breaks the tie.
        {"9007199254740993", 9007199254740992.0},
        {"9007199254740995", 9007199254740996.0},
        {"9007199254740993" + std::string(2000, '0') + "1e-2001", 9007199254740994.0},
        {"9007199254740993" + std::string(2000, '0') + "e-2000", 9007199254740992.0},
        // Many digits with an exponent that brings them back into range.
        {"0." + zeros400 + "1e+330", 1e-71},
        {"1" + zeros400 + "e-330", 1e70},
        // Range ends.
        {"1.7976931348623157e+308", maxFinite},
        {"1.7976931348623158e+308", maxFinite},
        {"1.7976931348623159e+308", inf},
        {"1e+999", inf},
        {"-1e+400", -inf},
        {"1e+99999999999999999999999", inf},
        {"1" + zeros400 + "e+400", inf},
        {"4.9406564584124654e-324", tiny},
        {"2.4703282292062328e-324", tiny},
        {"1e-320", 1e-320},
        {"inf", inf},
        {"+inf", inf},
        {"-inf", -inf},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bits(convertDecimal(c.text)), bits(c.expected)) << c.text.substr(0, 60);
    }
}

TEST(DecimalConversionTest, ValuesBelowTheRangeBecomeZeroOfTheirSign) {
    const std::string zeros400(400, '0');
    const std::vector<std::string> positive = {"1e-999", "1e-400", "2.4703282292062327e-324",
                                               "1e-99999999999999999999", "0." + zeros400 + "1e-330",
                                               "0", "0e+99999999999999999999", "+0.000"};
    for (const std::string& t : positive) {
        EXPECT_EQ(bits(convertDecimal(t)), bits(0.0)) << t.substr(0, 60);
        EXPECT_EQ(bits(convertDecimal(negative(std::string_view(t).substr(t[0] == '+' ? 1 : 0)))), bits(-0.0)) << t.substr(0, 60);
    }
}

TEST(DecimalConversionTest, ExactHalfwayPointsAtTheRangeEndsRoundToEven) {
    // 2^-1075, half the smallest subnormal: ties to the even zero, while
    // anything above it rounds up to the subnormal.
    std::string halfTiny = exactDigits(1, 0, 1075);  // 5^1075 * 10^-1075
    std::string halfTinyText = halfTiny + "e-1075";
    EXPECT_EQ(bits(convertDecimal(halfTinyText)), bits(0.0));
    EXPECT_EQ(bits(convertDecimal(negative(halfTinyText))), bits(-0.0));
    EXPECT_EQ(convertDecimal(halfTiny + "1e-1076"), std::numeric_limits<double>::denorm_min());

    // (2^54 - 1) * 2^970, halfway between the largest double and 2^1024:
    // ties to the even side, which is the overflow to infinity.
    std::string halfMax = exactDigits((std::uint64_t{1} << 54) - 1, 970, 0);
    ASSERT_EQ(halfMax.size(), 309u);
    EXPECT_EQ(convertDecimal(halfMax), std::numeric_limits<double>::infinity());
    EXPECT_EQ(convertDecimal(negative(halfMax)), -std::numeric_limits<double>::infinity());
    std::string belowHalfMax = halfMax;
    belowHalfMax.back() = static_cast<char>(belowHalfMax.back() - 1);
    EXPECT_EQ(convertDecimal(belowHalfMax), std::numeric_limits<double>::max());
}

// Short numbers take a quicker road than long ones; both must give the
// correctly rounded value of the standard conversion.
TEST(DecimalConversionTest, ShortNumbersAgreeWithTheGeneralConversion) {
    std::mt19937_64 random(20240601);
    for (int n = 0; n < 200000; ++n) {
        int digitCount = 1 + static_cast<int>(random() % 20);
        int pointAt = static_cast<int>(random() % static_cast<std::uint64_t>(digitCount + 1));
        std::string text;
        for (int k = 0; k < digitCount; ++k) {
            if (k == pointAt) text += '.';
            // Leading and inner zeros are common in real data.
            text += static_cast<char>('0' + (random() % 3 == 0 ? 0 : random() % 10));
        }
        if (pointAt == digitCount) text += '.';
        if (random() % 4 != 0) {
            int exponent = static_cast<int>(random() % 61) - 30;
            text += exponent < 0 ? "e-" : "e+";
            text += std::to_string(exponent < 0 ? -exponent : exponent);
        }
        double expected = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        ASSERT_EQ(bits(convertDecimal(text)), bits(expected)) << text;
        ASSERT_EQ(bits(convertDecimal(negative(text))), bits(-expected)) << text;
    }
}

TEST(DecimalConversionTest, EveryNaNIsTheOneQuietPattern) {
    for (const char* t : {"nan", "+nan", "-nan"}) {
        EXPECT_EQ(bits(convertDecimal(t)), 0xFFF8000000000000ULL) << t;
    }
}

}  // namespace
}  // namespace aratio
