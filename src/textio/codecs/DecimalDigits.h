#pragma once
// The leading decimal digits of a double, correctly rounded.
//
// decimalDigits(a, n) gives the n most significant digits of the exact binary
// value of a (a >= 0, finite), rounded to nearest with ties going to the even
// digit, and the exponent X such that a ~= 0.d1 d2 ... dn x 10^X with d1 != 0.
// When the rounding carries out of the first digit the digits become 1
// followed by zeros and X grows by one.  Zero gives n zeros and X = 0.
//
//   decimalDigits(0.15625, 4)  -> "1562", X = 0    (a tie: to the even digit)
//   decimalDigits(12345, 4)    -> "1234", X = 5    (a tie: to the even digit)
//   decimalDigits(0.99996, 4)  -> "1000", X = 1    (carry out of the first digit)
//   decimalDigits(0.1, 23)     -> "10000000000000000555112", X = 0
//   decimalDigits(0.0, 3)      -> "000",  X = 0

namespace aratio {

struct DigitString {
    static constexpr int maxDigits = 23;
    char digits[maxDigits];  // ASCII '0'..'9'; only the first `count` are meaningful
    int count;
    int exponent;
};

// n must lie in 1..23; the magnitude must be finite and not negative (a
// negative zero counts as zero).
DigitString decimalDigits(double magnitude, int n);

}  // namespace aratio
