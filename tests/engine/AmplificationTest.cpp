#include "engine/Amplification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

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

}  // namespace
}  // namespace aratio::engine
