// Every F8.4, E12.4 and free-form real field of many random doubles has its
// exact width and shape, and the value it shows lies as close to the true
// value as the digit rules allow.
//
// The bound.  Let a = |x| with 10^(X-1) <= a < 10^X, and let r be a correctly
// rounded to 23 significant digits, so |r - a| <= 1/2 * 10^(X-23).  A field
// whose last shown digit has the place value 10^p rounds r a second time, half
// up, there: |s - r| <= 1/2 * 10^p.  Together
//     |s - a| <= 1/2 * 10^p + 1/2 * 10^(X-23),
// the second term being the documented exception: a may lie just below a
// half-way point onto which the 23-digit rounding lifts r, and the second
// rounding then goes up where one correct rounding would go down (for
// example 3.207264638764782, exactly 3.20726463876478184999996..., shows
// 3.2072646387647819 in the free-form field).  With p = -4 for F8.4,
// p = X - 17 for the free-form fixed form (17 significant digits) and
// p = X - 18 for the free-form exponent form (18 digits).  The cases in which
// F editing shows no digit of the string (the value below the last place)
// satisfy the same bound.  E editing without scale factor takes its d digits
// from one correct rounding, so E12.4 must meet |s - a| <= 1/2 * 10^(X-4)
// with no second term.
//
// Reading a field back with strtod would round once more, so the check is
// exact (support/ExactDecimal.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <regex>
#include <string>

#include "support/ExactDecimal.h"
#include "textio/codecs/FieldEditing.h"
#include "textio/statements/FreeFormWriter.h"

namespace aratio {
namespace {

using exact::Decimal;
using exact::exactMagnitude;

// Reads the value a field shows, with or without the letter E before its
// exponent; nullopt when the field is not a number.
std::optional<Decimal> readField(std::string_view field, bool* negative) {
    static const std::regex number(R"(^ *(-?)(\d*)\.(\d*)(?:E?([+-]\d+))? *$)");
    std::cmatch m;
    if (!std::regex_match(field.begin(), field.end(), m, number)) return std::nullopt;
    *negative = m[1].length() == 1;
    const int exponent = m[4].matched ? std::stoi(m[4].str()) : 0;
    return exact::normalised(m[2].str() + m[3].str(), exponent - static_cast<int>(m[3].length()));
}

// Whether 2 |s - a| <= 10^p1 + 10^p2 (the second term left out when absent).
bool withinBound(const Decimal& s, const Decimal& a, int p1, std::optional<int> p2) {
    return exact::checkBound(s, a, p1, p2).againstBound <= 0;
}

// Random doubles of every magnitude: raw bit patterns (exponents spread
// evenly from subnormals to the largest), bit patterns with their exponent
// moved into the range that F8.4 and the fixed free form show, and
// subnormals.
std::vector<double> randomDoubles(int count) {
    std::mt19937_64 rng(0x5eedu);
    std::uniform_int_distribution<int> nearExponent(1023 - 30, 1023 + 40);
    std::vector<double> values;
    while (static_cast<int>(values.size()) < count) {
        std::uint64_t bits = rng();
        switch (values.size() % 4) {
            case 1:
            case 2:
                bits = (bits & ~(std::uint64_t{0x7ff} << 52)) |
                       (static_cast<std::uint64_t>(nearExponent(rng)) << 52);
                break;
            case 3:
                if (values.size() % 32 == 3) bits &= ~(std::uint64_t{0x7ff} << 52);
                break;
            default:
                break;
        }
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (std::isfinite(x)) values.push_back(x);
    }
    return values;
}

constexpr int sampleCount = 20000;

TEST(EditingPropertyTest, FixedFieldsShowTheValueWithinHalfAUnitOfTheLastPlace) {
    static const std::regex shape(R"(^ *-?\d*\.\d{4}$)");
    int shown = 0;
    for (double x : randomDoubles(sampleCount)) {
        const std::string field = editFixed(x, 8, 4);
        ASSERT_EQ(field.size(), 8u) << x;
        int exponent;
        const Decimal a = exactMagnitude(x, exponent);
        if (field == "********") {
            // Only values that round to 1000 or more, or to -100 or less, do not
            // fit: a >= 999.99995 - 1/2 10^(X-23) (99.99995 when negative).
            const Decimal limit = std::signbit(x) ? Decimal{"9999995", -5} : Decimal{"99999995", -5};
            EXPECT_TRUE(exact::atLeastWithinHalf(a, limit, exponent - 23)) << x;
            continue;
        }
        ++shown;
        ASSERT_TRUE(std::regex_match(field, shape)) << x << " -> '" << field << "'";
        // A 0 stands before the point whenever there is room for it.
        if (field[0] == ' ') {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(field[field.find('.') - 1]))) << field;
        }
        bool negative;
        const auto s = readField(field, &negative);
        ASSERT_TRUE(s) << field;
        EXPECT_EQ(negative, std::signbit(x)) << x << " -> '" << field << "'";
        EXPECT_TRUE(withinBound(*s, a, -4, exponent - 23)) << x << " -> '" << field << "'";
    }
    // The generator must reach the range where F8.4 shows digits.
    EXPECT_GT(shown, sampleCount / 5);
}

