#include "textio/codecs/ScaledFieldEditing.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "textio/codecs/FieldEditing.h"
#include "textio/codecs/PowersOfTen.h"

namespace aratio {

namespace {

constexpr ExponentLayout e124Layout{.width = e124Width, .digits = 4};

// |x| = significand * 2^exponent, the significand below 2^53; at or above
// 2^52 for every normal double.
struct Binary {
    std::uint64_t significand;
    int exponent;
};

Binary decompose(double magnitude) {
    std::uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0) return {fraction, -1074};
    return {fraction | (std::uint64_t{1} << 52), biased - 1075};
}

char* asterisks(char* out, int w) {
    std::memset(out, '*', static_cast<std::size_t>(w));
    return out + w;
}

// "00" "01" ... "99": the digits of a field go out two at a time.
constexpr std::array<char, 200> makeDigitPairs() {
    std::array<char, 200> pairs{};
    for (int v = 0; v < 100; ++v) {
        pairs[static_cast<std::size_t>(2 * v)] = static_cast<char>('0' + v / 10);
        pairs[static_cast<std::size_t>(2 * v + 1)] = static_cast<char>('0' + v % 10);
    }
    return pairs;
}

constexpr std::array<char, 200> digitPairs = makeDigitPairs();

// The two digits of value (0..99) at out.
void putPair(char* out, unsigned value) { std::memcpy(out, &digitPairs[2 * value], 2); }

}  // namespace

char* putF84(char* out, double x) {
    if (!std::isfinite(x)) return putNonFinite(out, x, f84Width);
    const bool negative = std::signbit(x);
    const double magnitude = std::fabs(x);
    // Wider than the field whatever the rounding: 1000 needs 9 characters
    // with its point and four decimals, -100 with its sign.
    if (magnitude >= (negative ? 100.0 : 1000.0)) return asterisks(out, f84Width);

    // magnitude * 10^4 = significand * 625 * 2^exponent * 2^4.  Below 1000
    // the exponent is at most -43, so the product (below 2^63) has a binary
    // point `shift` >= 39 places up; from 64 places on the value is below
    // 0.31 units.
    const Binary b = decompose(magnitude);
    const std::uint64_t scaled = b.significand * 625;
    const int shift = -(b.exponent + 4);
    std::uint64_t units = 0;
    if (shift < 64) {
        units = scaled >> shift;
        const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        // Less than 2^-50 units below the half-way point the 23-digit
        // rounding may lift the value onto it (half - rest <= window, with
        // rest < half; from rest = half on the difference wraps round).
        const std::uint64_t window = shift > 50 ? std::uint64_t{1} << (shift - 50) : 0;
        if (half - 1 - rest < window) return putFixed(out, x, f84Width, 4);
        // At or above the half-way point the 23-digit rounding keeps the
        // value there (the point has at most 8 significant digits), and the
        // second rounding goes up.
        units += rest >= half ? 1 : 0;
    }

    // Three places for the digits before the point (a 0 at least) and the
    // sign: 1000 does not fit, nor -100.
    if (units >= (negative ? 1000000u : 10000000u)) return asterisks(out, f84Width);
    // "wwww.ffff": up to three digits before the point (one at least), the
    // sign just before the first, blanks before that.
    const auto u = static_cast<unsigned>(units);
    const unsigned whole = u / 10000;
    const unsigned fraction = u % 10000;
    putPair(out + 4, fraction / 100);
    putPair(out + 6, fraction % 100);
    out[3] = '.';
    std::memset(out, ' ', 3);
    int first;  // where the digits before the point begin
    if (whole >= 100) {
        out[0] = static_cast<char>('0' + whole / 100);  // only a positive value has room for three
        putPair(out + 1, whole % 100);
        first = 0;
    } else if (whole >= 10) {
        putPair(out + 1, whole);
        first = 1;
    } else {
        out[2] = static_cast<char>('0' + whole);
        first = 2;
    }
    if (negative) out[first - 1] = '-';
    return out + f84Width;
}

#ifdef __SIZEOF_INT128__

