#include "engine/CsvNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace aratio::engine {
namespace {

// Plain numbers read as strtod reads them, NaN as NaN, row after row.
TEST(CsvNumbers, PlainLinesReadAsStrtodReadsThem) {
    const std::string text = "0.1,-2.5e-07,3\n1e+02,NaN,.5\n7.,123456789012345678901,4.9406564584124654e-324\n";
    const auto values = plainCsvNumbers(text, 3, 100, 10);
    ASSERT_TRUE(values.has_value());
    const char* fields[] = {"0.1", "-2.5e-07", "3", "1e+02", "NaN", ".5", "7.", "123456789012345678901",
                            "4.9406564584124654e-324"};
    ASSERT_EQ(values->size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        if (i == 4) {
            EXPECT_TRUE(std::isnan((*values)[i]));
        } else {
            EXPECT_EQ((*values)[i], std::strtod(fields[i], nullptr)) << fields[i];
        }
    }
    EXPECT_EQ(plainCsvNumbers("", 3, 100, 10)->size(), 0u);
}

// Anything but plain lines is left to the caller's reader, which says what
// is wrong; so are the limits.
TEST(CsvNumbers, AnythingElseIsLeftToTheReader) {
    const char* texts[] = {
        "1,2\n3,4",       // no line end
        "1,2\r\n",        // a carriage return
        "+1,2\n",         // a plus sign
        " 1,2\n",         // a space
        "1,inf\n",        // an infinity
        "nan,2\n",        // NaN written otherwise
        "0x1p3,2\n",      // hexadecimal
        "1e999,2\n",      // out of range
        "1.2.3,2\n",      // two points
        "1e,2\n",         // an exponent without digits
        "-,2\n",          // a sign alone
        ",2\n",           // an empty field
        "1,2,3\n",        // too many fields
        "1\n",            // too few
        "1,2\n\n",        // an empty line
    };
    for (const char* text : texts) EXPECT_FALSE(plainCsvNumbers(text, 2, 100, 10).has_value()) << text;
    EXPECT_TRUE(plainCsvNumbers("1,22\n", 2, 4, 10).has_value());
    EXPECT_FALSE(plainCsvNumbers("1,223\n", 2, 4, 10).has_value());  // longer than the longest line
    EXPECT_TRUE(plainCsvNumbers("1,2\n3,4\n", 2, 100, 2).has_value());
    EXPECT_FALSE(plainCsvNumbers("1,2\n3,4\n5,6\n", 2, 100, 2).has_value());  // more rows than allowed
}

}  // namespace
}  // namespace aratio::engine
