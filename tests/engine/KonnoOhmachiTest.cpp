#include "engine/KonnoOhmachi.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace aratio::engine {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> axis(std::size_t rows, double step) {
    std::vector<double> f(rows);
    for (std::size_t i = 0; i < rows; ++i) f[i] = static_cast<double>(i) * step;
    return f;
}

std::vector<double> roughValues(std::size_t rows, std::size_t columns, unsigned seed) {
    std::mt19937 random(seed);
    std::lognormal_distribution<double> draw(0.0, 1.0);
    std::vector<double> v(rows * columns);
    for (double& x : v) x = draw(random);
    return v;
}

// The sums with a sine computed for every pair of frequency and centre, as
// the window is written: what the smoother's faster weights must agree with.
std::vector<double> exactSums(const std::vector<double>& f, const std::vector<double>& values, std::size_t columns,
                              const std::vector<double>& centres, double b) {
    std::vector<double> result(centres.size() * columns, nan);
    for (std::size_t c = 0; c < centres.size(); ++c) {
        std::vector<double> numerator(columns, 0.0);
        double denominator = 0.0;
        for (std::size_t r = 0; r < f.size(); ++r) {
            if (!(f[r] > 0.0)) continue;
            const double x = b * std::log10(f[r] / centres[c]);
            const double s = x == 0.0 ? 1.0 : std::sin(x) / x;
            const double w = s * s * s * s;
            for (std::size_t j = 0; j < columns; ++j) numerator[j] += w * values[r * columns + j];
            denominator += w;
        }
        for (std::size_t j = 0; j < columns; ++j) result[c * columns + j] = numerator[j] / denominator;
    }
    return result;
}

// A window of a minute at 100 Hz padded to 8192 points, centres from 0.2 Hz
// to the Nyquist frequency, values spread over four decades: the faster
// weights keep every smoothed value within 1e-12 of the exact sums.
TEST(KonnoOhmachi, AgreesWithASineForEveryPair) {
    const std::vector<double> f = axis(4097, 100.0 / 8192.0);
    std::vector<double> values = roughValues(f.size(), 3, 11);
    for (std::size_t r = 0; r < f.size(); ++r) values[r * 3 + 2] *= std::pow(10.0, 4.0 * f[r] / 50.0);
    std::vector<double> centres;
    for (int i = 0; i < 173; ++i) centres.push_back(0.2 * std::pow(250.0, i / 172.0));
    centres.push_back(f[777]);  // a centre on a frequency
    for (const double b : {10.0, 40.0, 400.0}) {
        const std::vector<double> ours = KonnoOhmachi(f, centres, b).smooth(values, 3);
        const std::vector<double> exact = exactSums(f, values, 3, centres, b);
        for (std::size_t i = 0; i < ours.size(); ++i) {
            EXPECT_NEAR(ours[i], exact[i], 1e-12 * exact[i]) << "b " << b << " centre " << centres[i / 3];
        }
    }
}

// Every column is summed the same way whatever the instruction set and
// however many columns share the call: the same bits.
TEST(KonnoOhmachi, TheSameBitsOnEveryPathAndInAnyCompany) {
    const std::vector<double> f = axis(1500, 0.037);
    const std::vector<double> centres = {0.05, 0.3, 0.31, 1.0, 2.5, 7.0, 19.0, 33.0, 55.4};
    const std::size_t columns = 23;  // not a multiple of any block
    const std::vector<double> values = roughValues(f.size(), columns, 5);
    const KonnoOhmachi smoother(f, centres, 40.0);
    const std::vector<double> scalar = smoother.smooth(values, columns, VectorPath::scalar);
    for (const VectorPath path : {VectorPath::sse2, VectorPath::avx}) {
        if (!vectorPathAvailable(path)) continue;
        const std::vector<double> other = smoother.smooth(values, columns, path);
        for (std::size_t i = 0; i < scalar.size(); ++i) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(other[i]), std::bit_cast<std::uint64_t>(scalar[i])) << i;
        }
    }
    for (std::size_t j = 0; j < columns; ++j) {
        std::vector<double> one(f.size());
        for (std::size_t r = 0; r < f.size(); ++r) one[r] = values[r * columns + j];
        const std::vector<double> alone = smoother.smooth(one, 1);
        for (std::size_t c = 0; c < centres.size(); ++c) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(alone[c]), std::bit_cast<std::uint64_t>(scalar[c * columns + j]))
                << "column " << j << " centre " << centres[c];
        }
    }
}

