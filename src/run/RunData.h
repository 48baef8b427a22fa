#pragma once
// The data of one run: every series lives in fixed storage for the whole run,
// holds zeros when the run starts and is indexed from 1 to mwv, as the run's
// algorithms count.

#include <array>
#include <cstdint>

namespace aratio {

inline constexpr int mwv = 33000;  // capacity of every series

// A complex value as a plain pair of doubles.  Deliberately not std::complex:
// its multiplication and division follow their own algorithms, while the
// transform and the ratios must use exactly the products and sums they state.
struct Complex {
    double re = 0.0;
    double im = 0.0;
};

// A series of mwv elements addressed from 1, like the run's loops.
template <typename T>
class Series {
public:
    T& operator()(int i) { return values_[static_cast<std::size_t>(i - 1)]; }
    const T& operator()(int i) const { return values_[static_cast<std::size_t>(i - 1)]; }
    T* data() { return values_.data(); }
    const T* data() const { return values_.data(); }
    static constexpr int size() { return mwv; }

private:
    std::array<T, mwv> values_{};
};

using RealSeries = Series<double>;
using ComplexSeries = Series<Complex>;

inline constexpr int nameLength = 90;  // file names and header items
using Text90 = std::array<char, nameLength>;

struct RunData {
    Text90 infile1{}, infile2{};
    Text90 head1{}, head2{}, head3{}, head4{};
    Text90 head5{}, head6{}, head7{}, head8{};

    RealSeries time1, xr1, xr2, xr3;
    RealSeries time2, yr1, yr2, yr3;
    ComplexSeries fx1, fx2, fx3;
    ComplexSeries fy1, fy2, fy3;
    ComplexSeries yx1, yx2, yx3;

    std::int32_t i = 0, j = 0;
    std::int32_t nt1 = 0, nt2 = 0;
    double dt1 = 0.0, dt2 = 0.0;
    std::int32_t nt = 0;
    double dt = 0.0;
    std::int32_t nf = 0, if1 = 0;
    double dur = 0.0, dom = 0.0;
    std::int32_t nom = 0;
    double eom = 0.0;
    double f = 0.0;
};

}  // namespace aratio