namespace {

__extension__ typedef unsigned __int128 Uint128;

// 5^0 .. 5^32 and 10^0 .. 10^38: every power below 2^127.
constexpr int maxPowerOfFive = 32;
constexpr int maxPowerOfTen = 38;

struct Powers {
    Uint128 five[maxPowerOfFive + 1];
    Uint128 ten[maxPowerOfTen + 1];
};

constexpr Powers makePowers() {
    Powers p{};
    p.five[0] = p.ten[0] = 1;
    for (int i = 1; i <= maxPowerOfFive; ++i) p.five[i] = p.five[i - 1] * 5;
    for (int i = 1; i <= maxPowerOfTen; ++i) p.ten[i] = p.ten[i - 1] * 10;
    return p;
}

constexpr Powers powers = makePowers();

int bitLength(Uint128 v) {
    const auto high = static_cast<std::uint64_t>(v >> 64);
    if (high != 0) return 128 - __builtin_clzll(high);
    const auto low = static_cast<std::uint64_t>(v);
    return low == 0 ? 0 : 64 - __builtin_clzll(low);
}

// magnitude * 10^scale split into its integer part and where the rest lies
// against one half: -1 below, 0 on it, 1 above.  `fits` is false when the
// factors outgrow 128 bits.  Far outside four digits only the side matters
// to the decade search: a value of 2^52 or more may give an integer part of
// merely 2^52, one below 1 may give 0, and neither tells its half.
struct Scaled {
    bool fits;
    Uint128 integer;
    int againstHalf;
};

Scaled scaleByPowerOfTen(Binary b, int scale) {
    if (scale >= 0) {
        if (scale > maxPowerOfFive) return {false, 0, 0};
        // significand * 5^scale * 2^(exponent + scale), the product below
        // 2^128; up to 5^27 one 64-bit multiplication.
        const Uint128 product = scale <= 27 ? static_cast<Uint128>(b.significand) *
                                                  static_cast<std::uint64_t>(powers.five[scale])
                                            : static_cast<Uint128>(b.significand) * powers.five[scale];
        const int shift = -(b.exponent + scale);
        if (shift <= 0) return {true, product, 0};
        if (shift >= 128) return {true, 0, 0};
        const Uint128 rest = product & ((Uint128{1} << shift) - 1);
        const Uint128 half = Uint128{1} << (shift - 1);
        return {true, product >> shift, rest < half ? -1 : rest == half ? 0 : 1};
    }
    const int tens = -scale;
    if (tens > maxPowerOfTen) return {false, 0, 0};
    // significand * 2^exponent / 10^tens as numerator / divisor.
    Uint128 numerator = b.significand;
    Uint128 divisor = powers.ten[tens];
    if (b.exponent >= 0) {
        if (b.exponent > 127 - 53) return {false, 0, 0};
        numerator <<= b.exponent;
    } else {
        if (bitLength(divisor) - b.exponent > 126) return {true, 0, 0};
        divisor <<= -b.exponent;
    }
    Uint128 quotient, rest;
    if ((numerator >> 64) == 0) {
        // The common case divides in 64 bits.
        const auto n = static_cast<std::uint64_t>(numerator);
        const auto d = static_cast<std::uint64_t>(divisor);
        if ((divisor >> 64) != 0) {
            quotient = 0;
            rest = numerator;
        } else {
            quotient = n / d;
            rest = n % d;
        }
    } else {
        quotient = numerator / divisor;
        rest = numerator % divisor;
    }
    const Uint128 twice = rest << 1;  // the divisor stays below 2^127
    return {true, quotient, twice < divisor ? -1 : twice == divisor ? 0 : 1};
}

// Most magnitudes decide their four digits in plain double arithmetic:
// y = magnitude * 10^(4-X), one multiplication or division by an exact power
// of ten, lies within 2^-36 of the exact product (y < 2^17), so wherever y
// stands at least `margin` inside the decade [1000, 10000) and away from
// every half-way point, its integer part and its side of the half are those
// of the exact product.  Anywhere nearer, false: the exact arithmetic below
// decides, ties included.  X is the estimate below, exact or one low.
bool quickFourDigits(double magnitude, int X, unsigned& digits, int& decimalExponent) {
    constexpr double margin = 0x1p-20;
    for (int attempt = 0; attempt < 2; ++attempt, ++X) {
        const int scale = 4 - X;
        if (scale > maxExactPowerOfTen || scale < -maxExactPowerOfTen) return false;
        const double y = scale >= 0 ? magnitude * exactPowersOfTen[scale] : magnitude / exactPowersOfTen[-scale];
        if (y >= 10000 + margin) continue;  // the estimate was a decade low
        if (!(y >= 1000 + margin && y < 10000 - margin)) return false;
        const auto whole = static_cast<unsigned>(y);
        const double rest = y - whole;  // exact
        if (std::fabs(rest - 0.5) < margin) return false;
        unsigned q = whole + (rest > 0.5 ? 1u : 0u);
        int exponent = X;
        if (q == 10000) {
            q = 1000;
            ++exponent;
        }
        digits = q;
        decimalExponent = exponent;
        return true;
    }
    return false;
}

// X with 10^(X-1) <= magnitude < 10^X, or one less, for a normal magnitude.
// log2(magnitude) is exponent + 52 + log2(1 + f), f the fraction bits, and
// log2(1 + f) lies from f to f + 0.09.  With the top 20 bits of f and
// log10(2) a little low (78913 / 2^18) the estimate of floor(log10) is exact
// or, within 0.03 of a decade boundary, one low; the callers settle the
// decade exactly.
int decadeEstimate(const Binary& b) {
    const std::int64_t log2Estimate = (b.exponent + 52) * (std::int64_t{1} << 20) +
                                      static_cast<std::int64_t>((b.significand >> 32) & 0xfffff);
    return static_cast<int>((log2Estimate * 78913) >> 38) + 1;
}

// The four digits of |x| correctly rounded, ties to even, and X with
// 0.dddd * 10^X; false where the factors outgrow 128 bits or for subnormals.
bool fourDigits(double magnitude, unsigned& digits, int& decimalExponent) {
    const Binary b = decompose(magnitude);
    if (b.significand < (std::uint64_t{1} << 52)) return false;
    int X = decadeEstimate(b);
    if (quickFourDigits(magnitude, X, digits, decimalExponent)) return true;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const Scaled s = scaleByPowerOfTen(b, 4 - X);
        if (!s.fits) return false;
        if (s.integer < 1000) {
            --X;
        } else if (s.integer >= 10000) {
            ++X;
        } else {
            // 10^(X-1) <= magnitude < 10^X: round to even.
            unsigned q = static_cast<unsigned>(s.integer);
            if (s.againstHalf > 0 || (s.againstHalf == 0 && (q & 1) != 0)) ++q;
            if (q == 10000) {
                q = 1000;
                ++X;
            }
            digits = q;
            decimalExponent = X;
            return true;
        }
    }
    return false;
}

}  // namespace