// A smoother that keeps its weights sums the same terms in the same order:
// the same bits, with every value finite (its kept sums of weights as
// divisors) and with holes (a divisor a column), on every path.
TEST(KonnoOhmachi, KeptWeightsGiveTheSameBits) {
    const std::vector<double> f = axis(1500, 0.037);
    const std::vector<double> centres = {0.05, 0.3, 1.0, 2.5, 7.0, 19.0, 27.7, 55.4};
    const std::size_t columns = 7;
    std::vector<double> values = roughValues(f.size(), columns, 9);
    std::vector<double> holes = values;
    holes[200 * columns + 3] = nan;
    holes[901 * columns] = std::numeric_limits<double>::infinity();
    const KonnoOhmachi evaluated(f, centres, 40.0);
    const KonnoOhmachi kept(f, centres, 40.0, true);
    for (const std::vector<double>* v : {&values, &holes}) {
        for (const VectorPath path : {VectorPath::scalar, VectorPath::sse2, VectorPath::avx}) {
            if (!vectorPathAvailable(path)) continue;
            const std::vector<double> a = evaluated.smooth(*v, columns, path);
            const std::vector<double> b = kept.smooth(*v, columns, path);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(a[i]), std::bit_cast<std::uint64_t>(b[i]))
                    << (v == &holes ? "with holes, " : "") << "value " << i;
            }
        }
    }
}

// The window sums every frequency above 0 with weights that add to the
// divisor, so a constant stays that constant, whatever the bandwidth.
TEST(KonnoOhmachi, AConstantStaysThatConstant) {
    const std::vector<double> f = axis(2049, 0.05);
    const std::vector<double> centres = {0.1, 1.0, 7.3, 50.0, 102.4};
    for (const double b : {5.0, 40.0, 400.0}) {
        const KonnoOhmachi smoother(f, centres, b);
        const std::vector<double> s = smoother.smooth(std::vector<double>(f.size(), 2.5), 1);
        for (const double x : s) EXPECT_NEAR(x, 2.5, 1e-13) << "b " << b;
    }
}

// A value that is not finite weighs nothing: the result is exactly that of
// the same spectrum without its row, and the 0 Hz row never takes part.
TEST(KonnoOhmachi, RowsWithoutAFiniteValueTakeNoPart) {
    const std::vector<double> f = axis(513, 0.1);
    const std::vector<double> centres = {0.3, 2.0, 11.0, 40.0};
    std::vector<double> values = roughValues(f.size(), 2, 7);
    values[0] = 1e300;  // 0 Hz
    std::vector<double> holes = values;
    const std::size_t cut[] = {3, 40, 41, 300};
    for (const std::size_t r : cut) holes[r * 2 + 1] = r % 2 ? nan : std::numeric_limits<double>::infinity();

    std::vector<double> fewer;
    std::vector<double> fewerValues;
    for (std::size_t r = 0; r < f.size(); ++r) {
        if (r == 3 || r == 40 || r == 41 || r == 300) continue;
        fewer.push_back(f[r]);
        fewerValues.push_back(values[r * 2 + 1]);
    }
    const std::vector<double> withHoles = KonnoOhmachi(f, centres, 40.0).smooth(holes, 2);
    const std::vector<double> without = KonnoOhmachi(fewer, centres, 40.0).smooth(fewerValues, 1);
    for (std::size_t c = 0; c < centres.size(); ++c) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(withHoles[c * 2 + 1]), std::bit_cast<std::uint64_t>(without[c]))
            << "centre " << centres[c];
        EXPECT_TRUE(std::isfinite(withHoles[c * 2])) << "the other column keeps every row";
    }
}

// A narrow window at a centre on a frequency gives nearly that frequency's
// value; a wide one averages far more.
TEST(KonnoOhmachi, TheBandwidthSetsHowFarTheWindowReaches) {
    const std::vector<double> f = axis(4097, 0.01);
    const std::vector<double> values = roughValues(f.size(), 1, 3);
    const std::vector<double> centres = {f[1000]};
    const double narrow = KonnoOhmachi(f, centres, 1e5).smooth(values, 1)[0];
    EXPECT_NEAR(narrow, values[1000], 1e-6 * values[1000]);
    const double wide = KonnoOhmachi(f, centres, 5.0).smooth(values, 1)[0];
    EXPECT_GT(std::fabs(wide - values[1000]), 1e-3);
}

TEST(KonnoOhmachi, CentresWithoutASpectrumAreNaNAndBadInputIsRefused) {
    const std::vector<double> f = axis(101, 0.5);  // up to 50 Hz
    const KonnoOhmachi smoother(f, std::vector<double>{-1.0, 0.0, nan, 50.0, 50.5}, 40.0);
    const std::vector<double> s = smoother.smooth(std::vector<double>(101, 1.0), 1);
    EXPECT_TRUE(std::isnan(s[0]) && std::isnan(s[1]) && std::isnan(s[2]));
    EXPECT_NEAR(s[3], 1.0, 1e-14);
    EXPECT_TRUE(std::isnan(s[4])) << "above the highest frequency";
    EXPECT_THROW(KonnoOhmachi(f, f, 0.0), std::invalid_argument);
    EXPECT_THROW(KonnoOhmachi(f, f, nan), std::invalid_argument);
    EXPECT_THROW(smoother.smooth(std::vector<double>(100, 1.0), 1), std::invalid_argument);
}

}  // namespace
}  // namespace aratio::engine
