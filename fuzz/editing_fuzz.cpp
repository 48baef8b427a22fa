// Arbitrary bytes as doubles (8 bytes each, every bit pattern; a shorter tail
// is ignored) through F8.4, E12.4 and the 25-column free-form real field.
//
// Properties checked for every value:
//   - the exact width, and the same characters from the allocating and the
//     writing-in-place forms, with nothing written past the field;
//   - NaN and the infinities take their fixed fields;
//   - a finite value takes the layout of its field, with a minus sign
//     exactly when its sign bit is set, and the free form picks the fixed
//     form exactly for zero and 0.1 <= |x| < 1e17;
//   - the value shown lies within the bound of the digit rules.  With
//     10^(X-1) <= |x| < 10^X and p the place of the last digit shown:
//         |shown - x| <= 1/2 10^p + 1/2 10^(X-23)
//     for F8.4 and the free form, whose digits are first rounded correctly to
//     23 significant digits and then half up to those shown; the second term
//     allows for the first rounding lifting a value onto a half-way point.
//     E12.4 takes its 4 digits from one correct rounding: no second term,
//     and an exact tie must leave an even last digit.  In the fields rounded
//     half up, an exact tie must round away from zero.
//     The check is exact (support/ExactDecimal.h), since reading the field
//     back with strtod would round once more;
//   - F8.4 shows asterisks only for values too wide for it;
//   - the scaled-integer editing of F8.4 and E12.4 gives the same fields;
//   - where the E12.4 field of a value known only to a relative 2^-40 is
//     settled from an approximation, it is the exact field of the
//     approximation and of the values at both ends of that range.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "support/ExactDecimal.h"
#include "textio/codecs/FieldEditing.h"
#include "textio/statements/FreeFormWriter.h"
#include "textio/codecs/ScaledFieldEditing.h"

namespace {

using namespace aratio;

using exact::BoundCheck;
using exact::Decimal;
using exact::normalised;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Walks a field from the left.
struct Cursor {
    std::string_view field;
    std::size_t at = 0;

