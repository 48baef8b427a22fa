#include "spectral/Wvfast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "run/RunData.h"
#include "run/RunPhases.h"

namespace aratio {
namespace {

constexpr std::int32_t mom = 33000;

// Deterministic values in [-1, 1) independent of the standard library's
// distributions.
class Lcg {
public:
    explicit Lcg(std::uint64_t seed) : state_(seed) {}
    double next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) * 0x1.0p-52 - 1.0;
    }

private:
    std::uint64_t state_;
};

void fillRandom(Complex* a, std::int32_t n, std::uint64_t seed) {
    Lcg g(seed);
    for (std::int32_t i = 0; i < n; ++i) {
        a[i].re = g.next();
        a[i].im = g.next();
    }
}

bool sameBits(Complex x, Complex y) {
    return std::bit_cast<std::uint64_t>(x.re) == std::bit_cast<std::uint64_t>(y.re) &&
           std::bit_cast<std::uint64_t>(x.im) == std::bit_cast<std::uint64_t>(y.im);
}

// The transform exactly as the algorithm states it: twiddle factor evaluated
// for every butterfly, k outermost within each stage.
void literalWvfast(std::int32_t n, ComplexSeries& a, std::int32_t ind) {
    const double pai = 3.141592654;
    std::int32_t j = 1;
    for (std::int32_t i = 1; i <= n; ++i) {
        if (i < j) {
            std::swap(a(i), a(j));
        }
        std::int32_t m = n / 2;
        while (j > m) {
            j = j - m;
            m = m / 2;
            if (m <= 1) {
                break;
            }
        }
        j = j + m;
    }
    std::int32_t kmax = 1;
    while (n > kmax) {
        const std::int32_t istep = 2 * kmax;
        for (std::int32_t k = 1; k <= kmax; ++k) {
            const double theta = static_cast<double>(ind * (k - 1)) * pai / static_cast<double>(kmax);
            for (std::int32_t i = k; i <= n; i += istep) {
                const std::int32_t jj = i + kmax;
                const Complex w{std::exp(0.0) * std::cos(theta), std::exp(0.0) * std::sin(theta)};
                const Complex temp{a(jj).re * w.re - a(jj).im * w.im, a(jj).re * w.im + a(jj).im * w.re};
                a(jj) = Complex{a(i).re - temp.re, a(i).im - temp.im};
                a(i) = Complex{a(i).re + temp.re, a(i).im + temp.im};
            }
        }
        kmax = istep;
    }
}

// Runs the series form on elements 1..n and checks that n+1 and n+2 keep
// their sentinel.
std::vector<Complex> transformSeries(const std::vector<Complex>& input) {
    const auto n = static_cast<std::int32_t>(input.size());
    auto a = std::make_unique<ComplexSeries>();
    for (std::int32_t i = 1; i <= n; ++i) {
        (*a)(i) = input[static_cast<std::size_t>(i - 1)];
    }
    const Complex sentinel{123.5, -77.25};
    (*a)(n + 1) = sentinel;
    (*a)(n + 2) = sentinel;
    wvfast(n, *a, mom, -1);
    EXPECT_TRUE(sameBits((*a)(n + 1), sentinel)) << "element n+1 touched, n=" << n;
    EXPECT_TRUE(sameBits((*a)(n + 2), sentinel)) << "element n+2 touched, n=" << n;
    return {a->data(), a->data() + n};
}

