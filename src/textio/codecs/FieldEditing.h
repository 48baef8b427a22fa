#pragma once
// Editing of real values into fixed-width text fields.
//
// Every function produces exactly w characters.  Digits come from the exact
// binary value: a correctly rounded digit string (decimalDigits) of 23 digits
// for F editing and for E editing with a scale factor, of d digits for E
// editing without one; a field that shows fewer digits than the string holds
// is rounded a second time, half up.  A minus sign is written exactly when the
// sign bit is set (negative zero included); positive values carry no sign.  A
// value that does not fit fills the field with asterisks.
//
// F editing, editFixed(x, w, d): w characters, d digits after the point.
//   editFixed(0.0, 8, 4)        -> "  0.0000"
//   editFixed(-0.0, 8, 4)       -> " -0.0000"
//   editFixed(0.00001, 8, 4)    -> "  0.0000"
//   editFixed(-0.00001, 8, 4)   -> " -0.0000"
//   editFixed(0.00006, 8, 4)    -> "  0.0001"
//   editFixed(0.03125, 8, 4)    -> "  0.0313"   (second rounding: half up)
//   editFixed(0.15625, 8, 4)    -> "  0.1563"
//   editFixed(0.99996, 8, 4)    -> "  1.0000"
//   editFixed(123.45678, 8, 4)  -> "123.4568"
//   editFixed(-12.3456, 8, 4)   -> "-12.3456"
//   editFixed(999.99995, 8, 4)  -> "********"   (the double lies just above)
//   editFixed(-123.4567, 8, 4)  -> "********"
//   editFixed(1.0, 20, 16)      -> "  1.0000000000000000"
//
// E editing, editExponent(x, layout): the layout names the width w, the
// digits d after the point, the exponent width e and the scale factor k.
// With k = 0 the form 0.dddd and an exponent V, with k = 1 the form d.dddd
// (d digits after the point in both) and V one less.  e = 0 leaves the
// exponent width unspecified: E, sign and two digits for |V| <= 99, sign and
// three digits (no letter E) for |V| <= 999.  A given e gives E, sign and e
// digits.  With the table's layout {.width = 12, .digits = 4}:
//   editExponent(0.15625, table)    -> "  0.1562E+00"   (ties to even)
//   editExponent(12345, table)      -> "  0.1234E+05"
//   editExponent(0.99996, table)    -> "  0.1000E+01"
//   editExponent(1.234e-100, table) -> "  0.1234E-99"
//   editExponent(1.234e-101, table) -> "  0.1234-100"
//   editExponent(DBL_MAX, table)    -> "  0.1798+309"
//   editExponent(4.9e-324, table)   -> "  0.4941-323"   (smallest subnormal)
//   editExponent(0.0, table)        -> "  0.0000E+00"
//   editExponent(-2.5, table)       -> " -0.2500E+01"
// and with {.width = 25, .digits = 17, .exponentDigits = 3, .scale = 1}:
//   editExponent(1e-5, ...)         -> " 1.00000000000000008E-005"
//
// NaN and infinity, editNonFinite(x, w):
//   w <= 2: w asterisks
//   w = 3:      "NaN", "Inf", "***" (minus infinity)
//   4 <= w <= 8:  blanks then "NaN", "+Inf", "-Inf"
//   w >= 9:       blanks then "NaN", "+Infinity", "-Infinity"
//   editNonFinite(NAN, 8)       -> "     NaN"
//   editNonFinite(-INFINITY, 8) -> "    -Inf"
//   editNonFinite(INFINITY, 12) -> "   +Infinity"
//
// editFixed and editExponent pass a NaN or an infinity on to editNonFinite
// with their width.  The ratio table's F8.4 and E12.4 fields have a faster
// form with the same characters in ScaledFieldEditing.h.  The put* forms write the same w characters to `out`
// without allocating and return out + w; the caller provides the room.
//
// Preconditions: w >= 0, d >= 0, e >= 0, k >= 0; E editing with k = 0 needs
// d >= 1.

#include <string>

namespace aratio {

// The layout of an E field, named once where it is chosen, e.g.
//   ExponentLayout{.width = 12, .digits = 4}
struct ExponentLayout {
    int width;               // w: the whole field
    int digits;              // d: digits after the point
    int exponentDigits = 0;  // e: 0 leaves the exponent width unspecified
    int scale = 0;           // k: digits before the point
};

char* putFixed(char* out, double x, int w, int d);
char* putExponent(char* out, double x, const ExponentLayout& layout);
char* putNonFinite(char* out, double x, int w);

std::string editFixed(double x, int w, int d);
std::string editExponent(double x, const ExponentLayout& layout);
std::string editNonFinite(double x, int w);

}  // namespace aratio
