#pragma once
// Exact decimal values for checking edited fields against the doubles they
// show, shared by the editing property tests and the editing fuzz target.
//
// Reading a field back with strtod would add one more rounding (up to half an
// ulp of the double, some 10^-16 of the value), which swamps the 10^(X-23)
// margin of the 23-digit rounding and cannot tell a correct tie from a wrong
// one.  So both the shown value and the double are turned into exact
// decimals (every double has a finite decimal expansion of at most 767
// significant digits, which std::to_chars gives unrounded) and compared in
// integer arithmetic on decimal digits.
//
//   exactMagnitude(-0.1, X) -> {"1000000000000000055511151231257827021181583404541015625", -55}, X = 0
//   exactMagnitude(12345, X) -> {"12345", 0}, X = 5

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace aratio::exact {

// A non-negative decimal: the integer `digits` (no leading or trailing zeros,
// "0" for zero) times 10^exponent.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

inline Decimal normalised(std::string digits, int exponent) {
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return {"0", 0};
    digits.erase(0, first);
    const std::size_t last = digits.find_last_not_of('0');
    exponent += static_cast<int>(digits.size() - 1 - last);
    digits.erase(last + 1);
    return {std::move(digits), exponent};
}

// The exact value of |x| for finite x, and X with 10^(X-1) <= |x| < 10^X
// (0 for zero).
inline Decimal exactMagnitude(double x, int& decimalExponent) {
    const double a = std::fabs(x);
    decimalExponent = 0;
    if (a == 0) return {"0", 0};
    char text[800];
    const auto converted = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, 766);
    if (converted.ec != std::errc()) std::abort();
    const std::string_view s(text, static_cast<std::size_t>(converted.ptr - text));
    const std::size_t e = s.find('e');
    int power = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), power);
    decimalExponent = power + 1;
    std::string digits;
    digits.reserve(e);
    digits.push_back(s[0]);
    digits.append(s.substr(2, e - 2));
    return normalised(std::move(digits), power - 766);
}

namespace detail {

// Little-endian decimal digits of a value scaled to 10^base, all of one length.
using Digits = std::vector<std::uint8_t>;

inline Digits scaledDigits(const Decimal& d, int base, std::size_t length) {
    Digits out(length, 0);
    const std::size_t shift = static_cast<std::size_t>(d.exponent - base);
    for (std::size_t i = 0; i < d.digits.size(); ++i)
        out[shift + i] = static_cast<std::uint8_t>(d.digits[d.digits.size() - 1 - i] - '0');
    return out;
}

inline Digits powerOfTen(int exponent, int base, std::size_t length) {
    return scaledDigits({"1", exponent}, base, length);
}

inline int compare(const Digits& a, const Digits& b) {
    for (std::size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

inline Digits add(const Digits& a, const Digits& b) {
    Digits sum(a.size(), 0);
    int carry = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int digit = a[i] + b[i] + carry;
        sum[i] = static_cast<std::uint8_t>(digit % 10);
        carry = digit / 10;
    }
    if (carry != 0) std::abort();  // the callers size the buffers for their sums
    return sum;
}

// a - b for a >= b.
inline Digits subtract(const Digits& a, const Digits& b) {
    Digits difference(a.size(), 0);
    int borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int digit = a[i] - b[i] - borrow;
        borrow = digit < 0;
        difference[i] = static_cast<std::uint8_t>(digit + 10 * borrow);
    }
    return difference;
}

// The digits of a at places >= t, and whether any digit below t is nonzero.
// The expansion of a small double runs to 10^-1074, far below the digits a
// field shows; the comparisons need only the places down to one below the
// lowest shown or bounding place, plus this sticky flag.
struct Truncated {
    Decimal value;
    bool sticky;
};

inline Truncated truncated(const Decimal& a, int t) {
    if (a.exponent >= t) return {a, false};
    const std::size_t dropped = static_cast<std::size_t>(t - a.exponent);
    if (dropped >= a.digits.size()) return {{"0", t}, true};
    // Normalised digits end in a nonzero digit, so dropping any is sticky.
    return {normalised(a.digits.substr(0, a.digits.size() - dropped), t), true};
}

inline int top(const Decimal& d) { return d.exponent + static_cast<int>(d.digits.size()); }

}  // namespace detail

// 2 |s - a| against 10^p alone and against 10^p + 10^q (q when given):
// -1 below, 0 exactly on it, 1 beyond it.  A field whose last digit has the
// place value 10^p and whose digits come from one correct rounding lies
// within 1/2 10^p; one rounded first to 23 digits (q = X - 23) and then half
// up at 10^p lies within 1/2 10^p + 1/2 10^q.
struct BoundCheck {
    int againstLastPlace;
    int againstBound;
    bool shownAbove;  // s > a
};

// Exact although a is cut at t = (lowest place of s, 10^p, 10^q) - 1: with
// a = A + delta, 0 <= delta < 10^t, the differences 2 (s - A) - B are even
// multiples of 10^t, so 2 delta < 2 * 10^t can only decide a comparison that
// they leave at zero, and then the sticky flag tells which way.
inline BoundCheck checkBound(const Decimal& s, const Decimal& a, int p, std::optional<int> q) {
    using namespace detail;
    const int t = std::min({s.exponent, p, q.value_or(p)}) - 1;
    const Truncated cut = truncated(a, t);
    const Decimal& A = cut.value;
    const int highest = std::max({top(s), top(A), p + 1, q.value_or(p) + 1});
    const std::size_t length = static_cast<std::size_t>(highest - t) + 2;
    const Digits sv = scaledDigits(s, t, length), av = scaledDigits(A, t, length);
    const bool above = compare(sv, av) > 0;  // s > A, hence s > a
    const Digits diff = above ? subtract(sv, av) : subtract(av, sv);
    const Digits twice = add(diff, diff);
    auto against = [&](const Digits& bound) {
        const int c = compare(twice, bound);
        if (!cut.sticky) return c;
        // s > a: 2 (s - a) = 2 (s - A) - 2 delta; s <= A: 2 (a - s) = 2 (A - s) + 2 delta.
        return above ? (c > 0 ? 1 : -1) : (c < 0 ? -1 : 1);
    };
    const Digits lastPlace = powerOfTen(p, t, length);
    const int againstLastPlace = against(lastPlace);
    const int againstBound = q ? against(add(lastPlace, powerOfTen(*q, t, length))) : againstLastPlace;
    return {againstLastPlace, againstBound, above};
}

// Whether a >= limit - 1/2 10^q, that is 2a + 10^q >= 2 limit: whether a
// rounding to the place 10^q may lift a onto limit or beyond.  Cut below both
// places, a's sticky rest cannot tip the comparison, since the difference of
// the two sides is then an even number of units.
inline bool atLeastWithinHalf(const Decimal& a, const Decimal& limit, int q) {
    using namespace detail;
    const int t = std::min(q, limit.exponent) - 1;
    const Decimal A = truncated(a, t).value;
    const int highest = std::max({top(A), top(limit), q + 1});
    const std::size_t length = static_cast<std::size_t>(highest - t) + 2;
    const Digits av = scaledDigits(A, t, length);
    const Digits lv = scaledDigits(limit, t, length);
    return compare(add(add(av, av), powerOfTen(q, t, length)), add(lv, lv)) >= 0;
}

}  // namespace aratio::exact
