/*
 * Runs findPeak over a table of small hand-made curves and compares each result with the peak
 * frequency the row expects, or with no peak at all.
 */
#include "engine/Peak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace aratio::engine {
namespace {

struct Case {
    std::string what;
    std::vector<double> values;  // at 1, 2, 3, ... Hz
    double fmin;
    double fmax;
    std::optional<double> f0;
};

TEST(Peak, OnlyAClearMaximumInsideTheBandIsAPeak) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A maximum of 5 puts the threshold near 3.54, so 4 is no drop but 2 is. With f0 at 2 Hz, the
    // 1 at 9 Hz lies past 4 f0 = 8 Hz.
    const Case cases[] = {
        {"a clear peak", {1, 1, 2, 5, 2, 1, 1, 1}, 1, 8, 4.0},
        {"a flat ratio", {1, 1, 1, 1, 1, 1, 1, 1}, 1, 8, std::nullopt},
        {"still rising at the band's top", {1, 2, 3, 4, 5, 6, 7, 8}, 1, 8, std::nullopt},
        {"largest at the band's bottom", {9, 5, 3, 2, 1, 1, 1, 1}, 1, 8, std::nullopt},
        {"the band cuts a larger value off", {1, 2, 5, 2, 1, 1, 9, 1}, 1, 5, 3.0},
        {"no drop below A0/sqrt(2) above f0", {1, 1, 2, 5, 4, 4, 4, 4}, 1, 8, std::nullopt},
        {"no drop below A0/sqrt(2) below f0", {4, 4, 4, 5, 2, 1, 1, 1}, 1, 8, std::nullopt},
        {"a drop only beyond 4 f0 does not count", {1, 5, 4, 4, 4, 4, 4, 4, 1}, 1, 9, std::nullopt},
        {"undefined points take no part", {1, nan, 2, 5, nan, 1, 1, 1}, 1, 8, 4.0},
    };
    for (const Case& c : cases) {
        std::vector<double> f(c.values.size());
        for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<double>(i + 1);
        const std::optional<Peak> peak = findPeak(f, c.values, c.fmin, c.fmax);
        // A mismatch ends the whole test here, so *c.f0 below is read only when it holds a value.
        ASSERT_EQ(peak.has_value(), c.f0.has_value()) << c.what;
        if (peak) {
            EXPECT_EQ(peak->f0, *c.f0) << c.what;
            // Frequencies start at 1 Hz, so f0 = 4.0 reads values[3].
            EXPECT_EQ(peak->a0, c.values[static_cast<std::size_t>(*c.f0) - 1]) << c.what;
        }
    }
}

}  // namespace
}  // namespace aratio::engine