TEST(Wvfast, ExactSmallTransforms) {
    struct Case {
        const char* name;
        std::vector<Complex> input;
        std::vector<Complex> expected;
    };
    std::vector<Case> cases;
    cases.push_back({"zeros", std::vector<Complex>(8), std::vector<Complex>(8)});
    {
        std::vector<Complex> impulse(16);
        impulse[0] = {1.0, 0.0};
        cases.push_back({"impulse", impulse, std::vector<Complex>(16, Complex{1.0, 0.0})});
    }
    {
        const Complex v{0.75, -1.25};
        std::vector<Complex> expected(32);
        expected[0] = {32 * 0.75, 32 * -1.25};
        cases.push_back({"constant", std::vector<Complex>(32, v), expected});
    }
    cases.push_back({"n=1", {{3.5, -2.0}}, {{3.5, -2.0}}});
    cases.push_back({"n=2", {{1.5, -2.0}, {0.25, 4.0}}, {{1.75, 2.0}, {1.25, -6.0}}});

    for (const Case& c : cases) {
        const std::vector<Complex> out = transformSeries(c.input);
        for (std::size_t m = 0; m < out.size(); ++m) {
            EXPECT_EQ(out[m].re, c.expected[m].re) << c.name << " element " << m + 1;
            EXPECT_EQ(out[m].im, c.expected[m].im) << c.name << " element " << m + 1;
        }
    }
}

// 1 2 3 4 gives 10, -2+2i, -2, -2-2i, except that the cosine of pai/2 is not
// zero: the real parts of elements 2 and 4 are off by 2*sin((pai-pi)/2),
// which is pai - pi = 4.1e-10 to well within the tolerance used.
TEST(Wvfast, FourPointsShowTheTruncatedPi) {
    const std::vector<Complex> out = transformSeries({{1, 0}, {2, 0}, {3, 0}, {4, 0}});
    const double deviation = pai - std::numbers::pi;
    ASSERT_GT(deviation, 4.0e-10);
    ASSERT_LT(deviation, 4.2e-10);

    EXPECT_EQ(out[0].re, 10.0);
    EXPECT_EQ(out[0].im, 0.0);
    EXPECT_EQ(out[2].re, -2.0);
    EXPECT_EQ(out[2].im, 0.0);
    EXPECT_EQ(out[1].im, 2.0);
    EXPECT_EQ(out[3].im, -2.0);
    EXPECT_NEAR(out[1].re - -2.0, deviation, 1e-14);
    EXPECT_NEAR(out[3].re - -2.0, -deviation, 1e-14);
}

TEST(Wvfast, PreparedTableMatchesLiteralAlgorithmBitForBit) {
    for (const std::int32_t ind : {-1, 1}) {
        for (std::int32_t n = 1; n <= 32768; n *= 2) {
            if (ind == 1 && n > 1024) {
                break;
            }
            auto literal = std::make_unique<ComplexSeries>();
            fillRandom(literal->data(), n, 0x5eed0000u + static_cast<std::uint64_t>(n));
            // Negative zeros must keep their sign through both versions.
            (*literal)(1).im = -0.0;
            if (n >= 4) {
                (*literal)(3) = Complex{-0.0, -0.0};
            }
            auto series = std::make_unique<ComplexSeries>(*literal);
            // A buffer with a guard element on either side of elements 1..n.
            std::vector<Complex> buffer(static_cast<std::size_t>(n) + 2, Complex{-5.5, 6.5});
            std::copy(literal->data(), literal->data() + n, buffer.begin() + 1);
            // The same elements as a window of a longer record, at an offset
            // of three, transformed where they lie.
            std::vector<Complex> record(static_cast<std::size_t>(n) + 5, Complex{-5.5, 6.5});
            std::copy(literal->data(), literal->data() + n, record.begin() + 3);

            literalWvfast(n, *literal, ind);
            wvfast(n, *series, mom, ind);
            const TwiddleTable table(n, ind);
            EXPECT_EQ(table.size(), static_cast<std::size_t>(n - 1));
            wvfast(n, buffer.data() + 1, table);
            wvfast(std::span<Complex>(record).subspan(3, static_cast<std::size_t>(n)), table);

            for (std::int32_t i = 1; i <= n; ++i) {
                ASSERT_TRUE(sameBits((*series)(i), (*literal)(i))) << "series form, ind=" << ind << " n=" << n << " i=" << i;
                ASSERT_TRUE(sameBits(buffer[static_cast<std::size_t>(i)], (*literal)(i)))
                    << "buffer form, ind=" << ind << " n=" << n << " i=" << i;
                ASSERT_TRUE(sameBits(record[static_cast<std::size_t>(i + 2)], (*literal)(i)))
                    << "window form, ind=" << ind << " n=" << n << " i=" << i;
            }
            EXPECT_TRUE(sameBits(buffer.front(), Complex{-5.5, 6.5}));
            EXPECT_TRUE(sameBits(buffer.back(), Complex{-5.5, 6.5}));
            for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2}, record.size() - 2, record.size() - 1}) {
                EXPECT_TRUE(sameBits(record[i], Complex{-5.5, 6.5})) << "n=" << n << " record element " << i << " touched";
            }
        }
    }
}

