#include "spectral/SpectralRatio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Series.h"

namespace aratio {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Elements 1..n of a series, as the run hands them over.
std::span<Complex> first(ComplexSeries& s, std::int32_t n) { return {s.data(), static_cast<std::size_t>(n)}; }

TEST(SpectralRatio, DivisionTakesTheBranchOfTheLargerDenominatorPart) {
    // Both cases below round differently in the two branches, so the exact
    // result shows which branch ran.
    {
        // |v| > |u|: t = u / v.  (1-3i)/(1+7i) is -0.4-0.2i in exact
        // arithmetic; this branch lands one unit in the last place above it in
        // both parts, the other branch would give -0.4 and -0.2 exactly.
        const Complex q = complexDivide({1, -3}, {1, 7});
        EXPECT_EQ(q.re, -0x1.9999999999999p-2);
        EXPECT_EQ(q.im, -0x1.9999999999999p-3);
        EXPECT_NE(q.re, -0.4);
        EXPECT_NE(q.im, -0.2);
    }
    {
        // |v| < |u|: t = v / u.  (1+i)/(1+0.3i).
        const Complex q = complexDivide({1, 1}, {1, 0.3});
        EXPECT_EQ(q.re, 0x1.315233ab73152p+0);
        EXPECT_EQ(q.im, 0x1.48ceadcc548cep-1);
        EXPECT_NE(q.re, 0x1.315233ab73153p+0);  // the other branch, t = u / v, rounds up here
    }
}

TEST(SpectralRatio, DivisionEdgeCases) {
    struct Case {
        const char* name;
        Complex num, den;
        double re, im;  // NaN means NaN expected
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // Ties take t = v / u: t = 1, den = 6.
        {"tie", {1, 2}, {3, 3}, 3.0 / 6.0, 1.0 / 6.0},
        {"tie, opposite signs", {1, 2}, {3, -3}, -1.0 / 6.0, 3.0 / 6.0},
        {"zero denominator", {1, 2}, {0, 0}, nan, nan},
        {"zero over zero", {0, 0}, {0, 0}, nan, nan},
        {"zero numerator", {0, 0}, {3, 4}, 0.0, 0.0},
        {"zero numerator, |v| > |u|", {0, 0}, {1, -5}, 0.0, 0.0},
        {"NaN in denominator", {1, 2}, {nan, 1}, nan, nan},
    };
    for (const Case& c : cases) {
        const Complex q = complexDivide(c.num, c.den);
        if (std::isnan(c.re)) {
            EXPECT_TRUE(std::isnan(q.re)) << c.name;
            EXPECT_TRUE(std::isnan(q.im)) << c.name;
            EXPECT_TRUE(std::isnan(modulus(q))) << c.name;
        } else {
            EXPECT_EQ(q.re, c.re) << c.name;
            EXPECT_EQ(q.im, c.im) << c.name;
        }
    }
    EXPECT_EQ(modulus({3, 4}), 5.0);
    EXPECT_EQ(modulus({-3, 4}), 5.0);
}

TEST(SpectralRatio, RatiosDivideFileTwoByFileOneForAllNf) {
    struct Spectra {
        ComplexSeries fx[3], fy[3], yx[3];
    };
    auto d = std::make_unique<Spectra>();
    const std::int32_t nf = 4;
    for (int c = 0; c < 3; ++c) {
        for (int i = 1; i <= 5; ++i) {
            d->fx[c](i) = Complex{1.0 * i, 1.0 * i};
            // fy = (c+2) * fx, so the ratio is exactly c+2 and its inverse is not.
            d->fy[c](i) = Complex{(c + 2.0) * i, (c + 2.0) * i};
            d->yx[c](i) = Complex{-1.0, -1.0};
        }
        d->fx[c](3) = Complex{0.0, 0.0};  // file No.1 has no energy here
    }
    for (int c = 0; c < 3; ++c) divideSpectra(first(d->fy[c], nf), first(d->fx[c], nf), first(d->yx[c], nf));
    for (int c = 0; c < 3; ++c) {
        for (int i = 1; i <= 4; ++i) {
            const Complex q = d->yx[c](i);
            if (i == 3) {
                EXPECT_TRUE(std::isnan(q.re) && std::isnan(q.im)) << "component " << c + 1;
            } else {
                EXPECT_EQ(q.re, c + 2.0) << "component " << c + 1 << " i=" << i;
                EXPECT_EQ(q.im, 0.0) << "component " << c + 1 << " i=" << i;
            }
        }
        EXPECT_EQ(d->yx[c](5).re, -1.0) << "element above nf touched";
    }
    const FrequencyAxis axis = frequencyAxis(nf, 0.5);
    EXPECT_EQ(axis.dur, 2.0);
    EXPECT_EQ(axis.dom, 6.283185307 / 2.0);
    EXPECT_NE(axis.dom, std::numbers::pi);  // the ten-digit constant, not 2*pi
    EXPECT_EQ(axis.nom, 3);
    EXPECT_EQ(axis.eom, 3.0 * (6.283185307 / 2.0));
}

TEST(SpectralRatio, EveryVectorPathDividesLikeTheScalarCode) {
    // Denominators that take each branch, ties, zeros of both signs,
    // subnormals, infinities and NaNs, mixed so that neighbouring lanes take
    // different branches; lengths that leave a tail for the scalar code.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double parts[] = {0.0, -0.0, 1.0, -1.0, 3.0, -7.5, 0x1p-1074, -0x1p-1060, 1e300, -1e-300,
                            inf, -inf, nan, 0.1, 2.5e-7, -4.0e9};
    constexpr int partCount = sizeof parts / sizeof parts[0];
    struct Spectra {
        ComplexSeries fy, fx, scalar, vector;
    };
    auto d = std::make_unique<Spectra>();
    std::uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 33;
    };
    auto pick = [&] {
        // Half the parts come from the list, half are random magnitudes.
        if (next() % 2 == 0) return parts[next() % partCount];
        return std::ldexp(static_cast<double>(next() % 1000000) - 500000.0, static_cast<int>(next() % 80) - 40);
    };
    for (int i = 1; i <= 4099; ++i) {
        d->fy(i) = Complex{pick(), pick()};
        d->fx(i) = Complex{pick(), pick()};
        if (i % 7 == 0) d->fx(i).im = -d->fx(i).re;  // a tie
    }
    // The same bits, except that a NaN may carry any payload and sign: which
    // operand of a sum the processor passes on when both are NaN depends on
    // how the compiler ordered them, and a NaN is shown as NaN whatever it
    // carries.
    auto same = [](double want, double got) {
        return std::isnan(want) ? std::isnan(got) : std::memcmp(&want, &got, sizeof want) == 0;
    };
    divideSpectra(first(d->fy, 4099), first(d->fx, 4099), first(d->scalar, 4099), VectorPath::scalar);
    for (int i = 1; i <= 4099; ++i) {
        const Complex q = complexDivide(d->fy(i), d->fx(i));
        ASSERT_TRUE(same(q.re, d->scalar(i).re) && same(q.im, d->scalar(i).im)) << "i=" << i;
    }
    for (const VectorPath path : {VectorPath::sse2, VectorPath::avx}) {
        if (!vectorPathAvailable(path)) continue;
        for (const std::int32_t nf : {0, 1, 2, 3, 4, 5, 7, 8, 1024, 4097, 4098, 4099}) {
            for (int i = 1; i <= 4100; ++i) d->vector(i) = Complex{-2.0, -2.0};
            divideSpectra(first(d->fy, nf), first(d->fx, nf), first(d->vector, nf), path);
            for (int i = 1; i <= nf; ++i) {
                EXPECT_TRUE(same(d->scalar(i).re, d->vector(i).re)) << "nf=" << nf << " i=" << i;
                EXPECT_TRUE(same(d->scalar(i).im, d->vector(i).im)) << "nf=" << nf << " i=" << i;
            }
            EXPECT_EQ(d->vector(nf + 1).re, -2.0) << "element above nf touched, nf=" << nf;
        }
    }
}

