#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>

#include "textio/codecs/DecimalDigits.h"

namespace aratio {
namespace {

struct DigitsCase {
    double magnitude;
    int n;
    const char* digits;
    int exponent;
};

void PrintTo(const DigitsCase& c, std::ostream* os) {
    *os << c.n << " digits of " << c.magnitude << ": " << c.digits << " E" << c.exponent;
}

// The case's position, its digits and its exponent: "14_4941_Em323".
std::string caseName(const ::testing::TestParamInfo<DigitsCase>& info) {
    const int exponent = info.param.exponent;
    return std::to_string(info.index) + "_" + info.param.digits + "_E" + (exponent < 0 ? "m" : "") +
           std::to_string(std::abs(exponent));
}

class DecimalDigitsTest : public ::testing::TestWithParam<DigitsCase> {};

TEST_P(DecimalDigitsTest, GivesCorrectlyRoundedDigitsAndExponent) {
    const DigitsCase& c = GetParam();
    const DigitString result = decimalDigits(c.magnitude, c.n);
    EXPECT_EQ(result.count, c.n);
    EXPECT_EQ(std::string(result.digits, static_cast<std::size_t>(result.count)), c.digits);
    EXPECT_EQ(result.exponent, c.exponent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalDigitsTest,
    ::testing::Values(
        // Ties go to the even digit.
        DigitsCase{0.15625, 4, "1562", 0}, DigitsCase{12345, 4, "1234", 5}, DigitsCase{0.125, 2, "12", 0},
        DigitsCase{0.375, 2, "38", 0},
        // 1 + 2^-23 and 1 + 3 * 2^-23 have exactly 24 significant digits, the
        // last a 5: ties at the 23rd digit.
        DigitsCase{1.00000011920928955078125, 23, "10000001192092895507812", 1},
        DigitsCase{1.00000035762786865234375, 23, "10000003576278686523438", 1},
        // A carry out of the first digit.
        DigitsCase{0.99996, 4, "1000", 1}, DigitsCase{9.9996, 4, "1000", 2}, DigitsCase{0.96, 1, "1", 1},
        // The digits of the exact binary value, not of the shortest form.
        DigitsCase{0.1, 23, "10000000000000000555112", 0}, DigitsCase{1e23, 23, "99999999999999991611392", 23},
        DigitsCase{1.0, 1, "1", 1}, DigitsCase{1.0, 23, "10000000000000000000000", 1},
        // The ends of the range.
        DigitsCase{DBL_MAX, 4, "1798", 309}, DigitsCase{4.9406564584124654e-324, 4, "4941", -323},
        DigitsCase{4.9406564584124654e-324, 23, "49406564584124654417657", -323},
        DigitsCase{2.2250738585072014e-308, 4, "2225", -307},
        // Zero: zeros and exponent 0.
        DigitsCase{0.0, 3, "000", 0}, DigitsCase{0.0, 23, "00000000000000000000000", 0}),
    caseName);

}  // namespace
}  // namespace aratio
