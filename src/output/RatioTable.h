#pragma once
// The ratio table "ARatio.csv": a header record and one record per frequency
// from 0 Hz up to the Nyquist frequency, each
//   "  0.0000,  0.1000E+01,  0.2000E+01,  0.3000E+01,"   (48 characters)
// followed by CR LF.

#include "run/RunData.h"

namespace aratio {

inline constexpr int tableUnit = 10;

// Writes the whole table for rows 1 to d.nom.  Any failure, a write the
// system refuses included, ends the run with an error report, so a run that
// ends with status 0 always leaves a complete table.
void writeRatioTable(const RunData& d);

}  // namespace aratio
