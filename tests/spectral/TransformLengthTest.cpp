#include "spectral/TransformLength.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "common/Series.h"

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

// Elements 1..n of a series, as the run hands them over.
std::span<const double> firstRows(const RealSeries& x, std::int32_t n) {
    return {x.data(), static_cast<std::size_t>(n)};
}
std::span<Complex> firstElements(ComplexSeries& f, std::int32_t n) { return {f.data(), static_cast<std::size_t>(n)}; }

struct SixComponents {
    RealSeries real[6];
    ComplexSeries cplx[6];
};

TEST(TransformLength, PaddingCopiesRowsAndZeroesUpToNf) {
    struct Case {
        std::int32_t nt;
        std::int32_t nf;
    };
    for (const Case c : {Case{0, 4}, Case{3, 4}, Case{3, 8}, Case{5, 8}, Case{8, 8}, Case{32768, 32768}}) {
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
        for (int s = 0; s < 6; ++s) padComponent(firstRows(*real[s], c.nt), firstElements(*cplx[s], c.nf));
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

TEST(TransformLength, PaddingRefusesMoreRowsThanTheTransformHolds) {
    auto d = std::make_unique<SixComponents>();
    struct Case {
        std::int32_t nt;
        std::int32_t nf;
    };
    for (const Case c : {Case{1, 0}, Case{9, 8}, Case{32769, 32768}, Case{33000, 4}}) {
        d->cplx[0](1) = Complex{-7.0, -9.0};
        EXPECT_THROW(padComponent(firstRows(d->real[0], c.nt), firstElements(d->cplx[0], c.nf)), std::invalid_argument)
            << "nt=" << c.nt << " nf=" << c.nf;
        EXPECT_EQ(d->cplx[0](1).re, -7.0) << "written before refusing, nt=" << c.nt << " nf=" << c.nf;
    }
}

// A window in the middle of a longer recording, padded in place into a window
// in the middle of a larger buffer, without copying either into a series of
// its own: the target holds the window's rows and then zeros, and nothing
// outside it is written.
TEST(TransformLength, PaddingWorksOnWindowsOfLongerBuffers) {
    struct Case {
        std::size_t from;  // first row of the window in the recording
        std::size_t nt;
        std::size_t at;  // first element of the target in the buffer
        std::size_t nf;
    };
    const Case cases[] = {{0, 3, 0, 8}, {5, 3, 1, 8}, {17, 1000, 3, 1024}, {40, 0, 2, 4}};
    for (const Case& c : cases) {
        std::vector<double> recording(c.from + c.nt + 7);
        for (std::size_t i = 0; i < recording.size(); ++i) recording[i] = marker(1, static_cast<int>(i));
        const Complex guard{-7.0, -9.0};
        std::vector<Complex> buffer(c.at + c.nf + 2, guard);
        padComponent(std::span<const double>(recording).subspan(c.from, c.nt), std::span<Complex>(buffer).subspan(c.at, c.nf));
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            Complex want = guard;
            if (i >= c.at && i < c.at + c.nf) {
                const std::size_t k = i - c.at;
                want = Complex{k < c.nt ? recording[c.from + k] : 0.0, 0.0};
            }
            ASSERT_EQ(buffer[i].re, want.re) << "from=" << c.from << " nt=" << c.nt << " element " << i;
            ASSERT_EQ(buffer[i].im, want.im) << "from=" << c.from << " nt=" << c.nt << " element " << i;
        }
    }
}

}  // namespace
}  // namespace aratio
