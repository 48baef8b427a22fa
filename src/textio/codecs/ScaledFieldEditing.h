#pragma once
// The ratio table's two fields, F8.4 and E12.4, edited with scaled integer
// arithmetic.  They give exactly the characters of
//   putFixed(out, x, 8, 4)                          (putF84)
//   putExponent(out, x, {.width = 12, .digits = 4}) (putE124)
// without the 23-digit decimal conversion that those take for every value.
//
// |x| is a 53-bit integer times a power of two, so |x| * 10^4 (F8.4) and
// |x| * 10^(4 - X) (E12.4, 10^(X-1) <= |x| < 10^X) are exact binary
// fractions in 128-bit integers: the integer part holds the shown digits, the
// bits below it tell exactly where |x| lies against the half-way point.
//
// E12.4 shows four digits of one correct rounding, ties to even, so the exact
// fraction decides every value.  F8.4 shows the 23-digit rounding rounded a
// second time, half up; that differs from rounding |x| itself only when |x|
// lies less than 1/2 10^(X-23) below a half-way point, which the first
// rounding lifts onto it.  The rare values that close below a half-way point
// (within 2^-50 of a unit, a far wider margin than needed) are handed to
// putFixed.  E12.4 hands over the magnitudes outside about 1e-29 to 1e38,
// where the factors outgrow 128 bits, and the subnormals.
//
//   putF84(out, 0.15625)    -> "  0.1563"   (exactly half-way: half up)
//   putF84(out, -0.0)       -> " -0.0000"
//   putF84(out, 999.99995)  -> "********"
//   putE124(out, 0.15625)   -> "  0.1562E+00"   (exactly half-way: to even)
//   putE124(out, 0.99996)   -> "  0.1000E+01"
//   putE124(out, 1e-100)    -> "  0.1000E-99"   (by putExponent)
//
// Both write exactly their width (8 and 12 characters) and return the end.

namespace aratio {

inline constexpr int f84Width = 8;
inline constexpr int e124Width = 12;

char* putF84(char* out, double x);
char* putE124(char* out, double x);

// The E12.4 field of a positive value known only to lie within a relative
// 2^-40 of `approximation`: written, and its end returned, where every value
// that near gives the same field; nullptr, with nothing written, where the
// approximation lies too near a rounding boundary (or is not a positive
// normal number), and the value itself must be edited.
char* putE124Near(char* out, double approximation);

}  // namespace aratio
