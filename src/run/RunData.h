#pragma once
// The data of one run under the run's own names: every series lives in fixed
// storage for the whole run, holds zeros when the run starts and is indexed
// from 1 to mwv, as the run's algorithms count.

#include <array>
#include <cstdint>

#include "common/FixedText.h"
#include "common/Series.h"
#include "spectral/TransformLength.h"
#include "spectral/Wvfast.h"

namespace aratio {

struct RunData {
    Text90 infile1{}, infile2{};
    Text90 head1{}, head2{}, head3{}, head4{};
    Text90 head5{}, head6{}, head7{}, head8{};

    RealSeries time1, xr1, xr2, xr3;
    RealSeries time2, yr1, yr2, yr3;
    ComplexSeries fx1, fx2, fx3;
    ComplexSeries fy1, fy2, fy3;
    ComplexSeries yx1, yx2, yx3;

    // The factors of the transforms, for the longest transform the series
    // can hold; kept here so that they share the storage of the series.
    std::array<TwiddleQuad, TwiddleTable::quadCount(std::int32_t{1} << maxTransformExponent)> twiddleQuads;

    std::int32_t i = 0, j = 0;
    std::int32_t nt1 = 0, nt2 = 0;
    double dt1 = 0.0, dt2 = 0.0;
    std::int32_t nt = 0;
    double dt = 0.0;
    std::int32_t nf = 0, if1 = 0;
    double dur = 0.0, dom = 0.0;
    std::int32_t nom = 0;
    double eom = 0.0;
};

}  // namespace aratio
