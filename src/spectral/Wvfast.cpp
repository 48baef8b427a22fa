#include "spectral/Wvfast.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "spectral/VectorPath.h"
#if ARATIO_VECTOR_SSE2
#include "spectral/VectorLanes.h"
#endif

namespace aratio {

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

// The butterflies of a vector pass, written once over a lane type L: the
// lanes of four complex values hold elements k, k+2 and then k+1, k+3 of a
// group (two lanes take them in two halves), matching the quad order.
template <class L>
using Parts = lanes::ComplexLanes<L>;

// temp = hi * w; hi = lo - temp; lo = lo + temp, lane by lane.
template <class L>
ARATIO_LANE_INLINE void butterfly(Parts<L>& lo, Parts<L>& hi, const L& wre, const L& wim) {
    const L tre = hi.re * wre - hi.im * wim;
    const L tim = hi.re * wim + hi.im * wre;
    hi.re = lo.re - tre;
    hi.im = lo.im - tim;
    lo.re = lo.re + tre;
    lo.im = lo.im + tim;
}

// Elements j and j+2 of a group (and j+1, j+3 for four lanes).
template <class L>
ARATIO_LANE_INLINE Parts<L> loadAt(const Complex* p) {
    return Parts<L>::load(p, p + 2);
}

template <class L>
ARATIO_LANE_INLINE void storeAt(Complex* p, const Parts<L>& v) {
    v.store(p, p + 2);
}

// Stages kmax = 1, 2 and 4, which stay inside runs of eight elements, on two
// such runs at once: in[0..7] and in[8..15] in the two lanes, written to
// out[0..7] and next[0..7] (in may be out).  Pairs of elements at most four
// apart would need lanes to cross in four-lane registers, so these stages
// always take two lanes.
class FirstThreeStages {
public:
    using L = lanes::Lanes2;

    explicit FirstThreeStages(const TwiddleTable& t) {
        for (std::int32_t kmax = 1, i = 0; kmax <= 4; kmax *= 2) {
            for (std::int32_t k = 0; k < kmax; ++k, ++i) {
                const Complex w = t.factor(kmax, k);
                wre_[i] = L::broadcast(w.re);
                wim_[i] = L::broadcast(w.im);
            }
        }
    }

    void operator()(const Complex* in, Complex* out, Complex* next) const {
        Parts<L> e[edge];
        for (int j = 0; j < edge; ++j) {
            e[j] = Parts<L>::load(in + j, in + edge + j);
        }
        for (int j = 0; j < edge; j += 2) {  // kmax = 1
            butterfly(e[j], e[j + 1], wre_[0], wim_[0]);
        }
        for (int j = 0; j < edge; j += 4) {  // kmax = 2
            butterfly(e[j], e[j + 2], wre_[1], wim_[1]);
            butterfly(e[j + 1], e[j + 3], wre_[2], wim_[2]);
        }
        for (int j = 0; j < 4; ++j) {  // kmax = 4
            butterfly(e[j], e[j + 4], wre_[3 + j], wim_[3 + j]);
        }
        for (int j = 0; j < edge; ++j) {
            e[j].store(out + j, next + j);
        }
    }

private:
    // Factors of kmax = 1 (k = 0), 2 (k = 0, 1) and 4 (k = 0..3), each in
    // both lanes.
    L wre_[7];
    L wim_[7];
};

// Stages kmax = K and 2K (K >= 4) over len elements (a multiple of 4K).
template <class L>
ARATIO_LANE_INLINE void twoStages(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
    constexpr int halves = 4 / L::width;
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
            for (int half = 0; half < halves; ++half) {
                const std::int32_t j = k + half;
                const int slot = L::width * half;
                Parts<L> e0 = loadAt<L>(s0 + j);
                Parts<L> e1 = loadAt<L>(s1 + j);
                Parts<L> e2 = loadAt<L>(s2 + j);
                Parts<L> e3 = loadAt<L>(s3 + j);
                const L are = L::load(wa.re + slot), aim = L::load(wa.im + slot);
                butterfly(e0, e1, are, aim);
                butterfly(e2, e3, are, aim);
                butterfly(e0, e2, L::load(wb.re + slot), L::load(wb.im + slot));
                butterfly(e1, e3, L::load(wc.re + slot), L::load(wc.im + slot));
                storeAt(s0 + j, e0);
                storeAt(s1 + j, e1);
                storeAt(s2 + j, e2);
                storeAt(s3 + j, e3);
            }
        }
    }
}

// Stage kmax = K (K >= 4) alone over len elements (a multiple of 2K).
template <class L>
ARATIO_LANE_INLINE void oneStage(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
    constexpr int halves = 4 / L::width;
    const TwiddleQuad* const w = t.quads(kmax);
    for (std::int32_t g = 0; g < len; g += 2 * kmax) {
        Complex* const lo = p + g;
        Complex* const hi = lo + kmax;
        for (std::int32_t k = 0; k < kmax; k += 4) {
            const TwiddleQuad& wk = w[k / 4];
            for (int half = 0; half < halves; ++half) {
                const std::int32_t j = k + half;
                const int slot = L::width * half;
                Parts<L> e0 = loadAt<L>(lo + j);
                Parts<L> e1 = loadAt<L>(hi + j);
                butterfly(e0, e1, L::load(wk.re + slot), L::load(wk.im + slot));
                storeAt(lo + j, e0);
                storeAt(hi + j, e1);
            }
        }
    }
}

// The passes instantiated per instruction set; each function is compiled
// for its own, the loops inlined into it.
struct Sse2Passes {
    static void two(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
        twoStages<lanes::Lanes2>(p, len, kmax, t);
    }
    static void one(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
        oneStage<lanes::Lanes2>(p, len, kmax, t);
    }
};

#if ARATIO_VECTOR_AVX
struct AvxPasses {
    ARATIO_AVX_FUNCTION static void two(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
        twoStages<lanes::Lanes4>(p, len, kmax, t);
    }
    ARATIO_AVX_FUNCTION static void one(Complex* p, std::int32_t len, std::int32_t kmax, const TwiddleTable& t) {
        oneStage<lanes::Lanes4>(p, len, kmax, t);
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

void wvfast(std::span<Complex> a, const TwiddleTable& twiddles) {
    // A table's n is a power of two from 1 up, so the conversion is exact.
    if (a.size() != static_cast<std::size_t>(twiddles.n())) {
        throw std::invalid_argument("wvfast: span length differs from the twiddle table's");
    }
    wvfast(twiddles.n(), a.data(), twiddles);
}

void wvfast(std::int32_t n, ComplexSeries& a, [[maybe_unused]] std::int32_t mom, std::int32_t ind) {
    if (n > ComplexSeries::size()) {
        throw std::invalid_argument("wvfast: length exceeds the series");
    }
    const TwiddleTable twiddles(n, ind);
    wvfast(n, a.data(), twiddles);
}

}  // namespace aratio
