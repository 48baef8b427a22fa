/*
 * Checks the CSV text made from a frequency column and three groups of three values per row, along
 * with the numbers returned beside it. The expected text is built field by field through
 * printed(), and the same helper gives the numbers to compare, so text and numbers are held to one
 * rounding.
 */
#include "engine/AmplificationText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace aratio::engine {
namespace {

std::string printed(double v) {
    // Tested before formatting, since printf would write infinities as inf and could put a sign on
    // a NaN.
    if (!std::isfinite(v)) return "NaN";
    char field[64];
    std::snprintf(field, sizeof field, "%.6g", v);
    return field;
}

// Every field is what C's %.6g prints (NaN for what is not finite), and
// the values given back are those the fields read as.
TEST(AmplificationText, FieldsAreThoseOfPrintfAndReadBackAsShown) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> frequency = {0.1, 0.103172, 49.99999949, 123456.5};
    // Values at the edges of six digits: 999999.5 needs a seventh, 5e-324 is subnormal, and -0.0
    // must keep its sign in the text.
    const std::vector<double> s1 = {1.0,     2.5e-7, 123456789.0, -0.0,   1e-300, 0.30000000000000004,
                                    999999.5, 1e100,  5e-324,      100000, 1e-5,   42.0};
    const std::vector<double> s2 = {std::nan(""), inf, -inf, 1.23456789e-4, 7.0, 8.0,
                                    9.0,          10.0, 11.0, 12.0,          13.0, 0.5};
    const std::vector<double> ratio = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0};
    const AmplificationText made = amplificationText("head", frequency, s1, s2, ratio);
    std::string expected = "head\n";
    for (std::size_t i = 0; i < frequency.size(); ++i) {
        expected += printed(frequency[i]);
        // The order of the groups sets the columns after the frequency.
        for (const std::vector<double>* group : {&s1, &s2, &ratio}) {
            for (std::size_t k = 0; k < 3; ++k) expected += "," + printed((*group)[i * 3 + k]);
        }
        expected += "\n";
    }
    EXPECT_EQ(made.text, expected);
    ASSERT_EQ(made.shown.size(), 40u);
    for (std::size_t i = 0; i < frequency.size(); ++i) {
        const double row[10] = {frequency[i],  s1[i * 3],        s1[i * 3 + 1],    s1[i * 3 + 2],   s2[i * 3],
                                s2[i * 3 + 1], s2[i * 3 + 2],    ratio[i * 3],     ratio[i * 3 + 1], ratio[i * 3 + 2]};
        for (std::size_t k = 0; k < 10; ++k) {
            // Rows of ten lie end to end, so index 20 is the third frequency.
            const double shown = made.shown[i * 10 + k];
            if (!std::isfinite(row[k])) {
                EXPECT_TRUE(std::isnan(shown)) << i << " " << k;
            } else {
                // Compared with the rounded field, not the input: 0.30000000000000004 must come
                // back as 0.3.
                EXPECT_EQ(shown, std::strtod(printed(row[k]).c_str(), nullptr)) << i << " " << k;
            }
        }
    }
    EXPECT_EQ(made.shown[20], 50.0);  // 49.99999949 shows as 50
    // Four frequencies need 12 ratios; 11 leave the last row one short.
    EXPECT_THROW(amplificationText("h", frequency, s1, s2, std::vector<double>(11, 1.0)), std::invalid_argument);
}

}  // namespace
}  // namespace aratio::engine
