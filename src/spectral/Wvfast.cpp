#include "spectral/Wvfast.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "spectral/VectorPath.h"

#if ARATIO_VECTOR_SSE2
#include <emmintrin.h>
#endif
#if ARATIO_VECTOR_AVX
#include <immintrin.h>
#endif

namespace aratio {

namespace {

constexpr std::int32_t largestLength = std::int32_t{1} << 30;

bool isPowerOfTwo(std::int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// ind * (k-1) in 32-bit arithmetic, wrapping like the hardware instead of
// overflowing into undefined behaviour for unusual ind.
std::int32_t product32(std::int32_t ind, std::int32_t km1) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ind) *
                                     static_cast<std::uint32_t>(km1));
}

double angle(std::int32_t ind, std::int32_t kmax, std::int32_t km1) {
    return static_cast<double>(product32(ind, km1)) * pai / static_cast<double>(kmax);
}

}  // namespace

namespace {

std::int32_t checkedLength(std::int32_t n) {
    if (!isPowerOfTwo(n) || n > largestLength) {
        throw std::invalid_argument("TwiddleTable: length must be a power of two up to 2**30");
    }
    return n;
}

}  // namespace

TwiddleTable::TwiddleTable(std::int32_t n, std::int32_t ind) : n_(checkedLength(n)) {
    // kmax/4 quads for kmax = 4, 8, ..., n/2: (n-4)/4 in all.
    owned_.resize(quadCount(n));
    quads_ = owned_.data();
    build(ind);
}

TwiddleTable::TwiddleTable(std::int32_t n, std::int32_t ind, std::span<TwiddleQuad> storage)
    : n_(checkedLength(n)), quads_(storage.data()) {
    if (storage.size() < quadCount(n)) {
        throw std::invalid_argument("TwiddleTable: the storage is too small for the length");
    }
    build(ind);
}

void TwiddleTable::build(std::int32_t ind) {
    const std::int32_t n = n_;
    const std::int32_t top = n / 2;  // half-span of the last stage
    if (top == 0) {
        return;
    }
    // The angle of butterfly k-1 in the stage with half-span kmax is exactly
    // the angle of butterfly (k-1)*s in the stage with half-span kmax*s for
    // every power of two s: doubling the integer, the product with pai and the
    // divisor are all exact in binary floating point, far from overflow and
    // underflow.  So the last stage's factors hold every other stage's, and
    // one cosine and one sine per factor of the last stage suffice.  That
    // holds while ind * (k-1) does not wrap around in 32 bits, which is
    // checked; otherwise every factor is computed from its own angle.
    const std::int64_t largestProduct = static_cast<std::int64_t>(ind) * (top - 1);
    const bool exactlyShared = largestProduct >= std::numeric_limits<std::int32_t>::min() &&
                               largestProduct <= std::numeric_limits<std::int32_t>::max();
    for (std::int32_t k = 0; k < top; ++k) {
        const double theta = angle(ind, top, k);
        set(top, k, Complex{std::cos(theta), std::sin(theta)});
    }
    for (std::int32_t kmax = top / 2; kmax >= 1; kmax /= 2) {
        const std::int32_t stride = top / kmax;
        for (std::int32_t k = 0; k < kmax; ++k) {
            if (exactlyShared) {
                set(kmax, k, factor(top, k * stride));
            } else {
                const double theta = angle(ind, kmax, k);
                set(kmax, k, Complex{std::cos(theta), std::sin(theta)});
            }
        }
    }
}

void TwiddleTable::set(std::int32_t kmax, std::int32_t k, Complex w) {
    if (kmax < 4) {
        small_[static_cast<std::size_t>(kmax - 1 + k)] = w;
        return;
    }
    TwiddleQuad& q = quads_[static_cast<std::size_t>((kmax - 4) / 4 + k / 4)];
    const int slot = quadSlot[k % 4];
    q.re[slot] = w.re;
    q.im[slot] = w.im;
}

