#include "spectral/TwiddleTable.h"

#include <cmath>
#include <limits>
#include <stdexcept>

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

}  // namespace aratio
