// The scaled-integer F8.4 and E12.4 fields against the exact editing of
// putFixed and putExponent: byte for byte, on random doubles of every
// magnitude and on values built to sit on or next to the half-way points of
// both roundings, the decade boundaries, zeros, subnormals, NaN, the
// infinities and the values too wide for F8.4.

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "textio/codecs/FieldEditing.h"
#include "textio/codecs/ScaledFieldEditing.h"

namespace aratio {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr ExponentLayout e124Layout{.width = 12, .digits = 4};

std::string hex(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (%a)", x, x);
    return text;
}

// The fast field, checked for writing exactly its width.
template <typename Put>
std::string written(Put put, double x, int width) {
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    const char* end = put(buffer, x);
    EXPECT_EQ(end, buffer + width) << hex(x);
    for (std::size_t i = static_cast<std::size_t>(width); i < sizeof buffer; ++i) {
        EXPECT_EQ(buffer[i], '#') << "written past the field: " << hex(x);
    }
    return std::string(buffer, static_cast<std::size_t>(width));
}

std::string fastF84(double x) { return written(putF84, x, 8); }
std::string fastE124(double x) { return written(putE124, x, 12); }

// Both fields of x and of -x, each with its neighbours one ulp away, against
// the exact editing; counts the differing fields and reports the first few.
void compareAround(double x, int& failures) {
    for (double base : {x, -x}) {
        for (double v : {std::nextafter(base, -inf), base, std::nextafter(base, inf)}) {
            const std::string f = fastF84(v), fe = editFixed(v, 8, 4);
            const std::string e = fastE124(v), ee = editExponent(v, e124Layout);
            if (f != fe && failures++ < 20) ADD_FAILURE() << hex(v) << ": F8.4 '" << f << "', exact '" << fe << "'";
            if (e != ee && failures++ < 20) ADD_FAILURE() << hex(v) << ": E12.4 '" << e << "', exact '" << ee << "'";
        }
    }
}

// The same around the double nearest to a decimal text; texts beyond the
// double range are passed over.
void compareAround(const std::string& text, int& failures) {
    double x = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), x);
    if (result.ec == std::errc()) compareAround(x, failures);
}

// The worked examples of the header.
TEST(ScaledFieldEditingTest, WorkedExamples) {
    EXPECT_EQ(fastF84(0.15625), "  0.1563");
    EXPECT_EQ(fastF84(-0.0), " -0.0000");
    EXPECT_EQ(fastF84(999.99995), "********");
    EXPECT_EQ(fastE124(0.15625), "  0.1562E+00");
    EXPECT_EQ(fastE124(0.99996), "  0.1000E+01");
    EXPECT_EQ(fastE124(1e-100), "  0.1000E-99");
}

// The values the editing rules single out.
TEST(ScaledFieldEditingTest, ZerosSubnormalsNonFiniteAndTooWideAsTheExactEditing) {
    const double smallestSubnormal = std::numeric_limits<double>::denorm_min();
    const double values[] = {
        0.0, smallestSubnormal, 2 * smallestSubnormal, DBL_MIN - smallestSubnormal, DBL_MIN, 1e-310,
        DBL_MAX, 1e300, 1e38, 1.7e38, 1e-29, 1e-30,
        // F8.4 below the last place, one place below it and half-way there.
        0.00001, 0.00004, 0.00005, 0.00006, 0.000049999, 0.0000049,
        // F8.4 carries into a new digit and across the width: 999.99995 lies
        // slightly above and overflows, -99.99996 overflows with its sign.
        0.99996, 9.99995, 99.99995, 999.99995, 999.9999, 999.99994, 1000.0, 1023.99, 1024.0, 99.99996, 100.0,
        123.45678, 12.3456, 123.4567,
        // E12.4 ties to even and a carry out of the first digit.
        0.15625, 12345, 12355, 0.99996, 9999.5, 99995, 0.5, 1.0, 2.5};
    int failures = 0;
    for (double x : values) compareAround(x, failures);
    EXPECT_EQ(failures, 0);

    for (double x : {nan, -nan, inf, -inf}) {
        EXPECT_EQ(fastF84(x), editFixed(x, 8, 4)) << x;
        EXPECT_EQ(fastE124(x), editExponent(x, e124Layout)) << x;
    }
    EXPECT_EQ(fastF84(nan), "     NaN");
    EXPECT_EQ(fastF84(-inf), "    -Inf");
    EXPECT_EQ(fastE124(inf), "   +Infinity");
    EXPECT_EQ(fastF84(-123.4567), "********");
    EXPECT_EQ(fastE124(-0.0), " -0.0000E+00");
}

