#include "engine/LognormalStack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace aratio::engine {
namespace {

TEST(LognormalStack, MedianIsTheGeometricMeanAndSigmaUsesNMinusOne) {
    const double e = std::exp(1.0);
    LognormalStack stack(2);
    stack.add(std::vector<double>{1.0, 2.0});
    stack.add(std::vector<double>{e, 2.0});
    stack.add(std::vector<double>{e * e, 2.0});
    const std::vector<double> median = stack.median();
    const std::vector<double> sigma = stack.sigmaLn();
    EXPECT_NEAR(median[0], e, 1e-15 * e);
    EXPECT_NEAR(sigma[0], 1.0, 1e-15);
    EXPECT_NEAR(median[1], 2.0, 1e-15);
    EXPECT_EQ(sigma[1], 0.0);
    EXPECT_EQ(stack.curves(), 3u);
}

// A ratio that is undefined (a zero spectrum) or not positive is left out at
// its point and counted; a point with one value has no sigma.
TEST(LognormalStack, ValuesThatHaveNoLogarithmAreSkippedAndCounted) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    LognormalStack stack(3);
    stack.add(std::vector<double>{4.0, nan, 0.0});
    stack.add(std::vector<double>{1.0, 3.0, -1.0});
    EXPECT_EQ(stack.skipped(), 3);
    EXPECT_EQ(stack.counts(), (std::vector<std::int64_t>{2, 1, 0}));
    const std::vector<double> median = stack.median();
    const std::vector<double> sigma = stack.sigmaLn();
    EXPECT_NEAR(median[0], 2.0, 1e-15);
    EXPECT_NEAR(median[1], 3.0, 1e-15);
    EXPECT_TRUE(std::isnan(sigma[1]));
    EXPECT_TRUE(std::isnan(median[2]) && std::isnan(sigma[2]));
    EXPECT_THROW(stack.add(std::vector<double>{1.0}), std::invalid_argument);
}

// Running sums keep their accuracy for many curves close together.
TEST(LognormalStack, ManyCurvesWithASmallSpreadKeepTheirSigma) {
    LognormalStack stack(1);
    for (int k = 0; k < 100000; ++k) stack.add(std::vector<double>{1e6 * std::exp(k % 2 ? 1e-6 : -1e-6)});
    EXPECT_NEAR(stack.sigmaLn()[0], 1e-6 * std::sqrt(100000.0 / 99999.0), 1e-12);
    EXPECT_NEAR(stack.median()[0], 1e6, 1e-6);
}

}  // namespace
}  // namespace aratio::engine
