#pragma once
// The fixed-capacity series of the run, indexed from 1 as its loops count.

#include <array>
#include <cstddef>
#include <type_traits>

#include "common/Complex.h"

namespace aratio {

inline constexpr int mwv = 33000;  // capacity of every series

// A series of mwv elements addressed from 1.  Constructing one does not write
// its elements: a value-initialized series (Series<T>{}, std::make_unique)
// is zero, while one placed in memory that is zero already (see main) stays
// untouched until it is used.
template <typename T>
class Series {
public:
    T& operator()(int i) { return values_[static_cast<std::size_t>(i - 1)]; }
    const T& operator()(int i) const { return values_[static_cast<std::size_t>(i - 1)]; }
    T* data() { return values_.data(); }
    const T* data() const { return values_.data(); }
    static constexpr int size() { return mwv; }

private:
    std::array<T, mwv> values_;
};

using RealSeries = Series<double>;
using ComplexSeries = Series<Complex>;

static_assert(std::is_trivially_default_constructible_v<RealSeries>);
static_assert(std::is_trivially_default_constructible_v<ComplexSeries>);

}  // namespace aratio