// The vector paths visit the butterflies in another order and several at a
// time, but each butterfly must see the same operands and perform the same
// operations as on the scalar path.
TEST(Wvfast, VectorPathsMatchTheScalarPathBitForBit) {
    for (const VectorPath path : {VectorPath::sse2, VectorPath::avx}) {
        if (!vectorPathAvailable(path)) {
            continue;
        }
        for (const std::int32_t ind : {-1, 1}) {
            for (std::int32_t n = 4; n <= 32768; n *= 2) {
                const TwiddleTable table(n, ind);
                std::vector<Complex> scalar(static_cast<std::size_t>(n));
                fillRandom(scalar.data(), n, 0x7ec7u + static_cast<std::uint64_t>(n));
                std::vector<Complex> vector = scalar;
                wvfast(n, scalar.data(), table, VectorPath::scalar);
                wvfast(n, vector.data(), table, path);
                for (std::int32_t i = 0; i < n; ++i) {
                    const auto at = static_cast<std::size_t>(i);
                    ASSERT_TRUE(sameBits(vector[at], scalar[at]))
                        << "path " << static_cast<int>(path) << " ind=" << ind << " n=" << n << " element " << i + 1;
                }
            }
        }
    }
}

// Values at the edges of the number range, where skipping a product with a
// factor of 1 or 0, or flushing tiny results to zero, would show: zeros of
// either sign only (the signs of the zero results depend on every operation),
// subnormal values (products underflow), values near the largest double (sums
// overflow, and infinity minus infinity gives NaN), and one infinity or NaN
// among ordinary values.  Where two NaNs meet, which one survives depends on
// the operand order the compiler picks for a commutative addition, even on the
// scalar path; the table prints every NaN alike, so NaNs are compared as
// "NaN or not".
TEST(Wvfast, PathsAgreeAtTheEdgesOfTheNumberRange) {
    struct Case {
        const char* name;
        double scale;     // random values times this
        bool signedZero;  // replace every value by a zero of its sign
        double special;   // written into the real part of element 6 unless 0
    };
    const Case cases[] = {
        {"signed zeros", 1.0, true, 0.0},
        {"subnormal", 0x1.0p-1060, false, 0.0},
        {"huge", 0x1.0p1023, false, 0.0},
        {"one infinity", 1.0, false, -std::numeric_limits<double>::infinity()},
        {"one NaN", 1.0, false, std::numeric_limits<double>::quiet_NaN()},
    };
    for (const VectorPath path : {VectorPath::sse2, VectorPath::avx}) {
        if (!vectorPathAvailable(path)) {
            continue;
        }
        for (const Case& c : cases) {
            for (const std::int32_t n : {8, 64, 4096}) {
                const TwiddleTable table(n, -1);
                std::vector<Complex> scalar(static_cast<std::size_t>(n));
                fillRandom(scalar.data(), n, 0xed9e5u + static_cast<std::uint64_t>(n));
                for (Complex& z : scalar) {
                    for (double* part : {&z.re, &z.im}) {
                        *part = c.signedZero ? std::copysign(0.0, *part) : *part * c.scale;
                    }
                }
                if (c.special != 0.0) {
                    scalar[5].re = c.special;
                }
                std::vector<Complex> vector = scalar;
                wvfast(n, scalar.data(), table, VectorPath::scalar);
                wvfast(n, vector.data(), table, path);
                for (std::size_t i = 0; i < scalar.size(); ++i) {
                    const double s[] = {scalar[i].re, scalar[i].im};
                    const double v[] = {vector[i].re, vector[i].im};
                    for (int part = 0; part < 2; ++part) {
                        if (std::isnan(s[part])) {
                            ASSERT_TRUE(std::isnan(v[part])) << c.name << " n=" << n << " element " << i + 1;
                        } else {
                            ASSERT_EQ(std::bit_cast<std::uint64_t>(v[part]), std::bit_cast<std::uint64_t>(s[part]))
                                << c.name << " path " << static_cast<int>(path) << " n=" << n << " element " << i + 1
                                << " part " << part << ": " << v[part] << " instead of " << s[part];
                        }
                    }
                }
            }
        }
    }
}

