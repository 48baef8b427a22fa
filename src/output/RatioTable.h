#pragma once
// The ratio table "ARatio.csv": a header record and one record per frequency
// from 0 Hz up to the Nyquist frequency, each
//   "  0.0000,  0.1000E+01,  0.2000E+01,  0.3000E+01,"   (48 characters)
// followed by CR LF.

#include <cstdint>

#include "common/Series.h"

namespace aratio {

inline constexpr int tableConnection = 10;

// Writes the whole table: rows 1 to nom, row i at the frequency
// rowFrequency(i, dom) with the moduli of yx1(i), yx2(i) and yx3(i).  Any
// failure, a write the system refuses included, ends the run with an error
// report, so a run that ends with status 0 always leaves a complete table.
void writeRatioTable(std::int32_t nom, double dom, const ComplexSeries& yx1, const ComplexSeries& yx2,
                     const ComplexSeries& yx3);

}  // namespace aratio
