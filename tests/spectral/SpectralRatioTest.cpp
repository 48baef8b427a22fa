#include "spectral/SpectralRatio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>

namespace aratio {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(SpectralRatio, DivisionTakesTheBranchOfTheLargerDenominatorPart) {
    // Both cases below round differently in the two branches, so the exact
    // result shows which branch ran.
    {
        // |v| > |u|: t = u / v.  (1-3i)/(1+7i) is -0.4-0.2i in exact arithmetic.
        const double a = 1, b = -3, u = 1, v = 7;
        const double t = u / v;
        const double den = v + u * t;
        const Complex q = complexDivide({a, b}, {u, v});
        EXPECT_EQ(q.re, (a * t + b) / den);
        EXPECT_EQ(q.im, (b * t - a) / den);
        EXPECT_NE(q.re, -0.4);
        EXPECT_NE(q.im, -0.2);
    }
    {
        // |v| < |u|: t = v / u.
        const double a = 1, b = 1, u = 1, v = 0.3;
        const double t = v / u;
        const double den = u + v * t;
        const Complex q = complexDivide({a, b}, {u, v});
        EXPECT_EQ(q.re, (a + b * t) / den);
        EXPECT_EQ(q.im, (b - a * t) / den);
        const double t1 = u / v;  // the other branch rounds differently here
        EXPECT_NE(q.re, (a * t1 + b) / (v + u * t1));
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
    auto d = std::make_unique<RunData>();
    d->nf = 4;
    d->dt = 0.5;
    ComplexSeries* fx[] = {&d->fx1, &d->fx2, &d->fx3};
    ComplexSeries* fy[] = {&d->fy1, &d->fy2, &d->fy3};
    ComplexSeries* yx[] = {&d->yx1, &d->yx2, &d->yx3};
    for (int c = 0; c < 3; ++c) {
        for (int i = 1; i <= 5; ++i) {
            (*fx[c])(i) = Complex{1.0 * i, 1.0 * i};
            // fy = (c+2) * fx, so the ratio is exactly c+2 and its inverse is not.
            (*fy[c])(i) = Complex{(c + 2.0) * i, (c + 2.0) * i};
            (*yx[c])(i) = Complex{-1.0, -1.0};
        }
        (*fx[c])(3) = Complex{0.0, 0.0};  // file No.1 has no energy here
    }
    computeRatios(*d);
    for (int c = 0; c < 3; ++c) {
        for (int i = 1; i <= 4; ++i) {
            const Complex q = (*yx[c])(i);
            if (i == 3) {
                EXPECT_TRUE(std::isnan(q.re) && std::isnan(q.im)) << "component " << c + 1;
            } else {
                EXPECT_EQ(q.re, c + 2.0) << "component " << c + 1 << " i=" << i;
                EXPECT_EQ(q.im, 0.0) << "component " << c + 1 << " i=" << i;
            }
        }
        EXPECT_EQ((*yx[c])(5).re, -1.0) << "element above nf touched";
    }
    EXPECT_EQ(d->dur, 2.0);
    EXPECT_EQ(d->dom, 6.283185307 / 2.0);
    EXPECT_NE(d->dom, std::numbers::pi);  // the ten-digit constant, not 2*pi
    EXPECT_EQ(d->nom, 3);
    EXPECT_EQ(d->eom, 3.0 * (6.283185307 / 2.0));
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
        auto d = std::make_unique<RunData>();
        d->nf = c.nf;
        d->dt = c.dt;
        computeRatios(*d);
        EXPECT_EQ(d->dur, c.dur) << "nf=" << c.nf;
        EXPECT_EQ(d->nom, c.nom) << "nf=" << c.nf;
        EXPECT_EQ(rowFrequency(1, d->dom), 0.0);
        // Last row at the Nyquist frequency, one step below the highest.
        EXPECT_NEAR(rowFrequency(d->nom, d->dom), 1.0 / (2.0 * c.dt), 1e-9) << "nf=" << c.nf;
        EXPECT_NEAR(highestFrequency(d->eom), 1.0 / (2.0 * c.dt) + 1.0 / c.dur, 1e-9) << "nf=" << c.nf;
        EXPECT_NEAR(rowFrequency(2, d->dom), 1.0 / c.dur, 1e-12) << "nf=" << c.nf;
    }
    // nf = 1024, dt = 0.01: last row at 50 Hz, highest reported about 50.098.
    auto d = std::make_unique<RunData>();
    d->nf = 1024;
    d->dt = 0.01;
    computeRatios(*d);
    EXPECT_NEAR(rowFrequency(513, d->dom), 50.0, 1e-9);
    EXPECT_NEAR(highestFrequency(d->eom), 50.098, 5e-4);
    // The product comes before the division; here the other order rounds to
    // 0.48828125 instead.
    EXPECT_EQ(rowFrequency(6, d->dom), (5.0 * d->dom) / 6.283185307);
    EXPECT_NE(rowFrequency(6, d->dom), 5.0 * (d->dom / 6.283185307));
}

TEST(SpectralRatio, ZeroAndNegativeIntervals) {
    auto d = std::make_unique<RunData>();
    d->nf = 4;
    d->dt = 0.0;
    computeRatios(*d);
    EXPECT_EQ(d->dur, 0.0);
    EXPECT_EQ(d->dom, inf);
    EXPECT_EQ(d->eom, inf);
    EXPECT_EQ(highestFrequency(d->eom), inf);
    EXPECT_TRUE(std::isnan(rowFrequency(1, d->dom)));  // 0 * infinity
    EXPECT_EQ(rowFrequency(2, d->dom), inf);
    EXPECT_EQ(rowFrequency(3, d->dom), inf);

    d->nf = 8;
    d->dt = -0.25;
    computeRatios(*d);
    EXPECT_EQ(d->dur, -2.0);
    EXPECT_LT(d->dom, 0.0);
    EXPECT_LT(d->eom, 0.0);
    EXPECT_LT(highestFrequency(d->eom), 0.0);
    const double first = rowFrequency(1, d->dom);
    EXPECT_EQ(first, 0.0);
    EXPECT_TRUE(std::signbit(first));
    for (std::int32_t i = 2; i <= d->nom; ++i) {
        EXPECT_LT(rowFrequency(i, d->dom), 0.0) << "row " << i;
    }
    EXPECT_NEAR(rowFrequency(d->nom, d->dom), -2.0, 1e-9);
}

}  // namespace
}  // namespace aratio
