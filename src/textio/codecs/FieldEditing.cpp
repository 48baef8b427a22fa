#include "textio/codecs/FieldEditing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "textio/codecs/DecimalDigits.h"

namespace aratio {

namespace {

// The digit string with the count of its digits that are shown; positions at
// and beyond `limit` read as zeros.
struct ShownDigits {
    DigitString string;
    int limit;
    char at(int i) const { return i < limit ? string.digits[i] : '0'; }
};

// Rounds the first m digits half up on digit m + 1 (0 < m < count).  Returns
// true when the carry ran through all m digits, which then read 1 followed by
// zeros.
bool roundHalfUp(ShownDigits& shown, int m) {
    shown.limit = m;
    if (shown.string.digits[m] < '5') return false;
    int i = m - 1;
    while (i >= 0 && shown.string.digits[i] == '9') shown.string.digits[i--] = '0';
    if (i >= 0) {
        ++shown.string.digits[i];
        return false;
    }
    shown.string.digits[0] = '1';
    return true;
}

char* fill(char* out, int count, char c) {
    if (count > 0) {
        std::memset(out, c, static_cast<std::size_t>(count));
        out += count;
    }
    return out;
}

char* asterisks(char* out, int w) { return fill(out, w, '*'); }

// The exponent field of E editing: an optional letter E, the sign and the
// digits of |V| zero-padded to `digits` places.  None for F editing.
struct ExponentField {
    bool present = false;
    bool letter = false;
    char sign = '+';
    int digits = 0;
    int value = 0;  // |V|
    int length() const { return present ? (letter ? 1 : 0) + 1 + digits : 0; }
};

int digitCount(int value) {
    int digits = 1;
    for (; value >= 10; value /= 10) ++digits;
    return digits;
}

// Lays out blanks, sign, optional leading 0, the nb + nz + na digits around
// the point and the exponent field; asterisks when they do not fit.
char* layOut(char* out, int w, bool negative, const ShownDigits& shown, int nb, int nz, int na,
             const ExponentField& exponent) {
    int blanks = w - (nb + nz + na + 1 + exponent.length()) - (negative ? 1 : 0);
    if (blanks < 0) return asterisks(out, w);
    const bool leadingZero = nb == 0 && blanks > 0;
    if (leadingZero) --blanks;
    out = fill(out, blanks, ' ');
    if (negative) *out++ = '-';
    if (leadingZero) *out++ = '0';
    for (int i = 0; i < nb; ++i) *out++ = shown.at(i);
    *out++ = '.';
    out = fill(out, nz, '0');
    for (int i = 0; i < na; ++i) *out++ = shown.at(nb + i);
    if (exponent.present) {
        if (exponent.letter) *out++ = 'E';
        *out++ = exponent.sign;
        const int significant = digitCount(exponent.value);
        out = fill(out, exponent.digits - significant, '0');
        for (int i = significant - 1, t = exponent.value; i >= 0; --i, t /= 10)
            out[i] = static_cast<char>('0' + t % 10);
        out += significant;
    }
    return out;
}

}  // namespace

char* putNonFinite(char* out, double x, int w) {
    if (w <= 2) return asterisks(out, w);
    const bool nan = std::isnan(x);
    const bool negative = !nan && x < 0;
    if (w == 3) {
        if (negative) return asterisks(out, 3);
        std::memcpy(out, nan ? "NaN" : "Inf", 3);
        return out + 3;
    }
    const char* text = nan ? "NaN" : w >= 9 ? (negative ? "-Infinity" : "+Infinity") : (negative ? "-Inf" : "+Inf");
    const int length = static_cast<int>(std::strlen(text));
    out = fill(out, w - length, ' ');
    std::memcpy(out, text, static_cast<std::size_t>(length));
    return out + length;
}

char* putFixed(char* out, double x, int w, int d) {
    if (!std::isfinite(x)) return putNonFinite(out, x, w);
    const bool negative = std::signbit(x);
    ShownDigits shown{decimalDigits(std::fabs(x), DigitString::maxDigits), DigitString::maxDigits};
    const int exponent = shown.string.exponent;

    // nb digits before the point; after it nz zeros, then na digits.
    int nb = exponent;
    int nz = 0;
    int na = d;
    if (nb < 0) {
        nz = std::min(-exponent, d);
        na = d - nz;
        nb = 0;
    }

    const int m = nb + na;
    if (m == 0) {
        // The value lies below the last shown place.  Only a first digit of 5
        // or more exactly one place below it rounds up to one unit there.
        shown.limit = 0;
        if (-exponent == d && shown.string.digits[0] >= '5') {
            shown.string.digits[0] = '1';
            shown.limit = 1;
            if (d > 0) {
                nz = d - 1;
                na = 1;
            } else {
                nb = 1;  // F w.0 of a value from 0.5 to 1: "1."
            }
        }
    } else if (m < DigitString::maxDigits) {
        if (roundHalfUp(shown, m)) {
            if (nz > 0) {
                --nz;
                ++na;
            } else {
                ++nb;
            }
        }
    }
    return layOut(out, w, negative, shown, nb, nz, na, ExponentField{});
}

char* putExponent(char* out, double x, const ExponentLayout& layout) {
    const int w = layout.width;
    const int d = layout.digits;
    const int e = layout.exponentDigits;
    const int k = layout.scale;
    if (!std::isfinite(x)) return putNonFinite(out, x, w);
    const bool negative = std::signbit(x);
    const double magnitude = std::fabs(x);
    const int n = k == 0 ? std::clamp(d, 1, DigitString::maxDigits) : DigitString::maxDigits;
    ShownDigits shown{decimalDigits(magnitude, n), n};

    const int nb = k;
    const int na = d;
    int v = magnitude == 0 ? 0 : shown.string.exponent - k;
    if (nb + na < n && roundHalfUp(shown, nb + na)) ++v;

    ExponentField exponent;
    exponent.present = true;
    exponent.sign = v < 0 ? '-' : '+';
    exponent.value = v < 0 ? -v : v;
    if (e == 0) {
        // Two digits after the letter E, or three digits in place of it.
        if (exponent.value > 999) return asterisks(out, w);
        exponent.letter = exponent.value <= 99;
        exponent.digits = exponent.letter ? 2 : 3;
    } else {
        if (digitCount(exponent.value) > e) return asterisks(out, w);
        exponent.letter = true;
        exponent.digits = e;
    }
    return layOut(out, w, negative, shown, nb, 0, na, exponent);
}

std::string editFixed(double x, int w, int d) {
    std::string field(static_cast<std::size_t>(std::max(w, 0)), ' ');
    putFixed(field.data(), x, w, d);
    return field;
}

std::string editExponent(double x, const ExponentLayout& layout) {
    std::string field(static_cast<std::size_t>(std::max(layout.width, 0)), ' ');
    putExponent(field.data(), x, layout);
    return field;
}

std::string editNonFinite(double x, int w) {
    std::string field(static_cast<std::size_t>(std::max(w, 0)), ' ');
    putNonFinite(field.data(), x, w);
    return field;
}

}  // namespace aratio
