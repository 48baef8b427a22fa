#include "spectral/TransformLength.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace aratio {
namespace {

TEST(TransformLength, ChoosesSmallestPowerOfTwoFromFourUp) {
    struct Case {
        std::int32_t nt;
        bool found;
        std::int32_t nf;
        std::int32_t if1;
    };
    const Case cases[] = {
        {0, true, 4, 2},           {1, true, 4, 2},         {2, true, 4, 2},
        {3, true, 4, 2},           {4, true, 4, 2},         {5, true, 8, 3},
        {8, true, 8, 3},           {1024, true, 1024, 10},  {1025, true, 2048, 11},
        {32767, true, 32768, 15},  {32768, true, 32768, 15},
    };
    for (const Case& c : cases) {
        const TransformLength r = chooseTransformLength(c.nt);
        EXPECT_EQ(r.found, c.found) << "nt=" << c.nt;
        EXPECT_EQ(r.nf, c.nf) << "nt=" << c.nt;
        EXPECT_EQ(r.if1, c.if1) << "nt=" << c.nt;
    }
}

TEST(TransformLength, RefusesRecordsLongerThan32768) {
    for (std::int32_t nt : {32769, 33000, std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_FALSE(chooseTransformLength(nt).found) << "nt=" << nt;
    }
}

// Distinct value for series s (1..6) at index i, so a mixed-up copy shows.
double marker(int s, int i) { return s * 1000.0 + i + 0.25; }

struct SixComponents {
    RealSeries real[6];
    ComplexSeries cplx[6];
};

TEST(TransformLength, PaddingCopiesRowsAndZeroesUpToNf) {
    struct Case {
        std::int32_t nt;
        std::int32_t nf;
    };
    for (const Case c : {Case{0, 4}, Case{3, 4}, Case{5, 8}, Case{8, 8}, Case{32768, 32768}}) {
        // The six components of a run: xr1..xr3, yr1..yr3 into fx1..fx3, fy1..fy3.
        auto d = std::make_unique<SixComponents>();
        RealSeries* real[] = {&d->real[0], &d->real[1], &d->real[2], &d->real[3], &d->real[4], &d->real[5]};
        ComplexSeries* cplx[] = {&d->cplx[0], &d->cplx[1], &d->cplx[2], &d->cplx[3], &d->cplx[4], &d->cplx[5]};
        // The real series hold values beyond nt too (a partly read last row),
        // and the complex series hold leftovers everywhere, imaginary parts
        // included.
        for (int s = 0; s < 6; ++s) {
            for (int i = 1; i <= c.nf + 2; ++i) {
                (*real[s])(i) = marker(s + 1, i);
                (*cplx[s])(i) = Complex{-7.0, -9.0};
            }
        }
        for (int s = 0; s < 6; ++s) padComponent(c.nt, c.nf, *real[s], *cplx[s]);
        for (int s = 0; s < 6; ++s) {
            for (int i = 1; i <= c.nf; ++i) {
                const Complex z = (*cplx[s])(i);
                const double expected = i <= c.nt ? marker(s + 1, i) : 0.0;
                ASSERT_EQ(z.re, expected) << "nt=" << c.nt << " series " << s << " i=" << i;
                ASSERT_EQ(z.im, 0.0) << "nt=" << c.nt << " series " << s << " i=" << i;
            }
            const Complex above = (*cplx[s])(c.nf + 1);
            EXPECT_EQ(above.re, -7.0) << "element nf+1 touched, series " << s;
            EXPECT_EQ(above.im, -9.0) << "element nf+1 touched, series " << s;
        }
    }
}

TEST(TransformLength, PaddingRefusesCountsOutsideTheSeries) {
    auto d = std::make_unique<SixComponents>();
    struct Case {
        std::int32_t nt;
        std::int32_t nf;
    };
    for (const Case c : {Case{-1, 4}, Case{9, 8}, Case{33001, 65536}}) {
        EXPECT_THROW(padComponent(c.nt, c.nf, d->real[0], d->cplx[0]), std::invalid_argument)
            << "nt=" << c.nt << " nf=" << c.nf;
    }
}

}  // namespace
}  // namespace aratio
