#pragma once
// The syntax of one real value of free-form input, read in one forward pass
// and converted by nothing here (DecimalConversion.h converts the result).
//
// scanNumber looks at the bytes of one value, from its first byte, and tells
// what they are and where they end.  A value is
//   [sign] digits with at most one point [exponent]   an exponent being an
//       exponent letter (E e D d) with an optional sign, or a sign alone,
//       then at least one digit: 1.5D2, 1.5E+2, 1.5-3
//   [sign] INF, INFINITY or NAN in any letter case
//   digits *                                          a repeat count; the
//       value that follows the asterisk is scanned again with afterRepeat
// and must be followed by a separator character (CharacterClasses.h), which
// is not part of it.  Worked examples (`end` shown as the byte it points at):
//
//   "0.9876543E-02 "  Number   digits 9876543, scale -9, end ' '
//   "-1.5d2,"         Number   negative, digits 15, scale 1, end ','
//   "1.5-3\n"         Number   digits 15, scale -4, end '\n'
//   "007.50 "         Number   digits 750, scale -2 (leading zeros drop out)
//   "-Infinity "      Infinity negative, end ' '
//   "nan;"            NaN      end ';'
//   ", "              Null     end ',' (a separator first: no value)
//   "3*0.5 "          RepeatCount 3, end '0' (just after the asterisk)
//   "1.5Q2 "          BadReal  end 'Q' (the byte that breaks the rules)
//   "-.e5 "           NoDigits end ' ' (well formed, but no digit to convert)
//   "0*1 "            ZeroRepeat
//   "200000001*1 "    RepeatOverflow
//   "12.5"            Incomplete: the bytes ran out before the value ended
//
// Every separator and every asterisk decides the value where it stands, so
// a caller that gathers a value's bytes one at a time can stop at the first
// separator or asterisk and scan what it has: the result is then never
// Incomplete.

#include <cstdint>
#include <string_view>

namespace aratio {

enum class NumberKind : std::uint8_t {
    Number,       // sign, digits, scale
    Infinity,     // sign
    NaN,          // the sign is ignored: every NaN read is the same
    Null,         // a separator where the value should begin: no value
    RepeatCount,  // `repeat` copies of the value after the asterisk
};

enum class NumberError : std::uint8_t {
    None,
    Incomplete,      // more bytes are needed to decide
    BadReal,         // `end` points at the byte that breaks the rules
    NoDigits,        // a well-formed number whose mantissa holds no digit
    ZeroRepeat,      // a repeat count of 0
    RepeatOverflow,  // a repeat count above maxRepeatCount
};

inline constexpr std::int32_t maxRepeatCount = 200000000;
inline constexpr int maxSignificantDigits = 19;  // keeps `digits` inside 64 bits

struct NumberScan {
    // Number, Infinity, NaN, Null, NoDigits: the separator after the value.
    // RepeatCount and its errors: the byte after the asterisk.  BadReal: the
    // offending byte.  Incomplete: the end of the bytes.
    const char* end = nullptr;
    NumberKind kind = NumberKind::Number;
    NumberError error = NumberError::None;
    bool negative = false;
    // More than maxSignificantDigits significant digits: `digits` holds the
    // first of them and `scale` counts the dropped ones before the point.
    bool digitsDropped = false;
    std::uint64_t digits = 0;  // the significant digits, leading zeros left out
    std::int64_t scale = 0;    // the value is digits x 10^scale (exact unless digits were dropped)
    std::int64_t exponent = 0; // the exponent as written, 0 when none; clamped far beyond any double
    std::string_view mantissa; // the mantissa as written, without the sign (points into the bytes)
    std::int32_t repeat = 0;   // RepeatCount: the count
};

struct RepeatCountValue {
    std::int32_t count = 0;
    NumberError error = NumberError::None;  // None, ZeroRepeat or RepeatOverflow
};

// The count written by `digits` (decimal digits only, leading zeros allowed),
// checked against 1..maxRepeatCount.
RepeatCountValue repeatCountOf(std::string_view digits);

// Scans the value that begins at `p`, looking at no byte at or after `end`.
// `afterRepeat`: the value follows a repeat count's asterisk, where no second
// repeat count may stand.
NumberScan scanNumber(const char* p, const char* end, bool afterRepeat);

}  // namespace aratio
