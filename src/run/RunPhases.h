#pragma once
// The phases of a run that work on the data of both files at once.  Each one
// hands the run's series to the subsystem that does the work and stores what
// comes back under the run's names.

#include "run/RunData.h"

namespace aratio {

// Loads file No.1 (infile1: head1..head4, time1, xr1..xr3, counted in i),
// closes it, then file No.2 (infile2: head5..head8, time2, yr1..yr3, counted
// in j); sets nt1, dt1, nt2, dt2.  Every failure ends the run.
void loadWaveformFiles(RunData& d);

// fx1..fx3 from xr1..xr3 and fy1..fy3 from yr1..yr3, copied up to d.nt and
// zero up to d.nf.  Throws std::invalid_argument unless 0 <= nt <= nf <= mwv.
void padComponents(RunData& d);

// Transforms fx1, fx2, fx3, fy1, fy2, fy3 in this order, each with n = d.nf
// and ind = -1, sharing one twiddle table.
void transformAll(RunData& d);

// yx1..yx3 = fy1..fy3 / fx1..fx3 for elements 1..d.nf, and the frequency
// axis dur, dom, nom, eom of d.nf and d.dt.  Throws std::invalid_argument
// unless 0 <= nf <= mwv.
void computeRatios(RunData& d);

}  // namespace aratio
