#pragma once
// The ratio table "ARatio.csv": a header record and one record per frequency
// from 0 Hz up to the Nyquist frequency, each
//   "  0.0000,  0.1000E+01,  0.2000E+01,  0.3000E+01,"   (48 characters)
// followed by CR LF.

#include <cstddef>
#include <cstdint>

#include "common/Complex.h"
#include "common/Series.h"
#include "textio/runtime/ConnectionTable.h"

namespace aratio {

inline constexpr int tableConnection = 10;
inline constexpr std::size_t tableRowLength = 48;

// Lays out one data record (without its CR LF) in record[0..47]: the format
// "(f8.4,6(',',e12.4))" run over the frequency and the three moduli, that is
// the F8.4 field, a comma and an E12.4 field for each modulus, and the comma
// of the group's fourth repetition, written before its E item stops for want
// of a value.
void putTableRow(char* record, double frequency, double m1, double m2, double m3);

// The same record for the ratios z1, z2 and z3: exactly
// putTableRow(record, frequency, modulus(z1), modulus(z2), modulus(z3)).
void putRatioRow(char* record, double frequency, Complex z1, Complex z2, Complex z3);

// Writes the whole table, opened among `connections`: rows 1 to nom, row i at the frequency
// rowFrequency(i, dom) with the moduli of yx1(i), yx2(i) and yx3(i).  Any
// failure, a write the system refuses included, ends the run with an error
// report, so a run that ends with status 0 always leaves a complete table.
void writeRatioTable(ConnectionTable& connections, std::int32_t nom, double dom, const ComplexSeries& yx1, const ComplexSeries& yx2,
                     const ComplexSeries& yx3);

}  // namespace aratio
