/*
 * Checks how one numeric field is scanned: where a value ends, what kind it is, which error it
 * carries, and how its text splits into sign, digits and power of ten. Literal texts go through
 * scanNumber and the result is compared with the expected row; repeat counts, mantissas beyond 19
 * digits and huge exponents have tests of their own. repeatCountOf is called directly on bare
 * digit strings. The last test takes scanNumber as the reference for scanPlainNumber, so a mistake
 * common to both scans can show only in the earlier tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "textio/codecs/NumberSyntax.h"

namespace aratio {
namespace {

using K = NumberKind;
using E = NumberError;

// Rows fill the members by position, so a change in their order must be made in the table as well.
struct SyntaxCase {
    // A std::string and not a C string, because a text may hold a NUL: std::string("1\0 ", 3)
    // hands over three bytes, and the scan must stop at offset 1.
    std::string text;
    // True means that a repeat count has just been read, and a second one is then refused: "3*0.5
    // " with false is a count ending at 2, while "2*3 " with true is a BadReal at its asterisk.
    bool afterRepeat;
    K kind;
    E error;
    bool negative;
    // The magnitude is digits times 10^scale. "-0.9876543E-02 " has seven places after the point
    // and the exponent -2, which gives 9876543 and -7 - 2 = -9.
    std::uint64_t digits;
    std::int64_t scale;
    int end;  // offset of NumberScan::end in the text
};

// Uses EXPECT checks only, so a failing row does not keep later rows from running. The trace names
// the text, as all rows share these checks.
void expectScan(const SyntaxCase& c) {
    SCOPED_TRACE("text \"" + c.text + "\"" + (c.afterRepeat ? " after a repeat count" : ""));
    const char* begin = c.text.data();
    // The scan gets an explicit end and must not count on a terminator: "12 " is a complete
    // number, but "12" is Incomplete because more digits could follow.
    const NumberScan s = scanNumber(begin, begin + c.text.size(), c.afterRepeat);
    EXPECT_EQ(static_cast<int>(s.kind), static_cast<int>(c.kind));
    EXPECT_EQ(static_cast<int>(s.error), static_cast<int>(c.error));
    // Compared for failed scans too. A BadReal row expects the offset of the offending byte, an
    // Incomplete row the length of its text.
    EXPECT_EQ(s.end - begin, c.end);
    // Failed scans, Null and repeat counts have no value to compare, so their last columns before
    // the offset are ignored, as in the row for "-.e5 ". Infinity and NaN do come through here:
    // their sign is checked, and digits and scale must be 0.
    if (c.error == E::None && c.kind != K::Null && c.kind != K::RepeatCount) {
        EXPECT_EQ(s.negative, c.negative);
        EXPECT_EQ(s.digits, c.digits);
        EXPECT_EQ(s.scale, c.scale);
        // Limits what the main table can hold: a row that scans without error may have at most 19
        // significant digits, as "1234567890123456789 " just does. Longer mantissas belong in the
        // test for long mantissas.
        EXPECT_FALSE(s.digitsDropped);
    }
}

TEST(NumberSyntaxTest, ValuesAndWhereTheyEnd) {
    // Trailing zeros stay in the digits while leading ones vanish: "007.50" gives 750 and -2, not
    // 75 and -1. A zero keeps its sign and scale, so "-0.000 " is negative with scale -3. An
    // exponent may follow without a letter if it has a sign: "1.5-3/" is 15 with -1 - 3 = -4.
    const std::vector<SyntaxCase> cases = {
        // text                afterRepeat kind        error     neg    digits    scale end
        {"12 ",                false, K::Number,   E::None,  false, 12,       0,    2},
        {"-0.9876543E-02 ",    false, K::Number,   E::None,  true,  9876543,  -9,   14},
        {"0.1234567e+01\n",    false, K::Number,   E::None,  false, 1234567,  -6,   13},
        {"+1.5d2,",            false, K::Number,   E::None,  false, 15,       1,    6},
        {"1.5D2;",             false, K::Number,   E::None,  false, 15,       1,    5},
        {"1.5-3/",             false, K::Number,   E::None,  false, 15,       -4,   5},
        {"2.5+1\r",            false, K::Number,   E::None,  false, 25,       0,    5},
        {"007.50\t",           false, K::Number,   E::None,  false, 750,      -2,   6},
        {".5 ",                false, K::Number,   E::None,  false, 5,        -1,   2},
        {"5. ",                false, K::Number,   E::None,  false, 5,        0,    2},
        {"-.5e+1 ",            false, K::Number,   E::None,  true,  5,        0,    6},
        {"0 ",                 false, K::Number,   E::None,  false, 0,        0,    1},
        {"-0.000 ",            false, K::Number,   E::None,  true,  0,        -3,   6},
        {"1e0000000000000000000005 ", false, K::Number, E::None, false, 1,     5,    24},
        {"1234567890123456789 ", false, K::Number, E::None,  false, 1234567890123456789u, 0, 19},
        {"0.5 ",               true,  K::Number,   E::None,  false, 5,        -1,   3},
        {"-7 ",                true,  K::Number,   E::None,  true,  7,        0,    2},
        // Spelled values, any letter case.
        {"INF ",               false, K::Infinity, E::None,  false, 0,        0,    3},
        {"-Infinity,",         false, K::Infinity, E::None,  true,  0,        0,    9},
        {"iNfInItY\n",         false, K::Infinity, E::None,  false, 0,        0,    8},
        {"NaN ",               false, K::NaN,      E::None,  false, 0,        0,    3},
        {"+nan/",              false, K::NaN,      E::None,  false, 0,        0,    4},
        {"inf ",               true,  K::Infinity, E::None,  false, 0,        0,    3},
        // A separator first: no value, nothing taken.
        {", ",                 false, K::Null,     E::None,  false, 0,        0,    0},
        {"\n",                 false, K::Null,     E::None,  false, 0,        0,    0},
        {"/",                  true,  K::Null,     E::None,  false, 0,        0,    0},
        // Repeat counts end just after their asterisk.
        {"3*0.5 ",             false, K::RepeatCount, E::None, false, 0,      0,    2},
        {"002*1 ",             false, K::RepeatCount, E::None, false, 0,      0,    4},
        {"2* ",                false, K::RepeatCount, E::None, false, 0,      0,    2},
        {"200000000*1 ",       false, K::RepeatCount, E::None, false, 0,      0,    10},
        {"0*1 ",               false, K::RepeatCount, E::ZeroRepeat, false, 0, 0,   2},
        {"000* ",              false, K::RepeatCount, E::ZeroRepeat, false, 0, 0,   4},
        {"200000001*1 ",       false, K::RepeatCount, E::RepeatOverflow, false, 0, 0, 10},
        {"99999999999999999999999*1 ", false, K::RepeatCount, E::RepeatOverflow, false, 0, 0, 24},
        // A mantissa without a digit is well formed but has no value.
        {". ",                 false, K::Number,   E::NoDigits, false, 0,     0,    1},
        {"-.e5 ",              false, K::Number,   E::NoDigits, true,  0,     5,    4},
        {". ",                 true,  K::Number,   E::NoDigits, false, 0,     0,    1},
        // Bad values end at the byte that breaks the rules.
        {"1.5Q2 ",             false, K::Number,   E::BadReal, false, 0,      0,    3},
        {"1.5E ",              false, K::Number,   E::BadReal, false, 0,      0,    4},
        {"1.5E+ ",             false, K::Number,   E::BadReal, false, 0,      0,    5},
        {"1.5E\n",             false, K::Number,   E::BadReal, false, 0,      0,    4},
        {"- ",                 false, K::Number,   E::BadReal, false, 0,      0,    1},
        {"+\n",                false, K::Number,   E::BadReal, false, 0,      0,    1},
        {"--1 ",               false, K::Number,   E::BadReal, false, 0,      0,    1},
        {"1.2.3 ",             false, K::Number,   E::BadReal, false, 0,      0,    3},
        {"..5 ",               false, K::Number,   E::BadReal, false, 0,      0,    1},
        {"1.5*2 ",             false, K::Number,   E::BadReal, false, 0,      0,    3},
        {".5*2 ",              false, K::Number,   E::BadReal, false, 0,      0,    2},
        {"-3*4 ",              false, K::Number,   E::BadReal, false, 0,      0,    2},
        {"2*3 ",               true,  K::Number,   E::BadReal, false, 0,      0,    1},
        {"* ",                 false, K::Number,   E::BadReal, false, 0,      0,    0},
        {"x1 ",                false, K::Number,   E::BadReal, false, 0,      0,    0},
        {"1x ",                false, K::Number,   E::BadReal, false, 0,      0,    1},
        {"1e5.5 ",             false, K::Number,   E::BadReal, false, 0,      0,    3},
        {"1e5e5 ",             false, K::Number,   E::BadReal, false, 0,      0,    3},
        {"1e5* ",              false, K::Number,   E::BadReal, false, 0,      0,    3},
        {"'1' ",               false, K::Number,   E::BadReal, false, 0,      0,    0},
        {"inf5 ",              false, K::Number,   E::BadReal, false, 0,      0,    3},
        {"infinit\n",          false, K::Number,   E::BadReal, false, 0,      0,    7},
        {"infinityy ",         false, K::Number,   E::BadReal, false, 0,      0,    8},
        {"nan(1) ",            false, K::Number,   E::BadReal, false, 0,      0,    3},
        {"na ",                false, K::Number,   E::BadReal, false, 0,      0,    2},
        {"in f ",              false, K::Number,   E::BadReal, false, 0,      0,    2},
        {"-\xe9 ",             false, K::Number,   E::BadReal, false, 0,      0,    1},
        {std::string("1\0 ", 3), false, K::Number, E::BadReal, false, 0,      0,    1},
        // The bytes run out before the value is decided.
        {"",                   false, K::Number,   E::Incomplete, false, 0,   0,    0},
        {"12",                 false, K::Number,   E::Incomplete, false, 0,   0,    2},
        {"-",                  false, K::Number,   E::Incomplete, false, 0,   0,    1},
        {"1.5E",               false, K::Number,   E::Incomplete, false, 0,   0,    4},
        {"1.5E-",              false, K::Number,   E::Incomplete, false, 0,   0,    5},
        {"1.5E-12",            false, K::Number,   E::Incomplete, false, 0,   0,    7},
        {"infin",              false, K::Number,   E::Incomplete, false, 0,   0,    5},
        {"inf",                false, K::Number,   E::Incomplete, false, 0,   0,    3},
        {"nan",                false, K::Number,   E::Incomplete, false, 0,   0,    3},
    };
    for (const SyntaxCase& c : cases) expectScan(c);
}

TEST(NumberSyntaxTest, RepeatCountsCarryTheirCount) {
    // These texts stop right at the asterisk, which completes a count by itself; no separator has
    // to follow, unlike after a number. 200000000 is the largest count accepted.
    for (const auto& [text, count] : std::vector<std::pair<std::string, std::int32_t>>{
             {"1*", 1}, {"4*", 4}, {"0002*", 2}, {"200000000*", 200000000}}) {
        const NumberScan s = scanNumber(text.data(), text.data() + text.size(), false);
        EXPECT_EQ(s.kind, K::RepeatCount) << text;
        EXPECT_EQ(s.error, E::None) << text;
        EXPECT_EQ(s.repeat, count) << text;
    }
}

// Beyond 19 significant digits the first 19 are kept, and the dropped ones
// before the point still count for the scale, so the order of magnitude
// stays right; the mantissa as written is kept for the exact conversion.
TEST(NumberSyntaxTest, LongMantissasKeepTheirLeadingDigitsAndMagnitude) {
    struct LongCase {
        std::string text;
        std::uint64_t digits;
        std::int64_t scale;
        // Holds no sign and no exponent, but keeps the point and the leading zeros.
        std::string mantissa;
    };
    // Row one has 23 digits, so 4 dropped before the point give scale 4. Row two keeps 9 digits
    // after the point: -9 + 2 = -7. In row three the ten zeros after the point use up none of the
    // 19 digits but count for the scale: -10 - 19 = -29. Row four drops 401 - 19 = 382 zeros: 382
    // - 330 = 52.
    const std::vector<LongCase> cases = {
        {"12345678901234567890123 ", 1234567890123456789u, 4, "12345678901234567890123"},
        {"1234567890.1234567890123e2 ", 1234567890123456789u, -7, "1234567890.1234567890123"},
        {"0.000000000012345678901234567890 ", 1234567890123456789u, -29, "0.000000000012345678901234567890"},
        {"-1" + std::string(400, '0') + "e-330 ", 1000000000000000000u, 52, "1" + std::string(400, '0')},
    };
    for (const LongCase& c : cases) {
        const NumberScan s = scanNumber(c.text.data(), c.text.data() + c.text.size(), false);
        EXPECT_EQ(s.error, E::None) << c.text;
        // The flag reports that digits were left out, not that the value changed: the last two
        // rows drop nothing but zeros and still set it.
        EXPECT_TRUE(s.digitsDropped) << c.text;
        EXPECT_EQ(s.digits, c.digits) << c.text;
        EXPECT_EQ(s.scale, c.scale) << c.text;
        EXPECT_EQ(s.mantissa, c.mantissa) << c.text;
    }
}

// Exponents of any length saturate instead of overflowing.
TEST(NumberSyntaxTest, HugeExponentsSaturate) {
    // Forty nines do not fit a 64-bit integer, so an exponent summed digit by digit without a
    // limit would overflow.
    const std::string up = "1e" + std::string(40, '9') + " ";
    const std::string down = "1e-" + std::string(40, '9') + " ";
    const NumberScan a = scanNumber(up.data(), up.data() + up.size(), false);
    const NumberScan b = scanNumber(down.data(), down.data() + down.size(), false);
    EXPECT_EQ(a.error, E::None);
    // 2^40 is about 1.1e12, far beyond the decimal exponents of a double (about 308). The exact
    // saturation value is left open, and the error stays None because such a number is still well
    // formed.
    EXPECT_GT(a.scale, std::int64_t{1} << 40);
    EXPECT_EQ(b.error, E::None);
    EXPECT_LT(b.scale, -(std::int64_t{1} << 40));
}

// The digits come without their asterisk. The limit applies to the value and not to the length:
// leading zeros are harmless in "007", and the long row of zeros overflows only because it ends in
// 200000001.
TEST(NumberSyntaxTest, RepeatCountDigits) {
    const std::vector<std::tuple<std::string, std::int32_t, E>> cases = {
        {"1", 1, E::None},
        {"007", 7, E::None},
        {"200000000", 200000000, E::None},
        {"0", 0, E::ZeroRepeat},
        {"0000", 0, E::ZeroRepeat},
        {"200000001", 0, E::RepeatOverflow},
        {"000000000000000000000000000000200000001", 0, E::RepeatOverflow},
        {"99999999999999999999999999", 0, E::RepeatOverflow},
    };
    for (const auto& [digits, count, error] : cases) {
        const RepeatCountValue r = repeatCountOf(digits);
        EXPECT_EQ(r.error, error) << digits;
        // On an error the count is not compared, so the 0 in those rows promises nothing about it.
        if (error == E::None) {
            EXPECT_EQ(r.count, count) << digits;
        }
    }
}

// The plain mode is the same scanner: wherever it answers, it answers what
// the general scan does (where the value ends included); it steps aside
// (NotPlain) for everything outside the plain shape, errors included (the
// general scan reports them), and takes the shape
// itself, the first group below.
TEST(NumberSyntaxTest, PlainModeAnswersAsTheGeneralScanOrStepsAside) {
    // Each of these starts with a digit after an optional sign, has at most 19 digits and ends in
    // a separator. An exponent has its letter and one to three digits: "1.5e123 " is plain,
    // "1.5e1234 " is not.
    const std::vector<std::string> plain = {
        "12 ", "-0.9876543E-02 ", "0.1234567e+01\n", "+1.5d2,", "007.50\t", "5. ", "0 ", "-0.000 ",
        "1234567890123456789 ", "1.5e123 ", "1.5e-0 "};
    // NotPlain does not mean malformed: ".5 ", "inf " and "3*0.5 " are fine for the general scan,
    // so a caller has to try that next. "1.5" and "1.5e2" meet the closing NUL where a separator
    // should be and step aside too.
    const std::vector<std::string> notPlain = {
        ".5 ", "-.5e+1 ", "1.5-3/", "2.5+1\r", "1e0000000000000000000005 ", "1.5e1234 ", "3*0.5 ", "0*1 ", "inf ",
        "-NaN ", "12345678901234567890 ", ", ", " 1 ", "-", "1.5", "1.5e", "1.5e+ ", "1.5Q2 ", "1.*2 ", "1.5e2", "1.5x ", "1..2 "};
    // The loop goes over pointers so that the address of the group can decide below which outcome
    // is expected.
    for (const auto* group : {&plain, &notPlain}) {
        for (const std::string& text : *group) {
            SCOPED_TRACE("text \"" + text + "\"");
            // c_str(): the bytes end in a NUL, as the plain mode requires.
            const NumberScan p = scanPlainNumber(text.c_str());
            if (group == &notPlain) {
                EXPECT_EQ(static_cast<int>(p.error), static_cast<int>(E::NotPlain));
                continue;
            }
            // False, because scanPlainNumber has no parameter for the place after a repeat count.
            const NumberScan g = scanNumber(text.data(), text.data() + text.size(), false);
            // ASSERT and not EXPECT: after NotPlain the remaining fields hold no answer to
            // compare. A failure here ends the whole test, later texts included.
            ASSERT_NE(static_cast<int>(p.error), static_cast<int>(E::NotPlain));
            EXPECT_EQ(static_cast<int>(p.error), static_cast<int>(g.error));
            EXPECT_EQ(static_cast<int>(p.kind), static_cast<int>(g.kind));
            EXPECT_EQ(p.end - text.c_str(), g.end - text.data());
            EXPECT_EQ(p.negative, g.negative);
            EXPECT_EQ(p.digits, g.digits);
            EXPECT_EQ(p.scale, g.scale);
            // The exponent as written is compared nowhere else; other checks see it only within
            // the scale, where "1.5e123 " gives -1 + 123 = 122.
            EXPECT_EQ(p.exponent, g.exponent);
        }
    }
}

}  // namespace
}  // namespace aratio
