#pragma once
// A complex value as a plain pair of doubles.

namespace aratio {

// Deliberately not std::complex: its multiplication and division follow their
// own algorithms, while the transform and the ratios must use exactly the
// products and sums they state.  Trivial on purpose, so that large series of
// them can live in memory that nobody fills beforehand; Complex{} is zero.
struct Complex {
    double re;
    double im;
};

}  // namespace aratio