// Every factor is (cos theta, sin theta) of its own angle, bit for bit, though
// the table takes the smaller stages' factors from the last stage.  An exponent
// sign so large that ind*(k-1) wraps in 32 bits breaks that sharing, and the
// table must then compute each factor from its own (wrapped) angle.
TEST(Wvfast, TwiddleTableHoldsTheFactorOfEveryAngle) {
    for (const std::int32_t ind : {-1, 1, -3, std::int32_t{1} << 20}) {
        for (std::int32_t n = 1; n <= 32768; n *= 2) {
            // The table built into storage the caller gives (filled with
            // garbage first) holds the same factors as one that owns its own.
            std::vector<TwiddleQuad> storage(TwiddleTable::quadCount(n) + 1);
            for (TwiddleQuad& q : storage) q = TwiddleQuad{{-9, -9, -9, -9}, {-9, -9, -9, -9}};
            const TwiddleTable owning(n, ind);
            const TwiddleTable placed(n, ind, storage);
            for (const TwiddleTable* table : {&owning, &placed}) {
                for (std::int32_t kmax = 1; kmax < n; kmax *= 2) {
                    for (std::int32_t k = 0; k < kmax; ++k) {
                        const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(ind) * static_cast<std::uint32_t>(k));
                        const double theta = static_cast<double>(product) * pai / static_cast<double>(kmax);
                        ASSERT_TRUE(sameBits(table->factor(kmax, k), Complex{std::cos(theta), std::sin(theta)}))
                            << "ind=" << ind << " n=" << n << " kmax=" << kmax << " k=" << k;
                    }
                }
            }
            // Nothing is written beyond the quads the length needs.
            EXPECT_EQ(storage.back().re[0], -9) << "n=" << n;
        }
    }
}

