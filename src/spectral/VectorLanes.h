#pragma once
// The lanes of the vector paths: a few doubles handled by one instruction,
// with the operations the spectral loops need (load, store, arithmetic,
// comparison, select).  The loops are written once over a lane type and
// instantiated for two lanes (SSE2) and four (AVX).  Each operation is the
// plain IEEE operation in every lane, so a loop does, lane by lane, exactly
// what the scalar code does.
//
// The lanes are the compiler's generic vectors, not the intrinsics of one
// instruction set: a loop body then holds no instruction-set specific call,
// and inlined into a function compiled for AVX it becomes AVX code.  Every
// operation is forced inline, so no lane value ever crosses a call (whose
// convention would depend on the instruction set).

#include <cstdint>
#include <cstring>

#include "common/Complex.h"
#include "spectral/VectorPath.h"

#define ARATIO_LANE_INLINE [[gnu::always_inline]] inline

// GCC and clang note that a four-lane value passed or returned without AVX
// would take another calling convention; no lane value is ever passed in a
// real call (everything above is forced inline), so the note concerns nothing
// here.  It is reported where the templates are instantiated, so it is
// silenced for the rest of the including file.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace aratio::lanes {

typedef double Doubles2 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef std::int64_t Masks2 __attribute__((vector_size(16)));
typedef std::int64_t Masks4 __attribute__((vector_size(32)));

template <class Doubles, class Masks>
struct Lanes {
    static constexpr int width = sizeof(Doubles) / sizeof(double);
    Doubles v;

    ARATIO_LANE_INLINE static Lanes load(const double* p) {
        Lanes r;
        std::memcpy(&r.v, p, sizeof r.v);
        return r;
    }
    ARATIO_LANE_INLINE void store(double* p) const { std::memcpy(p, &v, sizeof v); }
    ARATIO_LANE_INLINE static Lanes broadcast(double x) {
        Lanes r;
        for (int i = 0; i < width; ++i) r.v[i] = x;
        return r;
    }

    // Within each pair of lanes: the first lanes of a and b, and the second
    // lanes of a and b (what unpcklpd and unpckhpd do).
    ARATIO_LANE_INLINE static Lanes firsts(const Lanes& a, const Lanes& b) {
        if constexpr (width == 2) {
            return {__builtin_shufflevector(a.v, b.v, 0, 2)};
        } else {
            return {__builtin_shufflevector(a.v, b.v, 0, 4, 2, 6)};
        }
    }
    ARATIO_LANE_INLINE static Lanes seconds(const Lanes& a, const Lanes& b) {
        if constexpr (width == 2) {
            return {__builtin_shufflevector(a.v, b.v, 1, 3)};
        } else {
            return {__builtin_shufflevector(a.v, b.v, 1, 5, 3, 7)};
        }
    }

    ARATIO_LANE_INLINE friend Lanes operator+(const Lanes& a, const Lanes& b) { return {a.v + b.v}; }
    ARATIO_LANE_INLINE friend Lanes operator-(const Lanes& a, const Lanes& b) { return {a.v - b.v}; }
    ARATIO_LANE_INLINE friend Lanes operator*(const Lanes& a, const Lanes& b) { return {a.v * b.v}; }
    ARATIO_LANE_INLINE friend Lanes operator/(const Lanes& a, const Lanes& b) { return {a.v / b.v}; }

    // The lanes' bits as integers and back (std::bit_cast is an ordinary
    // function, which a vector must not be passed to; see above).
    ARATIO_LANE_INLINE static Masks bitsOf(const Doubles& d) {
        Masks m;
        std::memcpy(&m, &d, sizeof m);
        return m;
    }
    ARATIO_LANE_INLINE static Doubles fromBits(const Masks& m) {
        Doubles d;
        std::memcpy(&d, &m, sizeof d);
        return d;
    }

    // |a|: the sign bit cleared.
    ARATIO_LANE_INLINE friend Lanes magnitude(const Lanes& a) {
        return {fromBits(bitsOf(a.v) & ~bitsOf(broadcast(-0.0).v))};
    }
    // All ones where a > b, zero elsewhere (where unordered too).
    ARATIO_LANE_INLINE friend Masks greater(const Lanes& a, const Lanes& b) { return a.v > b.v; }
    ARATIO_LANE_INLINE friend Lanes select(const Masks& m, const Lanes& ifSet, const Lanes& ifClear) {
        return {m ? ifSet.v : ifClear.v};
    }
};

using Lanes2 = Lanes<Doubles2, Masks2>;
using Lanes4 = Lanes<Doubles4, Masks4>;

// Complex values split into the lanes of their real and of their imaginary
// parts.  `first` and `second` each point at two complex values for four
// lanes (at one for two lanes); the lanes hold, in order, first[0],
// second[0], first[1], second[1].  The store undoes the same order.
template <class L>
struct ComplexLanes {
    L re;
    L im;

    ARATIO_LANE_INLINE static ComplexLanes load(const Complex* first, const Complex* second) {
        const L x = L::load(&first->re);
        const L y = L::load(&second->re);
        return {L::firsts(x, y), L::seconds(x, y)};
    }
    ARATIO_LANE_INLINE void store(Complex* first, Complex* second) const {
        L::firsts(re, im).store(&first->re);
        L::seconds(re, im).store(&second->re);
    }
};

}  // namespace aratio::lanes