TEST(EditingPropertyTest, ExponentFieldsShowTheCorrectlyRoundedFourDigits) {
    static const std::regex shape(R"(^ *-?0\.(\d{4})(E[+-]\d{2}|[+-]\d{3})$)");
    for (double x : randomDoubles(sampleCount)) {
        const std::string field = editExponent(x, {.width = 12, .digits = 4});
        ASSERT_EQ(field.size(), 12u) << x;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(field, m, shape)) << x << " -> '" << field << "'";
        if (x != 0) {
            EXPECT_NE(m[1].str()[0], '0') << field;
        }
        // Three exponent digits replace the letter E only when two do not do.
        const std::string exponentText = m[2].str();
        if (exponentText[0] != 'E') {
            EXPECT_GE(std::abs(std::stoi(exponentText)), 100) << field;
        }
        int exponent;
        const Decimal a = exactMagnitude(x, exponent);
        bool negative;
        const auto s = readField(field, &negative);
        ASSERT_TRUE(s) << field;
        EXPECT_EQ(negative, std::signbit(x)) << field;
        EXPECT_TRUE(withinBound(*s, a, exponent - 4, std::nullopt)) << x << " -> '" << field << "'";
    }
}

TEST(EditingPropertyTest, FreeFormRealsShowSeventeenOrEighteenDigitsWithinTheBound) {
    static const std::regex fixedShape(R"(^ *-?(\d+)\.(\d*) {5}$)");
    static const std::regex exponentShape(R"(^[ -][1-9]\.\d{17}E[+-]\d{3}$)");
    int fixedForms = 0, exponentForms = 0;
    for (double x : randomDoubles(sampleCount)) {
        const std::string field = freeFormReal(x);
        ASSERT_EQ(field.size(), 25u) << x;
        int exponent;
        const Decimal a = exactMagnitude(x, exponent);
        bool negative;
        const auto s = readField(field, &negative);
        ASSERT_TRUE(s) << x << " -> '" << field << "'";
        EXPECT_EQ(negative, std::signbit(x)) << field;
        std::smatch m;
        if (std::regex_match(field, m, fixedShape)) {
            ++fixedForms;
            // 17 significant digits, never an 18th from rounding.
            std::string digits = m[1].str() + m[2].str();
            digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
            if (x != 0) {
                EXPECT_EQ(digits.size(), 17u) << x << " -> '" << field << "'";
            }
            EXPECT_TRUE(withinBound(*s, a, exponent - 17, exponent - 23)) << x << " -> '" << field << "'";
        } else {
            ++exponentForms;
            ASSERT_TRUE(std::regex_match(field, exponentShape)) << x << " -> '" << field << "'";
            EXPECT_TRUE(withinBound(*s, a, exponent - 18, exponent - 23)) << x << " -> '" << field << "'";
        }
    }
    EXPECT_GT(fixedForms, sampleCount / 5);
    EXPECT_GT(exponentForms, sampleCount / 5);
}

}  // namespace
}  // namespace aratio
