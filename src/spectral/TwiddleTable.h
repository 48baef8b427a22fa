#pragma once
// The plan of a transform: the twiddle factors of every stage, computed once
// for a length and shared by every transform of that length.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/Complex.h"

namespace aratio {

// Pi typed to ten significant digits.  The twiddle angles are built from this
// value and not from pi at full precision; the spectra, and so the ratio
// table, depend on it (the cosine of pai/2 is about -2.05e-10, not 0).
inline constexpr double pai = 3.141592654;

// Four twiddle factors of one stage, k, k+1, k+2, k+3 (k a multiple of 4),
// split into real and imaginary parts and stored in the order k, k+2, k+1,
// k+3: the order in which vector code that splits four interleaved complex
// values into parts finds them (see Wvfast.cpp).
struct alignas(32) TwiddleQuad {
    double re[4];
    double im[4];
};

// The twiddle factors (cos theta, sin theta) of every stage of a transform of
// n points with exponent sign ind, theta = double(ind * (k-1)) * pai / kmax
// for k = 1..kmax and kmax = 1, 2, 4, ..., n/2: n-1 factors in all.  Built
// once and shared by every transform of the same length, so the transform
// itself does no trigonometry and no allocation.  The factors are the very
// doubles that an evaluation per butterfly would produce.
class TwiddleTable {
public:
    // n must be a power of two from 1 to 2**30; throws std::invalid_argument
    // otherwise (other lengths would make the butterflies reach past n).
    TwiddleTable(std::int32_t n, std::int32_t ind);
    // The same table built into `storage`, which must hold quadCount(n)
    // quads and outlive the table; throws std::invalid_argument when it is
    // too small.  The run keeps its table beside its series, in memory it
    // has already obtained, instead of fresh pages of its own.
    TwiddleTable(std::int32_t n, std::int32_t ind, std::span<TwiddleQuad> storage);
    TwiddleTable(const TwiddleTable&) = delete;
    TwiddleTable& operator=(const TwiddleTable&) = delete;

    // The quads a table of n points holds: the stages with kmax >= 4.
    static constexpr std::size_t quadCount(std::int32_t n) {
        return n >= 8 ? static_cast<std::size_t>((n - 4) / 4) : 0;
    }

    std::int32_t n() const { return n_; }
    // Number of factors: n-1 (0 for n = 1).
    std::size_t size() const { return static_cast<std::size_t>(n_ - 1); }

    // Factor of butterfly k+1 (k = 0..kmax-1) of the stage with half-span kmax.
    Complex factor(std::int32_t kmax, std::int32_t k) const {
        if (kmax < 4) {
            return small_[static_cast<std::size_t>(kmax - 1 + k)];
        }
        const TwiddleQuad& q = quads(kmax)[k / 4];
        const int slot = quadSlot[k % 4];
        return Complex{q.re[slot], q.im[slot]};
    }

    // The factors of the stage with half-span kmax >= 4, kmax/4 quads.
    const TwiddleQuad* quads(std::int32_t kmax) const {
        return quads_ + static_cast<std::size_t>((kmax - 4) / 4);
    }

private:
    static constexpr int quadSlot[4] = {0, 2, 1, 3};

    void build(std::int32_t ind);
    void set(std::int32_t kmax, std::int32_t k, Complex w);

    std::int32_t n_;
    Complex small_[3] = {};  // kmax = 1 (k = 0) and kmax = 2 (k = 0, 1)
    std::vector<TwiddleQuad> owned_;  // empty when the caller gave the storage
    TwiddleQuad* quads_ = nullptr;
};

}  // namespace aratio