    std::size_t skip(char c) {
        const std::size_t start = at;
        while (at < field.size() && field[at] == c) ++at;
        return at - start;
    }
    bool take(char c) {
        if (at < field.size() && field[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    std::string digits() {
        const std::size_t start = at;
        while (at < field.size() && isDigit(field[at])) ++at;
        return std::string(field.substr(start, at - start));
    }
    bool atEnd() const { return at == field.size(); }

    // The fixed-point layout: leading blanks, an optional minus, the digits
    // before the point, the point and the digits after it.
    struct FixedNumber {
        std::size_t blanks;
        bool minus;
        std::string whole;
        bool point;
        std::string fraction;
    };
    FixedNumber fixedNumber() {
        FixedNumber n{};
        n.blanks = skip(' ');
        n.minus = take('-');
        n.whole = digits();
        n.point = take('.');
        n.fraction = digits();
        return n;
    }
};

std::string show(const std::string& field) { return "'" + field + "'"; }

// The field from both forms, checked for width and for writing in place
// exactly w characters.
template <typename Edit, typename Put>
std::string bothForms(double x, std::size_t width, Edit edit, Put put) {
    const std::string field = edit();
    FUZZ_CHECK(field.size() == width, "%a gives %s of %zu characters, not %zu", x, show(field).c_str(), field.size(),
               width);
    char buffer[64];
    std::memset(buffer, '\x7f', sizeof buffer);
    char* end = put(buffer);
    FUZZ_CHECK(end == buffer + width, "%a: the in-place form wrote %td characters", x, end - buffer);
    for (std::size_t i = width; i < sizeof buffer; ++i) FUZZ_CHECK(buffer[i] == '\x7f', "%a: written past the field", x);
    FUZZ_CHECK(std::string_view(buffer, width) == field, "%a: in place '%.*s', allocated %s", x,
               static_cast<int>(width), buffer, show(field).c_str());
    return field;
}

// The scaled-integer editing of the table's fields gives the same characters
// as the exact editing, and no more.
void sameAsScaled(double x, const std::string& field, char* (*put)(char*, double)) {
    char buffer[32];
    std::memset(buffer, '\x7f', sizeof buffer);
    const char* end = put(buffer, x);
    FUZZ_CHECK(end == buffer + field.size() && std::string_view(buffer, field.size()) == field,
               "%a: scaled editing '%.*s', exact %s", x, static_cast<int>(field.size()), buffer, show(field).c_str());
    for (std::size_t i = field.size(); i < sizeof buffer; ++i)
        FUZZ_CHECK(buffer[i] == '\x7f', "%a: scaled editing wrote past the field", x);
}

// A finite value with its exact magnitude a and X, 10^(X-1) <= a < 10^X.
struct Value {
    double x;
    Decimal a;
    int X;
};

// The bound check of a finite nonzero value shown with its last digit at
// 10^p; `secondRounding` for the fields rounded a second time, half up.
void checkShown(const Value& v, const std::string& field, const Decimal& shown, int p, bool secondRounding) {
    const double x = v.x;
    const BoundCheck b = exact::checkBound(shown, v.a, p, secondRounding ? std::optional<int>(v.X - 23) : std::nullopt);
    FUZZ_CHECK(b.againstBound <= 0, "%.17g (%a) shows %s, beyond the bound (p = %d, X = %d)", x, x,
               show(field).c_str(), p, v.X);
    if (b.againstLastPlace != 0) return;
    // An exact tie at the last shown place.
    if (secondRounding) {
        FUZZ_CHECK(b.shownAbove, "%.17g (%a) shows %s: a tie not rounded half up", x, x, show(field).c_str());
    } else {
        // shown has lost its trailing zeros: a digit above 10^p means a 0 there.
        const bool even = shown.exponent > p || (shown.digits.back() - '0') % 2 == 0;
        FUZZ_CHECK(even, "%.17g (%a) shows %s: a tie not rounded to even", x, x, show(field).c_str());
    }
}

// ---------------------------------------------------------------- F8.4

void checkF84(const Value& v) {
    const double x = v.x;
    const std::string field = bothForms(x, 8, [&] { return editFixed(x, 8, 4); },
                                        [&](char* out) { return putFixed(out, x, 8, 4); });
    sameAsScaled(x, field, putF84);
    if (std::isnan(x)) {
        FUZZ_CHECK(field == "     NaN", "NaN gives %s", show(field).c_str());
        return;
    }
    if (std::isinf(x)) {
        FUZZ_CHECK(field == (x > 0 ? "    +Inf" : "    -Inf"), "%g gives %s", x, show(field).c_str());
        return;
    }
    const Decimal& a = v.a;
    const int X = v.X;
    const bool negative = std::signbit(x);
    if (field == "********") {
        // Too wide: it rounds to 1000 or more (-100 or less), the first
        // rounding's margin included: a >= 999.99995 - 1/2 10^(X-23)
        // (99.99995 when negative).
        if (X <= 3) {
            const Decimal limit = negative ? Decimal{"9999995", -5} : Decimal{"99999995", -5};
            FUZZ_CHECK(exact::atLeastWithinHalf(a, limit, X - 23), "%.17g gives asterisks but fits F8.4", x);
        }
        return;
    }
    Cursor c{field};
    const auto [blanks, minus, whole, point, fraction] = c.fixedNumber();
    FUZZ_CHECK(point && c.atEnd() && fraction.size() == 4 && !whole.empty() && blanks + minus + whole.size() == 3,
               "%.17g gives the F8.4 field %s", x, show(field).c_str());
    FUZZ_CHECK(whole.size() == 1 || whole[0] != '0', "%.17g: leading zero in %s", x, show(field).c_str());
    FUZZ_CHECK(minus == negative, "%.17g: sign of %s", x, show(field).c_str());
    if (x == 0) {
        FUZZ_CHECK(field == (negative ? " -0.0000" : "  0.0000"), "zero gives %s", show(field).c_str());
        return;
    }
    checkShown(v, field, normalised(whole + fraction, -4), -4, true);
}

// ---------------------------------------------------------------- E12.4

// putE124Near settles only positive normal values, and only with the field
// that every value within a relative 2^-40 has.
void nearFieldHolds(double x, const std::string& field) {
    char buffer[32];
    std::memset(buffer, '\x7f', sizeof buffer);
    const char* end = putE124Near(buffer, x);
    if (end == nullptr) {
        FUZZ_CHECK(buffer[0] == '\x7f', "%a: a refused near field wrote", x);
        return;
    }
    FUZZ_CHECK(x > 0 && std::isnormal(x), "%a: near field settled for a value that is not positive and normal", x);
    FUZZ_CHECK(end == buffer + 12 && std::string_view(buffer, 12) == field, "%a: near field '%.12s', exact %s", x,
               buffer, show(field).c_str());
    constexpr ExponentLayout table{.width = 12, .digits = 4};
    for (double v : {x * (1 - 0x1p-40), x * (1 + 0x1p-40)}) {
        FUZZ_CHECK(editExponent(v, table) == field, "%a: near field '%.12s', but %a is %s", x, buffer, v,
                   show(editExponent(v, table)).c_str());
    }
}

void checkE124(const Value& v) {
    const double x = v.x;
    constexpr ExponentLayout table{.width = 12, .digits = 4};
    const std::string field = bothForms(x, 12, [&] { return editExponent(x, table); },
                                        [&](char* out) { return putExponent(out, x, table); });
    sameAsScaled(x, field, putE124);
    nearFieldHolds(x, field);
    if (std::isnan(x)) {
        FUZZ_CHECK(field == "         NaN", "NaN gives %s", show(field).c_str());
        return;
    }
    if (std::isinf(x)) {
        FUZZ_CHECK(field == (x > 0 ? "   +Infinity" : "   -Infinity"), "%g gives %s", x, show(field).c_str());
        return;
    }
    const bool negative = std::signbit(x);
    Cursor c{field};
    const std::size_t blanks = c.skip(' ');
    const bool minus = c.take('-');
    const bool zeroPoint = c.take('0') && c.take('.');
    const std::string digits = c.digits();
    const bool letter = c.take('E');
    const bool exponentMinus = c.take('-');
    const bool exponentSign = exponentMinus || c.take('+');
    const std::string exponentDigits = c.digits();
    FUZZ_CHECK(zeroPoint && digits.size() == 4 && exponentSign && c.atEnd() && blanks + minus == 2 &&
                   exponentDigits.size() == (letter ? 2u : 3u),
               "%.17g gives the E12.4 field %s", x, show(field).c_str());
    FUZZ_CHECK(minus == negative, "%.17g: sign of %s", x, show(field).c_str());
    int V = std::stoi(exponentDigits);
    if (exponentMinus) V = -V;
    FUZZ_CHECK(letter == (std::abs(V) <= 99), "%.17g: exponent form of %s", x, show(field).c_str());
    if (x == 0) {
        FUZZ_CHECK(field == (negative ? " -0.0000E+00" : "  0.0000E+00"), "zero gives %s", show(field).c_str());
        return;
    }
    FUZZ_CHECK(digits[0] != '0', "%.17g: leading zero digit in %s", x, show(field).c_str());
    checkShown(v, field, normalised(digits, V - 4), v.X - 4, false);
}

// ---------------------------------------------------------------- free form

void checkFreeForm(const Value& v) {
    const double x = v.x;
    const int X = v.X;
    const std::string field = bothForms(x, freeFormRealWidth, [&] { return freeFormReal(x); },
                                        [&](char* out) { return putFreeFormReal(out, x); });
    if (std::isnan(x)) {
        FUZZ_CHECK(field == std::string(22, ' ') + "NaN", "NaN gives %s", show(field).c_str());
        return;
    }
    if (std::isinf(x)) {
        FUZZ_CHECK(field == std::string(16, ' ') + (x > 0 ? "+Infinity" : "-Infinity"), "%g gives %s", x,
                   show(field).c_str());
        return;
    }
    const bool negative = std::signbit(x);
    const double magnitude = std::fabs(x);
    if (magnitude == 0 || (magnitude >= 0.1 && magnitude < 1e17)) {
        if (x == 0) {
            FUZZ_CHECK(field == (negative ? " -0.0000000000000000     " : "  0.0000000000000000     "),
                       "zero gives %s", show(field).c_str());
            return;
        }
        // F20.(17 - s) and 5 blanks: 17 significant digits.
        Cursor c{field};
        const auto [blanks, minus, whole, point, fraction] = c.fixedNumber();
        const std::size_t trailing = c.skip(' ');
        const bool below1 = magnitude < 1;
        FUZZ_CHECK(point && c.atEnd() && trailing == 5 && blanks + minus == (below1 ? 1u : 2u) &&
                       (below1 ? whole == "0" && fraction.size() == 17 && fraction[0] != '0'
                               : whole[0] != '0' && whole.size() + fraction.size() == 17 &&
                                     static_cast<int>(whole.size()) == X),
                   "%.17g gives the fixed free-form field %s", x, show(field).c_str());
        FUZZ_CHECK(minus == negative, "%.17g: sign of %s", x, show(field).c_str());
        checkShown(v, field, normalised(whole + fraction, -static_cast<int>(fraction.size())), X - 17, true);
        return;
    }
    // One digit, point, 17 digits, E, sign, 3 digits; a blank or the minus first.
    Cursor c{field};
    const bool minus = c.take('-');
    const bool blank = !minus && c.take(' ');
    const std::string whole = c.digits();
    const bool point = c.take('.');
    const std::string fraction = c.digits();
    const bool letter = c.take('E');
    const bool exponentMinus = c.take('-');
    const bool exponentSign = exponentMinus || c.take('+');
    const std::string exponentDigits = c.digits();
    FUZZ_CHECK((minus || blank) && whole.size() == 1 && whole[0] != '0' && point && fraction.size() == 17 && letter &&
                   exponentSign && exponentDigits.size() == 3 && c.atEnd(),
               "%.17g gives the exponent free-form field %s", x, show(field).c_str());
    FUZZ_CHECK(minus == negative, "%.17g: sign of %s", x, show(field).c_str());
    int V = std::stoi(exponentDigits);
    if (exponentMinus) V = -V;
    checkShown(v, field, normalised(whole + fraction, V - 17), X - 18, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at + sizeof(double) <= size; at += sizeof(double)) {
        Value v{};
        std::memcpy(&v.x, data + at, sizeof v.x);
        if (std::isfinite(v.x)) v.a = exact::exactMagnitude(v.x, v.X);
        checkF84(v);
        checkE124(v);
        checkFreeForm(v);
    }
    return 0;
}
