#pragma once
// The ratio spectra of file No.2 over file No.1 and the frequency axis of the
// ratio table.

#include <cmath>
#include <cstdint>
#include <span>

#include "common/Complex.h"
#include "spectral/VectorPath.h"

namespace aratio {

// Two pi typed to ten significant digits.  The reported angular step, the
// highest frequency and every row frequency are computed with this value, not
// with two pi at full precision.
inline constexpr double twoPai = 6.283185307;

// numerator / denominator by scaled division: the larger of the denominator's
// two parts (the real part on ties or NaNs) is divided out first.  No operand
// is treated specially: a zero denominator gives NaN in both parts.
Complex complexDivide(Complex numerator, Complex denominator);

// yx[k] = fy[k] / fx[k] for every k, by complexDivide.  The three spans are
// the spectra of one component over the same transform length, so they must
// have the same size; throws std::invalid_argument otherwise, rather than
// divide a spectrum by part of another.  No alignment is assumed, so windows
// of longer buffers serve as they are; nothing outside yx is written.
void divideSpectra(std::span<const Complex> fy, std::span<const Complex> fx, std::span<Complex> yx);

// As above on the given path, with the same results bit for bit (throws
// std::invalid_argument if the path is not available).
void divideSpectra(std::span<const Complex> fy, std::span<const Complex> fx, std::span<Complex> yx, VectorPath path);

// The frequency axis of a transform of nf points at the sample interval dt.
struct FrequencyAxis {
    double dur;        // duration of the transformed record, nf * dt
    double dom;        // angular frequency step, twoPai / dur
    std::int32_t nom;  // number of table rows, nf / 2 + 1
    double eom;        // one step above the last row's angular frequency, nom * dom
};

// For example nf = 1024, dt = 0.01 gives dur = 10.24, nom = 513 and a last
// row at 50 Hz.  A zero interval gives dom = eom = +infinity, a negative one
// a negative axis; neither is refused.
FrequencyAxis frequencyAxis(std::int32_t nf, double dt);

// Highest frequency reported, eom / twoPai.
double highestFrequency(double eom);

// Frequency of table row i: ((i-1) * dom) / twoPai, the product first.
double rowFrequency(std::int32_t i, double dom);

// Modulus of z as the square root of the sum of the squares of its parts,
// as the platform's math library computes it.
double modulus(Complex z);

// The modulus in plain double arithmetic, sqrt(re*re + im*im), where that is
// safe: both parts finite and the larger magnitude from 2^-500 to 2^500, so
// that no square overflows and the larger square is a normal number (the
// smaller may underflow, by less than 2^-70 of the sum).  The two products
// and the sum are each off by at most half a unit in the last place, and the
// square root halves their relative error and adds its own half unit, so the
// result lies within a relative 2^-51 of the exact modulus.  False, with
// nothing stored, elsewhere (infinities, NaNs, zero, extreme magnitudes).
inline bool approximateModulus(Complex z, double& approximation) {
    const double a = std::fabs(z.re);
    const double b = std::fabs(z.im);
    const double larger = a < b ? b : a;
    if (!(larger >= 0x1p-500 && larger <= 0x1p500) || !(a <= larger && b <= larger)) return false;
    approximation = std::sqrt(z.re * z.re + z.im * z.im);
    return true;
}

}  // namespace aratio