namespace {

// Bit-reversal reordering as the algorithm states it: at the top of every
// pass j-1 is i-1 with its bits reversed, so each pair is exchanged exactly
// once.  Its exchanges jump across the whole series.
void bitReverseStepwise(std::int32_t n, Complex* a) {
    std::int32_t j = 1;
    for (std::int32_t i = 1; i <= n; ++i) {
        if (i < j) {
            const Complex t = a[j - 1];
            a[j - 1] = a[i - 1];
            a[i - 1] = t;
        }
        std::int32_t m = n / 2;
        while (j > m) {
            j -= m;
            m /= 2;
            if (m <= 1) {
                break;
            }
        }
        j += m;
    }
}

std::int32_t reverseBits(std::int32_t v, int bits) {
    std::int32_t r = 0;
    for (int b = 0; b < bits; ++b) {
        r = (r << 1) | ((v >> b) & 1);
    }
    return r;
}

// The same permutation in tiles.  An index of L bits is written as
// (high, middle, low) with 3-bit high and low parts; its reverse is
// (rev low, rev middle, rev high).  All indices with one middle part m, and
// those with middle part rev m, therefore trade places among themselves: two
// tiles of 8 runs of 8 consecutive elements.  Moving whole runs keeps every
// cache line that is fetched in use.  Each tile is read run by run into a
// buffer in its reversed-transposed order, so that every run to be written is
// one row of a buffer; writeRuns(rows, run, nextRun) stores two successive
// rows (and may work on them on the way).  Needs n >= 64.
constexpr int edgeBits = 3;
constexpr int edge = 1 << edgeBits;

template <class WriteRuns>
void bitReverseTiled(std::int32_t n, Complex* a, WriteRuns writeRuns) {
    constexpr int reversed3[edge] = {0, 4, 2, 6, 1, 5, 3, 7};
    int bits = 0;
    while ((std::int32_t{1} << bits) < n) {
        ++bits;
    }
    const int middleBits = bits - 2 * edgeBits;
    const int highShift = bits - edgeBits;
    // Element (high, low) of a tile goes to row rev low, column rev high.
    const auto readTile = [&](const Complex* runs, Complex* rows) {
        for (int high = 0; high < edge; ++high) {
            const Complex* const run = runs + (high << highShift);
            for (int low = 0; low < edge; ++low) {
                rows[reversed3[low] * edge + reversed3[high]] = run[low];
            }
        }
    };
    Complex tile[edge * edge];
    Complex partner[edge * edge];
    for (std::int32_t m = 0; m < (std::int32_t{1} << middleBits); ++m) {
        const std::int32_t mr = reverseBits(m, middleBits);
        if (mr < m) {
            continue;
        }
        Complex* const runs = a + (m << edgeBits);
        Complex* const partnerRuns = a + (mr << edgeBits);
        readTile(runs, tile);
        if (mr != m) {
            readTile(partnerRuns, partner);
        }
        const Complex* const source = mr == m ? tile : partner;
        for (int high = 0; high < edge; high += 2) {
            writeRuns(source + high * edge, runs + (high << highShift), runs + ((high + 1) << highShift));
        }
        if (mr != m) {
            for (int high = 0; high < edge; high += 2) {
                writeRuns(tile + high * edge, partnerRuns + (high << highShift),
                          partnerRuns + ((high + 1) << highShift));
            }
        }
    }
}

void bitReverse(std::int32_t n, Complex* a) {
    if (n >= 64) {
        bitReverseTiled(n, a, [](const Complex* rows, Complex* run, Complex* nextRun) {
            std::copy_n(rows, edge, run);
            std::copy_n(rows + edge, edge, nextRun);
        });
    } else {
        bitReverseStepwise(n, a);
    }
}

// One butterfly at a time, stage after stage.  Within one stage the
// butterflies touch disjoint pairs, so walking them group by group (rather
// than k by k) changes nothing in the results and keeps the accesses
// sequential.
void stagesScalar(std::int32_t n, Complex* a, const TwiddleTable& twiddles) {
    std::int32_t istep = 0;
    for (std::int32_t kmax = 1; n > kmax; kmax = istep) {
        istep = 2 * kmax;
        for (std::int32_t base = 0; base < n; base += istep) {
            Complex* const lo = a + base;  // lo[k] is element base+k+1
            Complex* const hi = lo + kmax;
            for (std::int32_t k = 0; k < kmax; ++k) {
                const Complex wk = twiddles.factor(kmax, k);
                const Complex aj = hi[k];
                const Complex ai = lo[k];
                const double tre = aj.re * wk.re - aj.im * wk.im;
                const double tim = aj.re * wk.im + aj.im * wk.re;
                hi[k] = Complex{ai.re - tre, ai.im - tim};
                lo[k] = Complex{ai.re + tre, ai.im + tim};
            }
        }
    }
}

#if ARATIO_VECTOR_SSE2
// The vector paths keep the real parts of several butterflies in one register
// and their imaginary parts in another, so that every lane performs exactly
// the scalar butterfly: the same products, the same sums and differences, the
// same operands in the same order.  Splitting and re-interleaving the parts
// are pure moves.
//
// Order of the butterflies: a stage's butterflies with groups of 2*kmax
// elements stay inside aligned blocks of that size.  So the first three
// stages are done on runs of eight elements as the reordering writes them,
// every further stage up to groups of blockLength elements block by block
// while the block sits in the first-level cache, and two successive stages in
// one pass over four quarter groups (radix 4), since the butterflies of the
// second use only results of the first from the same four elements.  Each
// butterfly still sees exactly the operands it sees in stage order.  For 32768
// points the series is walked four times (reordering, blocks, two radix-4
// passes) instead of sixteen.

constexpr std::int32_t blockLength = 2048;  // 32 KiB of data

struct Lanes2 {
    __m128d re;
    __m128d im;
};

inline Lanes2 load2(const Complex* p, const Complex* q) {
    const __m128d x = _mm_loadu_pd(&p->re);
    const __m128d y = _mm_loadu_pd(&q->re);
    return {_mm_unpacklo_pd(x, y), _mm_unpackhi_pd(x, y)};
}

inline void store2(Complex* p, Complex* q, Lanes2 v) {
    _mm_storeu_pd(&p->re, _mm_unpacklo_pd(v.re, v.im));
    _mm_storeu_pd(&q->re, _mm_unpackhi_pd(v.re, v.im));
}

// temp = hi * w; hi = lo - temp; lo = lo + temp, lane by lane.
inline void butterfly2(Lanes2& lo, Lanes2& hi, __m128d wre, __m128d wim) {
    const __m128d tre = _mm_sub_pd(_mm_mul_pd(hi.re, wre), _mm_mul_pd(hi.im, wim));
    const __m128d tim = _mm_add_pd(_mm_mul_pd(hi.re, wim), _mm_mul_pd(hi.im, wre));
    hi.re = _mm_sub_pd(lo.re, tre);
    hi.im = _mm_sub_pd(lo.im, tim);
    lo.re = _mm_add_pd(lo.re, tre);
    lo.im = _mm_add_pd(lo.im, tim);
}

// Stages kmax = 1, 2 and 4, which stay inside runs of eight elements, on two
// such runs at once: in[0..7] and in[8..15] in the two lanes, written to
// out[0..7] and next[0..7] (in may be out).
class FirstThreeStages {
public:
    explicit FirstThreeStages(const TwiddleTable& t) {
        for (std::int32_t kmax = 1, i = 0; kmax <= 4; kmax *= 2) {
            for (std::int32_t k = 0; k < kmax; ++k, ++i) {
                const Complex w = t.factor(kmax, k);
                wre_[i] = _mm_set1_pd(w.re);
                wim_[i] = _mm_set1_pd(w.im);
            }
        }
    }

