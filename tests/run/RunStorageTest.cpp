#include "run/RunStorage.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace aratio {
namespace {

template <typename T>
bool allZeroBytes(const Series<T>& s) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    return std::all_of(bytes, bytes + sizeof(T) * static_cast<std::size_t>(Series<T>::size()),
                       [](unsigned char b) { return b == 0; });
}

// The run relies on zeros it never stored: the second time of a file with
// fewer than two rows, the values a null item leaves alone.  The storage
// comes without a constructor that writes them, so check that every series
// reads as zero all the same.
TEST(RunStorage, EverySeriesStartsAtZero) {
    RunStorage storage;
    RunData& d = storage.data();
    for (const RealSeries* s : {&d.time1, &d.xr1, &d.xr2, &d.xr3, &d.time2, &d.yr1, &d.yr2, &d.yr3}) {
        EXPECT_TRUE(allZeroBytes(*s));
    }
    for (const ComplexSeries* s : {&d.fx1, &d.fx2, &d.fx3, &d.fy1, &d.fy2, &d.fy3, &d.yx1, &d.yx2, &d.yx3}) {
        EXPECT_TRUE(allZeroBytes(*s));
    }
    EXPECT_EQ(d.time1(2), 0.0);
    // The storage is usable for the whole capacity.
    d.yx3(mwv) = Complex{1.0, 2.0};
    EXPECT_EQ(d.yx3(mwv).im, 2.0);
}

}  // namespace
}  // namespace aratio
