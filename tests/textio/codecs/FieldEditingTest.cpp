#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "textio/codecs/FieldEditing.h"

namespace aratio {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double smallestSubnormal = 4.9406564584124654e-324;

struct FieldCase {
    double x;
    int w;
    int d;
    const char* field;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.x << " w=" << c.w << " d=" << c.d; }

class FixedEditingTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FixedEditingTest, GivesTheExactField) {
    const FieldCase& c = GetParam();
    const std::string field = editFixed(c.x, c.w, c.d);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(field.size(), static_cast<std::size_t>(c.w));
    // The allocation-free form writes the same characters and nothing more.
    std::string buffer(static_cast<std::size_t>(c.w) + 4, '#');
    char* end = putFixed(buffer.data(), c.x, c.w, c.d);
    EXPECT_EQ(end, buffer.data() + c.w);
    EXPECT_EQ(buffer, std::string(c.field) + "####");
}

INSTANTIATE_TEST_SUITE_P(
    TableField, FixedEditingTest,
    ::testing::Values(
        // Zero and values below the last shown place keep the sign bit.
        FieldCase{0.0, 8, 4, "  0.0000"}, FieldCase{-0.0, 8, 4, " -0.0000"}, FieldCase{0.00001, 8, 4, "  0.0000"},
        FieldCase{-0.00001, 8, 4, " -0.0000"}, FieldCase{0.0000049, 8, 4, "  0.0000"},
        // One place below the last shown one: a first digit of 5 or more
        // shows a unit there.
        FieldCase{0.00006, 8, 4, "  0.0001"}, FieldCase{0.00005, 8, 4, "  0.0001"},
        FieldCase{0.000049, 8, 4, "  0.0000"}, FieldCase{-0.00009, 8, 4, " -0.0001"},
        // The second rounding goes half up: these ties would go to even in a
        // single correct rounding.
        FieldCase{0.03125, 8, 4, "  0.0313"}, FieldCase{0.15625, 8, 4, "  0.1563"},
        // Carries through nines: into a new leading digit and out of the zeros
        // after the point.
        FieldCase{0.99996, 8, 4, "  1.0000"}, FieldCase{-0.99996, 8, 4, " -1.0000"},
        FieldCase{99.99996, 8, 4, "100.0000"}, FieldCase{0.00996, 8, 4, "  0.0100"},
        FieldCase{0.000996, 8, 4, "  0.0010"},
        // Widths from one to three integer digits.
        FieldCase{1.0, 8, 4, "  1.0000"}, FieldCase{-1.5, 8, 4, " -1.5000"}, FieldCase{123.45678, 8, 4, "123.4568"},
        FieldCase{-12.3456, 8, 4, "-12.3456"}, FieldCase{999.9999, 8, 4, "999.9999"},
        // Too wide: asterisks.  999.99995 is stored slightly above and rounds
        // to 1000.0000; -99.99996 rounds to -100.0000.
        FieldCase{999.99995, 8, 4, "********"}, FieldCase{-123.4567, 8, 4, "********"},
        FieldCase{-99.99996, 8, 4, "********"}, FieldCase{1e300, 8, 4, "********"},
        FieldCase{DBL_MAX, 8, 4, "********"}));

INSTANTIATE_TEST_SUITE_P(
    OtherWidths, FixedEditingTest,
    ::testing::Values(
        // No room for the 0 before the point.
        FieldCase{0.5, 5, 4, ".5000"}, FieldCase{-0.5, 6, 4, "-.5000"}, FieldCase{-0.5, 5, 4, "*****"},
        // No digits after the point.
        FieldCase{0.7, 5, 0, "   1."}, FieldCase{0.3, 5, 0, "   0."}, FieldCase{2.5, 5, 0, "   3."},
        // More shown digits than the 23 of the string: no rounding, zeros
        // supplied.  1e25 is stored as 10000000000000000905969664.
        FieldCase{1e25, 30, 2, " 10000000000000000905970000.00"},
        // The exact binary value, not its shortest decimal form, decides.
        FieldCase{0.1, 30, 25, "   0.1000000000000000055511200"},
        FieldCase{1.0, 20, 16, "  1.0000000000000000"}, FieldCase{0.1, 20, 17, " 0.10000000000000001"},
        // Non-finite values take the fields of their width.
        FieldCase{nan, 8, 4, "     NaN"}, FieldCase{-inf, 8, 4, "    -Inf"}, FieldCase{inf, 8, 4, "    +Inf"}));

