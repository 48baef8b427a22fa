#pragma once
// The storage of one run's series under the run's own names: every series
// lives in fixed storage for the whole run, holds zeros when the run starts
// and is indexed from 1 to mwv, as the run's algorithms count.  Everything
// else a run computes travels from phase to phase in the phases' results.

#include <array>
#include <cstdint>

#include "common/Series.h"
#include "spectral/TransformLength.h"
#include "spectral/Wvfast.h"

namespace aratio {

struct RunData {
    RealSeries time1, xr1, xr2, xr3;  // rows of file No.1
    RealSeries time2, yr1, yr2, yr3;  // rows of file No.2
    ComplexSeries fx1, fx2, fx3;      // their spectra
    ComplexSeries fy1, fy2, fy3;
    ComplexSeries yx1, yx2, yx3;      // the ratios fy / fx

    // The factors of the transforms, for the longest transform the series
    // can hold; kept here so that they share the storage of the series.
    std::array<TwiddleQuad, TwiddleTable::quadCount(std::int32_t{1} << maxTransformExponent)> twiddleQuads;
};

}  // namespace aratio
