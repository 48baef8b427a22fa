#include "engine/Amplification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <random>
#include <vector>

#include "engine/AmplitudeSpectra.h"
#include "engine/KonnoOhmachi.h"
#include "engine/LognormalStack.h"

namespace aratio::engine {
namespace {

std::vector<double> noise(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> draw(0.0, 1.0);
    std::vector<double> v(n * 3);
    for (double& x : v) x = draw(random);
    return v;
}

TEST(Amplification, ARecordOverItselfIsOneAndCentresBeyondNyquistAreNaN) {
    const std::vector<double> v = noise(4096, 1);
    const std::vector<double> centres = logCentres(0.5, 80.0, 30);  // 50 Hz is the Nyquist frequency
    const Amplification a = amplification({v, 0.01}, {v, 0.01}, centres, 40.0, 0.1);
    for (std::size_t c = 0; c < centres.size(); ++c) {
        for (std::size_t k = 0; k < 3; ++k) {
            const double r = a.ratio[c * 3 + k];
            if (centres[c] <= 50.0) {
                EXPECT_EQ(r, 1.0) << centres[c];
            } else {
                EXPECT_TRUE(std::isnan(r)) << centres[c];
            }
        }
    }
}

// Records of different lengths and rates are smoothed each on its own: a
// record and the same signal at half the rate agree where both resolve it.
TEST(Amplification, RecordsMayDifferInLengthAndRate) {
    const std::vector<double> fine = noise(8192, 2);
    std::vector<double> coarse;
    for (std::size_t i = 0; i < 8192; i += 2) {
        for (std::size_t k = 0; k < 3; ++k) coarse.push_back(fine[i * 3 + k]);
    }
    const std::vector<double> centres = logCentres(1.0, 20.0, 12);
    const Amplification a = amplification({fine, 0.005}, {coarse, 0.01}, centres, 40.0, 0.0);
    for (std::size_t c = 0; c < centres.size(); ++c) {
        EXPECT_TRUE(std::isfinite(a.ratio[c * 3])) << centres[c];
        EXPECT_GT(a.ratio[c * 3], 0.2);
        EXPECT_LT(a.ratio[c * 3], 5.0);
    }
}

// Adjacent windows of one noise recording, whose true ratio is 1: smoothing
// each spectrum before dividing leaves the stack's median within 10 % of 1,
// where smoothing the ratio of raw spectra would bias it upward.
TEST(Amplification, WindowsOfOneNoiseRecordStackToOne) {
    const std::size_t window = 6000;  // 60 s at 100 Hz
    const std::vector<double> recording = noise(window * 30, 3);
    const std::vector<double> centres = logCentres(1.0, 20.0, 40);
    LognormalStack stack(centres.size() * 3);
    for (std::size_t w = 0; w + 1 < 30; ++w) {
        const std::span<const double> first(recording.data() + w * window * 3, window * 3);
        const std::span<const double> next(recording.data() + (w + 1) * window * 3, window * 3);
        stack.add(amplification({first, 0.01}, {next, 0.01}, centres, 40.0, 0.1).ratio);
    }
    for (const double m : stack.median()) {
        EXPECT_GT(m, 0.9);
        EXPECT_LT(m, 1.1);
    }
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Pairs smoothed together have the bits of records divided one pair at a
// time: the columns beside a pair's own change none of its sums, whether its
// spectra are plain, hold a modulus that is not finite or a 0 Hz row of 0.
TEST(Amplification, PairsFromTheirSpectraTogetherHaveEachOnesBits) {
    const std::vector<double> centres = defaultCentres();
    ASSERT_EQ(centres.size(), 200U);
    EXPECT_EQ(centres.front(), 0.1);
    EXPECT_EQ(centres.back(), 50.0);
    std::vector<std::vector<double>> records;
    for (unsigned seed = 10; seed < 16; ++seed) records.push_back(noise(4096, seed));
    std::vector<AmplitudeSpectra> spectra;
    for (const auto& r : records) spectra.push_back(amplitudeSpectra(r, 0.01, 0.0));
    spectra[3].values[40 * 3 + 1] = std::numeric_limits<double>::infinity();
    const KonnoOhmachi smoother(spectra[0].frequency, centres, 40.0, true);
    std::vector<SpectraOfPair> pairs;
    for (std::size_t p = 0; p + 1 < spectra.size(); p += 2) pairs.push_back({spectra[p].values, spectra[p + 1].values});
    const std::vector<Amplification> together = amplificationsOfSpectra(smoother, centres, pairs);
    ASSERT_EQ(together.size(), pairs.size());
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        const Amplification alone = amplificationsOfSpectra(smoother, centres, {&pairs[p], 1}).front();
        EXPECT_EQ(together[p].frequency, centres);
        EXPECT_TRUE(sameBits(together[p].spectrum1, alone.spectrum1)) << p;
        EXPECT_TRUE(sameBits(together[p].ratio, alone.ratio)) << p;
    }
    // From the records themselves: the same bits.
    const Amplification fromRecords = amplification({records[0], 0.01}, {records[1], 0.01}, centres, 40.0, 0.0);
    EXPECT_TRUE(sameBits(together[0].ratio, fromRecords.ratio));
    EXPECT_TRUE(sameBits(together[0].spectrum2, fromRecords.spectrum2));

    const std::vector<double> shorter(spectra[0].values.begin(), spectra[0].values.end() - 3);
    const SpectraOfPair cut{shorter, spectra[1].values};
    EXPECT_THROW(amplificationsOfSpectra(smoother, centres, {&cut, 1}), std::invalid_argument);
    EXPECT_THROW(amplificationsOfSpectra(smoother, logCentres(1.0, 2.0, 5), pairs), std::invalid_argument);
}

}  // namespace
}  // namespace aratio::engine