struct ExponentCase {
    double x;
    int w;
    int d;
    int e;
    int k;
    const char* field;
};

void PrintTo(const ExponentCase& c, std::ostream* os) {
    *os << c.x << " w=" << c.w << " d=" << c.d << " e=" << c.e << " k=" << c.k;
}

class ExponentFieldTest : public ::testing::TestWithParam<ExponentCase> {};

TEST_P(ExponentFieldTest, GivesTheExactField) {
    const ExponentCase& c = GetParam();
    const ExponentLayout layout{.width = c.w, .digits = c.d, .exponentDigits = c.e, .scale = c.k};
    const std::string field = editExponent(c.x, layout);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(field.size(), static_cast<std::size_t>(c.w));
    std::string buffer(static_cast<std::size_t>(c.w) + 4, '#');
    char* end = putExponent(buffer.data(), c.x, layout);
    EXPECT_EQ(end, buffer.data() + c.w);
    EXPECT_EQ(buffer, std::string(c.field) + "####");
}

INSTANTIATE_TEST_SUITE_P(
    TableField, ExponentFieldTest,
    ::testing::Values(
        // Ties go to the even digit: the digits come from one correct rounding.
        ExponentCase{0.15625, 12, 4, 0, 0, "  0.1562E+00"}, ExponentCase{12345, 12, 4, 0, 0, "  0.1234E+05"},
        ExponentCase{12355, 12, 4, 0, 0, "  0.1236E+05"},
        // A carry out of the first digit raises the exponent.
        ExponentCase{0.99996, 12, 4, 0, 0, "  0.1000E+01"},
        ExponentCase{1.0, 12, 4, 0, 0, "  0.1000E+01"}, ExponentCase{-2.5, 12, 4, 0, 0, " -0.2500E+01"},
        ExponentCase{0.0, 12, 4, 0, 0, "  0.0000E+00"}, ExponentCase{-0.0, 12, 4, 0, 0, " -0.0000E+00"},
        // Exponents of two digits carry the letter E; of three digits they take
        // its place.
        ExponentCase{1e98, 12, 4, 0, 0, "  0.1000E+99"}, ExponentCase{1e99, 12, 4, 0, 0, "  0.1000+100"},
        ExponentCase{1.234e-100, 12, 4, 0, 0, "  0.1234E-99"},
        ExponentCase{1.234e-101, 12, 4, 0, 0, "  0.1234-100"},
        ExponentCase{-1.234e-101, 12, 4, 0, 0, " -0.1234-100"},
        ExponentCase{DBL_MAX, 12, 4, 0, 0, "  0.1798+309"},
        ExponentCase{-DBL_MAX, 12, 4, 0, 0, " -0.1798+309"},
        ExponentCase{smallestSubnormal, 12, 4, 0, 0, "  0.4941-323"},
        // Non-finite values.
        ExponentCase{nan, 12, 4, 0, 0, "         NaN"}, ExponentCase{inf, 12, 4, 0, 0, "   +Infinity"},
        ExponentCase{-inf, 12, 4, 0, 0, "   -Infinity"}));