// The spectra of one component share one transform length; a ratio of spans
// of different sizes would pair one spectrum with part of another.
TEST(SpectralRatio, RefusesSpectraOfDifferentLengths) {
    struct Case {
        std::size_t ny, nx, nyx;
    };
    const Case cases[] = {{4, 4, 3}, {4, 3, 4}, {3, 4, 4}, {0, 0, 1}, {8, 4, 4}, {4, 8, 8}};
    for (const Case& c : cases) {
        const std::vector<Complex> fy(c.ny, Complex{1.0, 2.0});
        const std::vector<Complex> fx(c.nx, Complex{3.0, 4.0});
        std::vector<Complex> yx(c.nyx, Complex{-2.0, -2.0});
        const std::string sizes =
            "sizes " + std::to_string(c.ny) + ", " + std::to_string(c.nx) + ", " + std::to_string(c.nyx);
        EXPECT_THROW(divideSpectra(fy, fx, yx), std::invalid_argument) << sizes;
        for (const VectorPath path : {VectorPath::scalar, VectorPath::sse2, VectorPath::avx}) {
            if (!vectorPathAvailable(path)) continue;
            EXPECT_THROW(divideSpectra(fy, fx, yx, path), std::invalid_argument)
                << sizes << " path " << static_cast<int>(path);
        }
        for (const Complex& q : yx) EXPECT_EQ(q.re, -2.0) << sizes << ": written before refusing";
    }
}