// A direct O(n^2) evaluation of what the radix-2 stages compute, term by term.
// Written t = sum of bits b_s 2^s, output m receives x_t times the product, over
// the set bits s, of the stage factor of the sub-transform of length L = n>>s:
// the twiddle (cos, sin) of theta = -(r mod L/2) * pai / (L/2) with r = m mod L,
// negated when r >= L/2.  With pi this is exp(-2 pi i t m / n); with pai it is
// the transform that the stages build, so the two agree up to rounding only.
//
// Tolerance: each of the log2(n) stages performs one complex product with a
// factor of modulus 1 (at most 3 roundings of relative size eps in each part)
// and one addition (1 rounding), on values bounded by the sum S of |x_t| over
// the block; summed over a stage these bound the error added per stage by
// 4 * eps * S.  The reference is accumulated in long double, so its own error
// is far smaller.  Hence 4 * (log2(n) + 1) * eps * S.  Using pi instead of pai,
// a wrong twiddle or a wrong ordering all miss by orders of magnitude more
// (the pai/pi difference alone moves results by about 1e-10 * S).
TEST(Wvfast, AgreesWithDirectSumOverTheSameAngles) {
    const double pai = 3.141592654;
    for (const std::int32_t n : {2, 8, 64, 512}) {
        std::vector<Complex> x(static_cast<std::size_t>(n));
        fillRandom(x.data(), n, 0xd1ec7u + static_cast<std::uint64_t>(n));
        const std::vector<Complex> out = transformSeries(x);

        int bits = 0;
        while ((std::int32_t{1} << bits) < n) {
            ++bits;
        }
        long double sumAbs = 0.0L;
        for (const Complex& v : x) {
            sumAbs += std::hypot(static_cast<long double>(v.re), static_cast<long double>(v.im));
        }
        const double tolerance = 4.0 * (bits + 1) * std::numeric_limits<double>::epsilon() * static_cast<double>(sumAbs);

        for (std::int32_t m = 0; m < n; ++m) {
            long double accRe = 0.0L;
            long double accIm = 0.0L;
            for (std::int32_t t = 0; t < n; ++t) {
                long double fRe = 1.0L;
                long double fIm = 0.0L;
                for (int s = 0; s < bits; ++s) {
                    if (((t >> s) & 1) == 0) {
                        continue;
                    }
                    const std::int32_t half = (n >> s) / 2;
                    const std::int32_t r = m % (n >> s);
                    const double theta = static_cast<double>(-(r % half)) * pai / static_cast<double>(half);
                    long double wRe = std::cos(theta);
                    long double wIm = std::sin(theta);
                    if (r >= half) {
                        wRe = -wRe;
                        wIm = -wIm;
                    }
                    const long double re = fRe * wRe - fIm * wIm;
                    fIm = fRe * wIm + fIm * wRe;
                    fRe = re;
                }
                const Complex v = x[static_cast<std::size_t>(t)];
                accRe += v.re * fRe - v.im * fIm;
                accIm += v.re * fIm + v.im * fRe;
            }
            const Complex got = out[static_cast<std::size_t>(m)];
            EXPECT_NEAR(got.re, static_cast<double>(accRe), tolerance) << "n=" << n << " m=" << m;
            EXPECT_NEAR(got.im, static_cast<double>(accIm), tolerance) << "n=" << n << " m=" << m;
        }
    }
}

TEST(Wvfast, TransformAllTransformsTheSixSeriesWithOneLength) {
    auto d = std::make_unique<RunData>();
    ComplexSeries* six[] = {&d->fx1, &d->fx2, &d->fx3, &d->fy1, &d->fy2, &d->fy3};
    std::vector<std::unique_ptr<ComplexSeries>> expected;
    for (int s = 0; s < 6; ++s) {
        fillRandom(six[s]->data(), 17, 0xa11u + static_cast<std::uint64_t>(s));
        expected.push_back(std::make_unique<ComplexSeries>(*six[s]));
        wvfast(16, *expected.back(), mom, -1);
    }
    transformAll(16, d->twiddleQuads, six);
    for (int s = 0; s < 6; ++s) {
        for (int i = 1; i <= 17; ++i) {  // 17: the element above nf stays as it was
            ASSERT_TRUE(sameBits((*six[s])(i), (*expected[static_cast<std::size_t>(s)])(i))) << "series " << s << " i=" << i;
        }
    }
}

TEST(Wvfast, RefusesLengthsItCannotTransform) {
    for (const std::int32_t n : {0, -4, 3, 6, 33000, std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_THROW(TwiddleTable(n, -1), std::invalid_argument) << "n=" << n;
    }
    auto a = std::make_unique<ComplexSeries>();
    EXPECT_THROW(wvfast(65536, *a, mom, -1), std::invalid_argument);
    const TwiddleTable table(8, -1);
    EXPECT_THROW(wvfast(16, a->data(), table), std::invalid_argument);
    // A span that is not exactly the table's length, shorter or longer.
    for (const std::size_t size : {0u, 4u, 7u, 9u, 16u}) {
        (*a)(1) = Complex{1.0, 2.0};
        (*a)(2) = Complex{0.5, 0.0};  // a transform would add it to element 1
        EXPECT_THROW(wvfast(std::span<Complex>(a->data(), size), table), std::invalid_argument) << "size " << size;
        EXPECT_TRUE(sameBits((*a)(1), Complex{1.0, 2.0})) << "size " << size << ": transformed before refusing";
    }
    std::vector<TwiddleQuad> storage(TwiddleTable::quadCount(1024) - 1);
    EXPECT_THROW(TwiddleTable(1024, -1, storage), std::invalid_argument);
}

}  // namespace
}  // namespace aratio
