#include "engine/AmplitudeSpectra.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "spectral/SpectralRatio.h"

namespace aratio::engine {
namespace {

std::vector<double> record(std::size_t n, double dt, double hz, double phase) {
    std::vector<double> v(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * dt;
        v[i * 3] = std::sin(2 * std::numbers::pi * hz * t + phase);
        v[i * 3 + 1] = 0.5 * std::cos(2 * std::numbers::pi * hz * t);
        v[i * 3 + 2] = 1e-3 * static_cast<double>(i % 7);
    }
    return v;
}

// The rows are the ratio table's: from 0 Hz to the Nyquist frequency of the
// transform the core chooses (1000 samples: 1024 points, 513 rows).
TEST(AmplitudeSpectra, RowsAreThoseOfTheRatioTable) {
    const AmplitudeSpectra s = amplitudeSpectra(record(1000, 0.01, 5.0, 0.0), 0.01);
    ASSERT_EQ(s.frequency.size(), 513u);
    const FrequencyAxis axis = frequencyAxis(1024, 0.01);
    for (std::int32_t i = 1; i <= 513; ++i) EXPECT_EQ(s.frequency[static_cast<std::size_t>(i - 1)], rowFrequency(i, axis.dom));
    EXPECT_NEAR(s.frequency.back(), 50.0, 1e-6);
}

// A sine on a transform bin is all in that bin: N/2 times its amplitude.
TEST(AmplitudeSpectra, ASineOnABinIsHalfTheTransformLengthTimesItsAmplitude) {
    const double dt = 0.01;
    const double hz = 100.0 / 1024.0 / dt * 1.0;  // bin 100 of 1024 points
    const AmplitudeSpectra s = amplitudeSpectra(record(1024, dt, hz, 0.3), dt);
    EXPECT_NEAR(s.values[100 * 3], 512.0, 1e-8);
    EXPECT_NEAR(s.values[100 * 3 + 1], 256.0, 1e-8);
    EXPECT_NEAR(s.values[101 * 3], 0.0, 1e-8);
}

// Records transformed together come back side by side, each with the bits
// it has alone, tapered or not; the moduli are the library's to 2^-51.
TEST(AmplitudeSpectra, RecordsTogetherGiveTheirOwnSpectraSideBySide) {
    const std::size_t n = 700;
    std::vector<double> all;
    for (int r = 0; r < 3; ++r) {
        const std::vector<double> one = record(n, 0.02, 1.5 + r, 0.1 * r);
        all.insert(all.end(), one.begin(), one.end());
    }
    for (const double taper : {0.0, 0.1}) {
        const AmplitudeSpectra together = amplitudeSpectraSideBySide(all, 3, 0.02, taper);
        const std::size_t rows = together.frequency.size();
        ASSERT_EQ(together.values.size(), rows * 9);
        for (std::size_t r = 0; r < 3; ++r) {
            const std::span<const double> part(all.data() + r * n * 3, n * 3);
            const AmplitudeSpectra alone = amplitudeSpectra(part, 0.02, taper);
            ASSERT_EQ(alone.frequency, together.frequency);
            for (std::size_t i = 0; i < rows; ++i) {
                for (std::size_t c = 0; c < 3; ++c) {
                    EXPECT_EQ(together.values[i * 9 + r * 3 + c], alone.values[i * 3 + c]) << r << " " << i << " " << c;
                }
            }
        }
    }
    EXPECT_THROW(amplitudeSpectraSideBySide(std::vector<double>(3 * 10 + 3, 1.0), 2, 0.01), std::invalid_argument);
    const Complex values[] = {{3.0, 4.0}, {1e-200, 0.0}, {1e300, 1e300}, {-2.5e-3, 7.1e2}, {0.0, 0.0}};
    for (const Complex z : values) {
        EXPECT_NEAR(spectrumModulus(z), std::hypot(z.re, z.im), 0x1p-51 * std::hypot(z.re, z.im)) << z.re;
    }
}

// The moduli of a block at once are each value's own, bit for bit: blocks
// where every value takes the plain square root, and blocks holding a value
// that does not (zero, beyond 2^500, below 2^-500, infinite, NaN).
TEST(AmplitudeSpectra, ModuliOfABlockAreEachValuesOwn) {
    const Complex odd[] = {{0.0, 0.0}, {0x1p600, 1.0}, {0x1p-600, 0x1p-610}, {INFINITY, 1.0}, {NAN, 2.0}, {-3.0, NAN}};
    // Blocks of 256 values, taken two at a time: each odd value alone in a
    // block at an even position and alone in another at an odd one, and 3073
    // values end with a single one whose value decides its block.
    for (const std::size_t n : {std::size_t{3072}, std::size_t{3073}}) {
        std::vector<Complex> values(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(i);
            values[i] = {std::sin(x) * 1e3, std::cos(3 * x) * 1e-2};
        }
        for (std::size_t k = 0; k < std::size(odd); ++k) {
            values[2 * k * 256 + 100] = odd[k];
            values[(2 * k + 1) * 256 + 101] = odd[k];
        }
        if (n % 2 == 1) values[n - 1] = {NAN, 2.0};
        for (const std::size_t stride : {std::size_t{1}, std::size_t{3}}) {
            std::vector<double> out(n * stride, -1.0);
            spectrumModuli(values.data(), n, out.data(), stride);
            for (std::size_t i = 0; i < n; ++i) {
                const double own = spectrumModulus(values[i]);
                const double got = out[i * stride];
                EXPECT_TRUE(std::isnan(own) ? std::isnan(got)
                                            : std::bit_cast<std::uint64_t>(own) == std::bit_cast<std::uint64_t>(got))
                    << "value " << i << " of " << n << ", stride " << stride;
                if (stride == 3) {
                    EXPECT_EQ(out[i * stride + 1], -1.0);
                }
            }
        }
    }
}

TEST(AmplitudeSpectra, TheTukeyWindowTapersItsFractionHalfAtEachEnd) {
    const std::vector<double> hann = tukeyWindow(101, 1.0);
    EXPECT_EQ(hann[0], 0.0);
    EXPECT_NEAR(hann[50], 1.0, 1e-15);
    EXPECT_NEAR(hann[25], 0.5, 1e-15);
    for (std::size_t i = 0; i < 101; ++i) EXPECT_NEAR(hann[i], hann[100 - i], 1e-15);
    const std::vector<double> tenth = tukeyWindow(101, 0.1);  // 5 steps tapered at each end
    EXPECT_EQ(tenth[0], 0.0);
    EXPECT_LT(tenth[4], 1.0);
    for (std::size_t i = 5; i <= 95; ++i) EXPECT_EQ(tenth[i], 1.0) << i;
    EXPECT_EQ(tukeyWindow(10, 0.0), std::vector<double>(10, 1.0));
    EXPECT_THROW(tukeyWindow(10, 1.5), std::invalid_argument);
}

TEST(AmplitudeSpectra, RecordsTheCoreCannotTransformAreRefused) {
    EXPECT_THROW(amplitudeSpectra(std::vector<double>(3, 1.0), 0.01), std::invalid_argument);
    EXPECT_THROW(amplitudeSpectra(std::vector<double>(3 * 32769, 1.0), 0.01), std::invalid_argument);
    EXPECT_THROW(amplitudeSpectra(std::vector<double>(30, 1.0), 0.0), std::invalid_argument);
    EXPECT_NO_THROW(amplitudeSpectra(std::vector<double>(3 * 32768, 1.0), 0.01));
}

}  // namespace
}  // namespace aratio::engine