    void operator()(const Complex* in, Complex* out, Complex* next) const {
        Lanes2 e[edge];
        for (int j = 0; j < edge; ++j) {
            e[j] = load2(in + j, in + edge + j);
        }
        for (int j = 0; j < edge; j += 2) {  // kmax = 1
            butterfly2(e[j], e[j + 1], wre_[0], wim_[0]);
        }
        for (int j = 0; j < edge; j += 4) {  // kmax = 2
            butterfly2(e[j], e[j + 2], wre_[1], wim_[1]);
            butterfly2(e[j + 1], e[j + 3], wre_[2], wim_[2]);
        }
        for (int j = 0; j < 4; ++j) {  // kmax = 4
            butterfly2(e[j], e[j + 4], wre_[3 + j], wim_[3 + j]);
        }
        for (int j = 0; j < edge; ++j) {
            store2(out + j, next + j, e[j]);
        }
    }

private:
    // Factors of kmax = 1 (k = 0), 2 (k = 0, 1) and 4 (k = 0..3), each in
    // both lanes.
    __m128d wre_[7];
    __m128d wim_[7];
};

// Stages kmax = K and 2K (K >= 4) over len elements (a multiple of 4K).  The
// lanes hold elements k, k+2 and then k+1, k+3, matching the quad order.
void twoStages2(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
    const TwiddleQuad* const w1 = t.quads(kmax);
    const TwiddleQuad* const w2 = t.quads(2 * kmax);
    for (std::int32_t g = 0; g < len; g += 4 * kmax) {
        Complex* const s0 = p + g;
        Complex* const s1 = s0 + kmax;
        Complex* const s2 = s1 + kmax;
        Complex* const s3 = s2 + kmax;
        for (std::int32_t k = 0; k < kmax; k += 4) {
            const TwiddleQuad& wa = w1[k / 4];
            const TwiddleQuad& wb = w2[k / 4];
            const TwiddleQuad& wc = w2[(k + kmax) / 4];
            for (int half = 0; half < 2; ++half) {
                const std::int32_t j = k + half;
                Lanes2 e0 = load2(s0 + j, s0 + j + 2);
                Lanes2 e1 = load2(s1 + j, s1 + j + 2);
                Lanes2 e2 = load2(s2 + j, s2 + j + 2);
                Lanes2 e3 = load2(s3 + j, s3 + j + 2);
                const __m128d are = _mm_load_pd(wa.re + 2 * half), aim = _mm_load_pd(wa.im + 2 * half);
                const __m128d bre = _mm_load_pd(wb.re + 2 * half), bim = _mm_load_pd(wb.im + 2 * half);
                const __m128d cre = _mm_load_pd(wc.re + 2 * half), cim = _mm_load_pd(wc.im + 2 * half);
                butterfly2(e0, e1, are, aim);
                butterfly2(e2, e3, are, aim);
                butterfly2(e0, e2, bre, bim);
                butterfly2(e1, e3, cre, cim);
                store2(s0 + j, s0 + j + 2, e0);
                store2(s1 + j, s1 + j + 2, e1);
                store2(s2 + j, s2 + j + 2, e2);
                store2(s3 + j, s3 + j + 2, e3);
            }
        }
    }
}

// Stage kmax = K (K >= 4) alone over len elements (a multiple of 2K).
void oneStage2(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
    const TwiddleQuad* const w = t.quads(kmax);
    for (std::int32_t g = 0; g < len; g += 2 * kmax) {
        Complex* const lo = p + g;
        Complex* const hi = lo + kmax;
        for (std::int32_t k = 0; k < kmax; k += 4) {
            const TwiddleQuad& wk = w[k / 4];
            for (int half = 0; half < 2; ++half) {
                const std::int32_t j = k + half;
                Lanes2 e0 = load2(lo + j, lo + j + 2);
                Lanes2 e1 = load2(hi + j, hi + j + 2);
                butterfly2(e0, e1, _mm_load_pd(wk.re + 2 * half), _mm_load_pd(wk.im + 2 * half));
                store2(lo + j, lo + j + 2, e0);
                store2(hi + j, hi + j + 2, e1);
            }
        }
    }
}

struct Sse2Passes {
    static void two(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
        twoStages2(p, len, kmax, t);
    }
    static void one(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
        oneStage2(p, len, kmax, t);
    }
};

#if ARATIO_VECTOR_AVX
// Four lanes: two interleaved loads of elements k, k+1 and k+2, k+3 split
// into lanes k, k+2, k+1, k+3 (the quad order).
struct Lanes4 {
    __m256d re;
    __m256d im;
};

ARATIO_AVX_FUNCTION inline Lanes4 load4(const Complex* p) {
    const __m256d x = _mm256_loadu_pd(&p->re);
    const __m256d y = _mm256_loadu_pd(&p[2].re);
    return {_mm256_unpacklo_pd(x, y), _mm256_unpackhi_pd(x, y)};
}

ARATIO_AVX_FUNCTION inline void store4(Complex* p, Lanes4 v) {
    _mm256_storeu_pd(&p->re, _mm256_unpacklo_pd(v.re, v.im));
    _mm256_storeu_pd(&p[2].re, _mm256_unpackhi_pd(v.re, v.im));
}

ARATIO_AVX_FUNCTION inline void butterfly4(Lanes4& lo, Lanes4& hi, __m256d wre, __m256d wim) {
    const __m256d tre = _mm256_sub_pd(_mm256_mul_pd(hi.re, wre), _mm256_mul_pd(hi.im, wim));
    const __m256d tim = _mm256_add_pd(_mm256_mul_pd(hi.re, wim), _mm256_mul_pd(hi.im, wre));
    hi.re = _mm256_sub_pd(lo.re, tre);
    hi.im = _mm256_sub_pd(lo.im, tim);
    lo.re = _mm256_add_pd(lo.re, tre);
    lo.im = _mm256_add_pd(lo.im, tim);
}

ARATIO_AVX_FUNCTION void twoStages4(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
    const TwiddleQuad* const w1 = t.quads(kmax);
    const TwiddleQuad* const w2 = t.quads(2 * kmax);
    for (std::int32_t g = 0; g < len; g += 4 * kmax) {
        Complex* const s0 = p + g;
        Complex* const s1 = s0 + kmax;
        Complex* const s2 = s1 + kmax;
        Complex* const s3 = s2 + kmax;
        for (std::int32_t k = 0; k < kmax; k += 4) {
            const TwiddleQuad& wa = w1[k / 4];
            const TwiddleQuad& wb = w2[k / 4];
            const TwiddleQuad& wc = w2[(k + kmax) / 4];
            Lanes4 e0 = load4(s0 + k);
            Lanes4 e1 = load4(s1 + k);
            Lanes4 e2 = load4(s2 + k);
            Lanes4 e3 = load4(s3 + k);
            const __m256d are = _mm256_load_pd(wa.re), aim = _mm256_load_pd(wa.im);
            butterfly4(e0, e1, are, aim);
            butterfly4(e2, e3, are, aim);
            butterfly4(e0, e2, _mm256_load_pd(wb.re), _mm256_load_pd(wb.im));
            butterfly4(e1, e3, _mm256_load_pd(wc.re), _mm256_load_pd(wc.im));
            store4(s0 + k, e0);
            store4(s1 + k, e1);
            store4(s2 + k, e2);
            store4(s3 + k, e3);
        }
    }
}

ARATIO_AVX_FUNCTION void oneStage4(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
    const TwiddleQuad* const w = t.quads(kmax);
    for (std::int32_t g = 0; g < len; g += 2 * kmax) {
        Complex* const lo = p + g;
        Complex* const hi = lo + kmax;
        for (std::int32_t k = 0; k < kmax; k += 4) {
            Lanes4 e0 = load4(lo + k);
            Lanes4 e1 = load4(hi + k);
            butterfly4(e0, e1, _mm256_load_pd(w[k / 4].re), _mm256_load_pd(w[k / 4].im));
            store4(lo + k, e0);
            store4(hi + k, e1);
        }
    }
}

struct AvxPasses {
    static void two(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
        twoStages4(p, len, kmax, t);
    }
    static void one(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
        oneStage4(p, len, kmax, t);
    }
};
#endif

// The reordering and all stages of a transform of n >= 16 points.  The first
// three stages pair elements that are at most four apart, which four-lane
// registers cannot do without crossing lanes; they always use two lanes, and
// are done on each pair of runs of eight elements as the reordering writes
// them.
template <class Passes>
void transformVector(std::int32_t n, Complex* a, const TwiddleTable& t) {
    const FirstThreeStages firstThree(t);
    if (n >= 64) {
        bitReverseTiled(n, a, firstThree);
    } else {
        bitReverseStepwise(n, a);
        for (std::int32_t g = 0; g < n; g += 2 * edge) {
            firstThree(a + g, a + g, a + g + edge);
        }
    }
    const std::int32_t block = std::min(n, blockLength);
    for (std::int32_t b = 0; b < n; b += block) {
        Complex* const p = a + b;
        std::int32_t kmax = 8;
        for (; 4 * kmax <= block; kmax *= 4) {
            Passes::two(p, block, kmax, t);
        }
        if (2 * kmax <= block) {
            Passes::one(p, block, kmax, t);
        }
    }
    std::int32_t kmax = block;
    for (; 4 * kmax <= n; kmax *= 4) {
        Passes::two(a, n, kmax, t);
    }
    if (2 * kmax <= n) {
        Passes::one(a, n, kmax, t);
    }
}
#endif

}  // namespace