// Spectra that are windows of longer buffers, each at its own offset (so the
// lanes of the vector paths start at no particular alignment), are divided
// in place without copying, element by element as complexDivide does, and
// nothing outside yx is written.
TEST(SpectralRatio, DividesWindowsOfLongerBuffersOnEveryPath) {
    std::uint64_t state = 777;
    auto value = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return std::ldexp(static_cast<double>(state >> 33) - 1073741824.0, -20);
    };
    const Complex guard{-2.0, -3.0};
    for (const VectorPath path : {VectorPath::scalar, VectorPath::sse2, VectorPath::avx}) {
        if (!vectorPathAvailable(path)) continue;
        for (const std::size_t n : {1u, 5u, 8u, 1027u}) {
            std::vector<Complex> fy(n + 9), fx(n + 9), yx(n + 9, guard);
            for (Complex& z : fy) z = Complex{value(), value()};
            for (Complex& z : fx) z = Complex{value(), value()};
            const std::size_t fromY = 3, fromX = 6, at = 1;
            divideSpectra(std::span<const Complex>(fy).subspan(fromY, n), std::span<const Complex>(fx).subspan(fromX, n),
                          std::span<Complex>(yx).subspan(at, n), path);
            for (std::size_t i = 0; i < yx.size(); ++i) {
                const Complex want = i >= at && i < at + n ? complexDivide(fy[fromY + i - at], fx[fromX + i - at]) : guard;
                ASSERT_EQ(std::memcmp(&yx[i], &want, sizeof want), 0)
                    << "path " << static_cast<int>(path) << " n=" << n << " element " << i;
            }
        }
    }
}

TEST(SpectralRatio, FrequencyAxis) {
    struct Case {
        std::int32_t nf;
        double dt;
        double dur;
        std::int32_t nom;
    };
    const Case cases[] = {
        {4, 0.5, 2.0, 3},
        {1024, 0.01, 10.24, 513},
        {32768, 0.01, 327.68, 16385},
    };
    for (const Case& c : cases) {
        const FrequencyAxis axis = frequencyAxis(c.nf, c.dt);
        EXPECT_EQ(axis.dur, c.dur) << "nf=" << c.nf;
        EXPECT_EQ(axis.nom, c.nom) << "nf=" << c.nf;
        EXPECT_EQ(rowFrequency(1, axis.dom), 0.0);
        // Last row at the Nyquist frequency, one step below the highest.
        EXPECT_NEAR(rowFrequency(axis.nom, axis.dom), 1.0 / (2.0 * c.dt), 1e-9) << "nf=" << c.nf;
        EXPECT_NEAR(highestFrequency(axis.eom), 1.0 / (2.0 * c.dt) + 1.0 / c.dur, 1e-9) << "nf=" << c.nf;
        EXPECT_NEAR(rowFrequency(2, axis.dom), 1.0 / c.dur, 1e-12) << "nf=" << c.nf;
    }
    // nf = 1024, dt = 0.01: last row at 50 Hz, highest reported about 50.098.
    const FrequencyAxis axis = frequencyAxis(1024, 0.01);
    EXPECT_NEAR(rowFrequency(513, axis.dom), 50.0, 1e-9);
    EXPECT_NEAR(highestFrequency(axis.eom), 50.098, 5e-4);
    // The product comes before the division; here the other order rounds to
    // 0.48828125 instead.
    EXPECT_EQ(rowFrequency(6, axis.dom), (5.0 * axis.dom) / 6.283185307);
    EXPECT_NE(rowFrequency(6, axis.dom), 5.0 * (axis.dom / 6.283185307));
}

TEST(SpectralRatio, ZeroAndNegativeIntervals) {
    FrequencyAxis axis = frequencyAxis(4, 0.0);
    EXPECT_EQ(axis.dur, 0.0);
    EXPECT_EQ(axis.dom, inf);
    EXPECT_EQ(axis.eom, inf);
    EXPECT_EQ(highestFrequency(axis.eom), inf);
    EXPECT_TRUE(std::isnan(rowFrequency(1, axis.dom)));  // 0 * infinity
    EXPECT_EQ(rowFrequency(2, axis.dom), inf);
    EXPECT_EQ(rowFrequency(3, axis.dom), inf);

    axis = frequencyAxis(8, -0.25);
    EXPECT_EQ(axis.dur, -2.0);
    EXPECT_LT(axis.dom, 0.0);
    EXPECT_LT(axis.eom, 0.0);
    EXPECT_LT(highestFrequency(axis.eom), 0.0);
    const double first = rowFrequency(1, axis.dom);
    EXPECT_EQ(first, 0.0);
    EXPECT_TRUE(std::signbit(first));
    for (std::int32_t i = 2; i <= axis.nom; ++i) {
        EXPECT_LT(rowFrequency(i, axis.dom), 0.0) << "row " << i;
    }
    EXPECT_NEAR(rowFrequency(axis.nom, axis.dom), -2.0, 1e-9);
}

}  // namespace
}  // namespace aratio
