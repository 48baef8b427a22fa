#pragma once
// The ratio spectra of file No.2 over file No.1 and the frequency axis of the
// ratio table.

#include <cstdint>

#include "run/RunData.h"

namespace aratio {

// Two pi typed to ten significant digits.  The reported angular step, the
// highest frequency and every row frequency are computed with this value, not
// with two pi at full precision.
inline constexpr double twoPai = 6.283185307;

// numerator / denominator by scaled division: the larger of the denominator's
// two parts (the real part on ties or NaNs) is divided out first.  No operand
// is treated specially: a zero denominator gives NaN in both parts.
Complex complexDivide(Complex numerator, Complex denominator);

// dur = nf * dt; yx1..yx3 = fy1..fy3 / fx1..fx3 for elements 1..nf;
// dom = twoPai / dur; nom = nf / 2 + 1; eom = nom * dom.
// Requires 0 <= d.nf <= mwv; throws std::invalid_argument otherwise.
void computeRatios(RunData& d);

// Highest frequency reported, eom / twoPai.
double highestFrequency(double eom);

// Frequency of table row i: ((i-1) * dom) / twoPai, the product first.
double rowFrequency(std::int32_t i, double dom);

// Modulus of z as the square root of the sum of the squares of its parts.
double modulus(Complex z);

}  // namespace aratio
