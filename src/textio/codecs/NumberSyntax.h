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
//
// The same scanner has a plain mode (scanPlainNumber), for the shape nearly
// every value of a waveform file has: an optional sign, at least one digit
// before an optional point and fraction, at most 19 digits in all, and an
// optional exponent with its letter and at most three digits.  It tests no
// bound (the bytes must be followed by a byte no value may hold, such as a
// NUL) and answers NotPlain as soon as a value leaves that shape, a value in
// error included (the general scan reports it); otherwise it answers exactly
// what scanNumber does.

#include <cstdint>
#include <string_view>

#include "textio/codecs/CharacterClasses.h"
#include "textio/codecs/DigitWords.h"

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
    NotPlain,        // plain mode only: not of the plain shape, undecided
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

// The plain mode of scanNumber (see above): NotPlain, or what scanNumber
// gives for the same bytes.  The bytes from p on must hold a byte that is
// neither digit, sign, point nor exponent letter before they end.
NumberScan scanPlainNumber(const char* p);

#define ARATIO_SCAN_INLINE [[gnu::always_inline]] inline

namespace numberSyntax {

enum class Mode { general, plain };

// Written exponents of any length saturate here, far beyond the double range
// and far below the limits of 64-bit arithmetic, even with the digit counts
// of a mantissa that fills the memory added to them.
inline constexpr std::int64_t exponentClamp = std::int64_t{1} << 50;

// The one scanner: one forward pass with a cursor; every stage either
// advances or stops the scan with what it found in `out`.  In plain mode the
// end is never reached (the loops stop at the byte after the value at the
// latest), and each stage that the plain shape has no room for gives up.
// Where a byte the plain shape has no room for (an asterisk, a second point,
// a sign without its exponent letter, a fourth exponent digit) would stop the
// general scan, the plain mode goes on and meets it as the byte that is not
// the separator every value must end at, one test instead of several.
// The common stages are forced inline: the plain mode runs inside a reader's
// loop over the values of a row, where a call per value, with the result
// passed through memory, would cost more than the scan itself.
template <Mode mode>
class Scanner {
public:
    static constexpr bool plain = mode == Mode::plain;

    Scanner(NumberScan& out, const char* p, const char* end) : out_(out), p_(p), end_(end) {}

    ARATIO_SCAN_INLINE void scan(bool afterRepeat) {
        if (atEnd()) return incomplete();
        bool signedValue = false;
        if (isSign(byte())) {
            signedValue = true;
            out_.negative = byte() == '-';
            ++p_;
            if (atEnd()) return incomplete();
        } else if (!plain && isSeparator(byte())) {
            out_.kind = NumberKind::Null;
            return stop(NumberError::None);
        }
        if (isDigit(byte()) || (!plain && byte() == '.')) return number(signedValue || afterRepeat);
        if constexpr (plain) {
            stop(NumberError::NotPlain);
        } else {
            if (isSpelledStart(byte())) return spelled();
            stop(NumberError::BadReal);
        }
    }

private:
    ARATIO_SCAN_INLINE bool atEnd() const {
        if constexpr (plain) return false;
        return p_ == end_;
    }
    ARATIO_SCAN_INLINE int byte() const { return byteAt(p_); }

    ARATIO_SCAN_INLINE void stop(NumberError error) {
        out_.error = error;
        out_.end = p_;
    }
    ARATIO_SCAN_INLINE void incomplete() {
        p_ = end_;
        stop(NumberError::Incomplete);
    }
    // Where the plain shape ends, the plain mode hands the value on; the
    // general mode reports it as the error given.
    ARATIO_SCAN_INLINE void refuse(NumberError error) { stop(plain ? NumberError::NotPlain : error); }