// Random bit patterns: exponents spread evenly over the whole range, then
// exponents moved into the range that F8.4 shows and that E12.4 computes in
// 128 bits, and subnormals.
TEST(ScaledFieldEditingTest, RandomDoublesOfEveryMagnitudeAsTheExactEditing) {
    std::mt19937_64 rng(0x7ab1e);
    std::uniform_int_distribution<int> shownExponent(1023 - 60, 1023 + 12);
    std::uniform_int_distribution<int> wideExponent(1023 - 110, 1023 + 140);
    int failures = 0;
    for (int n = 0; n < 60000; ++n) {
        std::uint64_t bits = rng();
        const std::uint64_t exponentMask = std::uint64_t{0x7ff} << 52;
        switch (n % 4) {
            case 1:
                bits = (bits & ~exponentMask) | (static_cast<std::uint64_t>(shownExponent(rng)) << 52);
                break;
            case 2:
                bits = (bits & ~exponentMask) | (static_cast<std::uint64_t>(wideExponent(rng)) << 52);
                break;
            case 3:
                if (n % 32 == 3) bits &= ~exponentMask;
                break;
            default:
                break;
        }
        double x;
        std::memcpy(&x, &bits, sizeof x);
        // Non-finite patterns as well: every NaN payload takes the NaN field.
        const std::string f = fastF84(x), fe = editFixed(x, 8, 4);
        const std::string e = fastE124(x), ee = editExponent(x, e124Layout);
        if (f != fe && failures++ < 20) ADD_FAILURE() << hex(x) << ": F8.4 '" << f << "', exact '" << fe << "'";
        if (e != ee && failures++ < 20) ADD_FAILURE() << hex(x) << ": E12.4 '" << e << "', exact '" << ee << "'";
    }
    EXPECT_EQ(failures, 0);
}

// F8.4 half-way points (k + 1/2) 10^-4: the doubles nearest to them and one
// ulp to either side.  Those exactly on the point (the odd multiples of 1/32)
// round up, which one correct rounding to even would not always do; those
// just below lie where the 23-digit rounding could lift them onto the
// point.  Every point below 1 is taken, which includes each double that lies
// within 2^-50 units below its point, and a random sample of the rest up to
// 1000.
TEST(ScaledFieldEditingTest, FixedFieldHalfWayPointsAsTheExactEditing) {
    int failures = 0;
    auto point = [&](std::int64_t k) {
        char text[32];
        std::snprintf(text, sizeof text, "%lld.%04lld5", static_cast<long long>(k / 10000),
                      static_cast<long long>(k % 10000));
        compareAround(std::string(text), failures);
    };
    for (std::int64_t k = 0; k < 10000; ++k) point(k);
    std::mt19937_64 rng(32);
    std::uniform_int_distribution<std::int64_t> anyPoint(0, 9999999);
    for (int n = 0; n < 20000; ++n) point(anyPoint(rng));
    for (std::int64_t j = 1; j < 32000; j += 2) compareAround(j / 32.0, failures);
    EXPECT_EQ(failures, 0);
}

// E12.4 half-way points d.ddd5 x 10^p: those that are doubles, (10q + 5)
// 10^p with the power of five absorbed, must go to the even digit; the
// nearest doubles to the others and the neighbours of both must land on the
// right side.  Also the decade boundaries, where the digits carry into a new
// exponent.
TEST(ScaledFieldEditingTest, ExponentFieldHalfWayPointsAndDecadesAsTheExactEditing) {
    int failures = 0;
    int exactTies = 0;
    for (int p = -7; p <= 15; ++p) {
        for (std::uint64_t q = 1000; q <= 9999; ++q) {
            const std::uint64_t n = 10 * q + 5;
            std::uint64_t fives = 1;
            for (int i = 0; i < std::abs(p); ++i) fives *= 5;
            if (p >= 0) {
                if (n > (std::uint64_t{1} << 53) / fives) continue;
                compareAround(std::ldexp(static_cast<double>(n * fives), p), failures);
            } else {
                if (n % fives != 0) continue;
                compareAround(std::ldexp(static_cast<double>(n / fives), p), failures);
            }
            ++exactTies;
        }
    }
    EXPECT_GT(exactTies, 9000 * 5);

    std::mt19937_64 rng(124);
    std::uniform_int_distribution<int> digits(1000, 9999), power(-40, 45);
    for (int n = 0; n < 20000; ++n) {
        compareAround(std::to_string(digits(rng)) + "5e" + std::to_string(power(rng)), failures);
    }
    for (int p = -323; p <= 308; ++p) {
        compareAround("1e" + std::to_string(p), failures);
        compareAround("99995e" + std::to_string(p - 5), failures);
        compareAround("99994999999999999e" + std::to_string(p - 17), failures);
    }
    EXPECT_EQ(failures, 0);
}