namespace {

// "  0.dddd" then E, sign and two digits, or sign and three digits.
char* putE124Digits(char* out, bool negative, unsigned digits, int exponent) {
    std::memcpy(out, negative ? " -0." : "  0.", 4);
    putPair(out + 4, digits / 100);
    putPair(out + 6, digits % 100);
    const unsigned v = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    if (v <= 99) {
        out[8] = 'E';
        out[9] = exponent < 0 ? '-' : '+';
        putPair(out + 10, v);
    } else {
        out[8] = exponent < 0 ? '-' : '+';
        out[9] = static_cast<char>('0' + v / 100);
        putPair(out + 10, v % 100);
    }
    return out + e124Width;
}

}  // namespace

char* putE124(char* out, double x) {
    if (!std::isfinite(x)) return putNonFinite(out, x, e124Width);
    const double magnitude = std::fabs(x);
    unsigned digits = 0;
    int exponent = 0;
    if (magnitude != 0 && !fourDigits(magnitude, digits, exponent)) return putExponent(out, x, e124Layout);
    return putE124Digits(out, std::signbit(x), digits, exponent);
}

// Where the quick path decides, y = approximation * 10^(4-X) stands at least
// 2^-20 inside its decade and away from every half-way point.  A value
// within a relative 2^-40 of the approximation gives a y within
// 10^4 * 2^-40 < 2^-26 of it, on the same side of every one of those
// boundaries, so its correctly rounded four digits and its exponent are the
// same.
char* putE124Near(char* out, double approximation) {
    if (!(approximation >= std::numeric_limits<double>::min() && approximation <= std::numeric_limits<double>::max())) {
        return nullptr;
    }
    unsigned digits = 0;
    int exponent = 0;
    if (!quickFourDigits(approximation, decadeEstimate(decompose(approximation)), digits, exponent)) return nullptr;
    return putE124Digits(out, false, digits, exponent);
}

#else

// Without 128-bit integers every E12.4 field takes the exact conversion.
char* putE124(char* out, double x) { return putExponent(out, x, {.width = e124Width, .digits = 4}); }

char* putE124Near(char*, double) { return nullptr; }

#endif

}  // namespace aratio