    // Digits with at most one point, then the exponent.  A plain unsigned
    // digit string may still turn out to be a repeat count at its asterisk.
    ARATIO_SCAN_INLINE void number(bool noRepeatCount) {
        const char* const mantissaBegin = p_;
        // Every digit goes into `digits`, leading zeros included (they add
        // nothing); beyond 19 digits it may wrap, and significantDigits()
        // starts again.
        std::uint64_t digits = 0;
        for (; !atEnd() && isDigit(byte()); ++p_) digits = digits * 10 + static_cast<std::uint64_t>(byte() - '0');
        if (atEnd()) return incomplete();
        if constexpr (!plain) {
            if (byte() == '*') {
                if (noRepeatCount) return stop(NumberError::BadReal);
                return repeatCount(mantissaBegin);
            }
        }
        std::int64_t digitCount = p_ - mantissaBegin;
        if (byte() == '.') {
            const char* const fractionBegin = ++p_;
            digits = fractionDigits(digits);
            if (atEnd()) return incomplete();
            if (!plain && (byte() == '.' || byte() == '*')) return stop(NumberError::BadReal);
            out_.scale = -(p_ - fractionBegin);
            digitCount += p_ - fractionBegin;
        }
        out_.mantissa = std::string_view(mantissaBegin, static_cast<std::size_t>(p_ - mantissaBegin));
        out_.digits = digits;
        if (digitCount > maxSignificantDigits) {
            if constexpr (plain) {
                return stop(NumberError::NotPlain);
            } else {
                significantDigits();
            }
        }

        // A sign straight after the mantissa is an exponent without its
        // letter: 1.5-3 is 1.5e-3 (not of the plain shape).
        if (isExponentLetter(byte()) || (!plain && isSign(byte()))) {
            if (isExponentLetter(byte())) {
                ++p_;
                if (atEnd()) return incomplete();
            }
            bool negativeExponent = false;
            if (isSign(byte())) {
                negativeExponent = byte() == '-';
                ++p_;
                if (atEnd()) return incomplete();
            }
            if (!isDigit(byte())) return refuse(NumberError::BadReal);
            const std::int64_t exponent = exponentDigits();
            if (atEnd()) return incomplete();
            out_.exponent = negativeExponent ? -exponent : exponent;
            out_.scale += out_.exponent;
        }
        if (!isSeparator(byte())) return refuse(NumberError::BadReal);
        // The plain mode began at a digit.
        stop(plain || digitCount > 0 ? NumberError::None : NumberError::NoDigits);
    }

    // Takes the digits after the point and appends them to `digits` (wrapping
    // beyond 19 digits).  The general mode takes eight bytes at a time while
    // eight can be read, so a run of up to eight digits costs one step.  The
    // plain mode takes one byte at a time: there the fields are short and
    // regular, and a byte loop's branches follow them, while a cursor moved
    // by computed counts chains every value behind the one before.
    ARATIO_SCAN_INLINE std::uint64_t fractionDigits(std::uint64_t digits) {
        if constexpr (digitWords::available && !plain) {
            while (end_ - p_ >= 8) {
                const std::uint64_t bytes = digitWords::load(p_);
                const int count = digitWords::leadingDigits(bytes);
                if (count == 0) return digits;
                digits = digitWords::appendDigits(digits, bytes, count);
                p_ += count;
                if (count < 8) return digits;
            }
        }
        for (; !atEnd() && isDigit(byte()); ++p_) digits = digits * 10 + static_cast<std::uint64_t>(byte() - '0');
        return digits;
    }

    // The exponent's digits, saturating at exponentClamp.  In plain mode
    // three digits at most: a fourth stops the scan where a separator must
    // stand.
    ARATIO_SCAN_INLINE std::int64_t exponentDigits() {
        std::int64_t exponent = 0;
        if constexpr (plain) {
            for (int taken = 0; taken < 3 && isDigit(byte()); ++taken, ++p_) exponent = exponent * 10 + (byte() - '0');
            return exponent;
        }
        for (; !atEnd() && isDigit(byte()); ++p_) {
            if (exponent < exponentClamp) exponent = exponent * 10 + (byte() - '0');
        }
        return exponent < exponentClamp ? exponent : exponentClamp;
    }

    // The rare stages, general mode only (NumberSyntax.cpp).
    void significantDigits();
    void repeatCount(const char* begin);
    void spelled();
    bool letters(std::string_view expected);

    NumberScan& out_;
    const char* p_;
    const char* const end_;
};

}  // namespace numberSyntax

ARATIO_SCAN_INLINE NumberScan scanPlainNumber(const char* p) {
    NumberScan result;
    numberSyntax::Scanner<numberSyntax::Mode::plain>(result, p, nullptr).scan(false);
    return result;
}

}  // namespace aratio