// putE124Near settles a field only where every value within a relative
// 2^-40 of the approximation has that field, checked here at the ends of that
// range and next to the approximation; it must refuse the half-way points
// and decade boundaries themselves, and the values that are not positive
// normal numbers, writing nothing; and it must settle nearly all other values
// of the magnitudes that ratios of spectra have (it decides only where one
// exact power of ten scales the value into its four digits, from about
// 10^-18 to 10^26).
TEST(ScaledFieldEditingTest, NearFieldIsTheFieldOfEveryValueCloseEnough) {
    int failures = 0;
    int settled = 0;
    auto check = [&](double a) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        const char* end = putE124Near(buffer, a);
        if (end == nullptr) {
            if (std::string(buffer, sizeof buffer) != std::string(sizeof buffer, '#') && failures++ < 20) {
                ADD_FAILURE() << hex(a) << ": refused but wrote";
            }
            return false;
        }
        ++settled;
        EXPECT_EQ(end, buffer + 12) << hex(a);
        const std::string field(buffer, 12);
        for (double v : {a, a * (1 - 0x1p-40), a * (1 + 0x1p-40), std::nextafter(a, 0.0), std::nextafter(a, inf)}) {
            const std::string exact = editExponent(v, e124Layout);
            if (field != exact && failures++ < 20) {
                ADD_FAILURE() << hex(a) << " gave '" << field << "', " << hex(v) << " is '" << exact << "'";
            }
        }
        return true;
    };

    for (double a : {0.0, -0.0, -1.0, -0.15625, 0x1p-1074, 0x1p-1023, nan, inf, -inf}) {
        EXPECT_FALSE(check(a)) << hex(a);
    }
    // Exact half-way points of the four digits, and the decade boundaries.
    for (double a : {0.15625, 1.0, 10.0, 1e-5, 1e22, 9999.5, 0.99995}) {
        EXPECT_FALSE(check(a)) << hex(a);
    }
    std::mt19937_64 rng(4040);
    std::uniform_int_distribution<int> digits(1000, 9999), power(-300, 300);
    std::uniform_real_distribution<double> decade(-300.0, 300.0);
    for (int n = 0; n < 20000; ++n) {
        double tie = 0;
        const std::string text = std::to_string(digits(rng)) + "5e" + std::to_string(power(rng));
        std::from_chars(text.data(), text.data() + text.size(), tie);
        for (double a : {std::nextafter(tie, 0.0), tie, std::nextafter(tie, inf)}) check(a);
        // Approximations a little off the half-way point, up to a few
        // hundred times the tolerance, on both sides.
        for (double k : {1.0, 4.0, 16.0, 64.0, 256.0}) {
            check(tie * (1 - k * 0x1p-44));
            check(tie * (1 + k * 0x1p-44));
        }
    }
    const int nearTies = settled;
    for (int p = -307; p <= 308; ++p) {
        check(std::pow(10.0, p));
        check(std::nextafter(std::pow(10.0, p), 0.0));
    }
    EXPECT_EQ(settled, nearTies) << "a decade boundary was settled";
    for (int n = 0; n < 20000; ++n) check(std::pow(10.0, decade(rng)));
    settled = 0;
    std::uniform_real_distribution<double> ratioDecade(-15.0, 20.0);
    for (int n = 0; n < 100000; ++n) check(std::pow(10.0, ratioDecade(rng)));
    EXPECT_GT(settled, 99000);
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace aratio