void wvfast(std::int32_t n, Complex* a, const TwiddleTable& twiddles, VectorPath path) {
    if (twiddles.n() != n) {
        throw std::invalid_argument("wvfast: twiddle table built for another length");
    }
    if (!vectorPathAvailable(path)) {
        throw std::invalid_argument("wvfast: vector path not available here");
    }
    // Below 16 points the vector passes have nothing to fill their lanes with.
    if (path == VectorPath::scalar || n < 16) {
        bitReverse(n, a);
        stagesScalar(n, a, twiddles);
        return;
    }
#if ARATIO_VECTOR_SSE2
#if ARATIO_VECTOR_AVX
    if (path == VectorPath::avx) {
        transformVector<AvxPasses>(n, a, twiddles);
        return;
    }
#endif
    transformVector<Sse2Passes>(n, a, twiddles);
#endif
}

void wvfast(std::int32_t n, Complex* a, const TwiddleTable& twiddles) {
    wvfast(n, a, twiddles, fastestVectorPath());
}

void wvfast(std::int32_t n, ComplexSeries& a, [[maybe_unused]] std::int32_t mom, std::int32_t ind) {
    if (n > ComplexSeries::size()) {
        throw std::invalid_argument("wvfast: length exceeds the series");
    }
    const TwiddleTable twiddles(n, ind);
    wvfast(n, a.data(), twiddles);
}

}  // namespace aratio