INSTANTIATE_TEST_SUITE_P(
    OtherForms, ExponentFieldTest,
    ::testing::Values(
        // No room for the 0 before the point, or not even for the sign.
        ExponentCase{0.5, 10, 4, 0, 0, "0.5000E+00"}, ExponentCase{0.5, 9, 4, 0, 0, ".5000E+00"},
        ExponentCase{-0.5, 10, 4, 0, 0, "-.5000E+00"}, ExponentCase{-0.5, 9, 4, 0, 0, "*********"},
        // A given exponent width: the letter E, the sign and e digits, or
        // asterisks when the exponent needs more.
        ExponentCase{1.5, 10, 3, 1, 0, "  0.150E+1"}, ExponentCase{1e9, 10, 3, 1, 0, "**********"},
        ExponentCase{1.5, 12, 3, 4, 0, " 0.150E+0001"},
        // One digit before the point: 23-digit string, rounded half up to the
        // shown digits; a carry raises the exponent.
        ExponentCase{5.0, 12, 4, 0, 1, "  5.0000E+00"}, ExponentCase{9.9996, 12, 3, 0, 1, "   1.000E+01"},
        ExponentCase{0.15625, 12, 3, 0, 1, "   1.563E-01"},
        // The free-form exponent layout.
        ExponentCase{1e-5, 25, 17, 3, 1, " 1.00000000000000008E-005"},
        ExponentCase{-1e-5, 25, 17, 3, 1, "-1.00000000000000008E-005"},
        ExponentCase{1e17, 25, 17, 3, 1, " 1.00000000000000000E+017"},
        ExponentCase{0.09999999999999999, 25, 17, 3, 1, " 9.99999999999999917E-002"},
        ExponentCase{DBL_MAX, 25, 17, 3, 1, " 1.79769313486231571E+308"},
        ExponentCase{smallestSubnormal, 25, 17, 3, 1, " 4.94065645841246544E-324"},
        ExponentCase{0.0, 25, 17, 3, 1, " 0.00000000000000000E+000"}));

struct NonFiniteCase {
    double x;
    int w;
    const char* field;
};

void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.x << " w=" << c.w; }

class NonFiniteFieldTest : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteFieldTest, GivesTheFieldOfItsWidth) {
    const NonFiniteCase& c = GetParam();
    EXPECT_EQ(editNonFinite(c.x, c.w), c.field);
    // F and E editing hand non-finite values over with their width alone.
    EXPECT_EQ(editFixed(c.x, c.w, 4), c.field);
    EXPECT_EQ(editExponent(c.x, {.width = c.w, .digits = 4}), c.field);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, NonFiniteFieldTest,
    ::testing::Values(
        NonFiniteCase{nan, 2, "**"}, NonFiniteCase{inf, 2, "**"}, NonFiniteCase{-inf, 2, "**"},
        NonFiniteCase{nan, 3, "NaN"}, NonFiniteCase{-nan, 3, "NaN"}, NonFiniteCase{inf, 3, "Inf"},
        NonFiniteCase{-inf, 3, "***"}, NonFiniteCase{nan, 4, " NaN"}, NonFiniteCase{inf, 4, "+Inf"},
        NonFiniteCase{-inf, 4, "-Inf"}, NonFiniteCase{nan, 8, "     NaN"}, NonFiniteCase{-nan, 8, "     NaN"},
        NonFiniteCase{inf, 8, "    +Inf"}, NonFiniteCase{-inf, 8, "    -Inf"}, NonFiniteCase{nan, 9, "      NaN"},
        NonFiniteCase{inf, 9, "+Infinity"}, NonFiniteCase{-inf, 9, "-Infinity"},
        NonFiniteCase{nan, 12, "         NaN"}, NonFiniteCase{inf, 12, "   +Infinity"},
        NonFiniteCase{-inf, 12, "   -Infinity"}, NonFiniteCase{nan, 25, "                      NaN"},
        NonFiniteCase{inf, 25, "                +Infinity"}, NonFiniteCase{-inf, 25, "                -Infinity"}));

}  // namespace
}  // namespace aratio
