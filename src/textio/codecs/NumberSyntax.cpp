#include "textio/codecs/NumberSyntax.h"

#include "textio/codecs/CharacterClasses.h"
#include "textio/codecs/DigitWords.h"

namespace aratio {

namespace {

// Written exponents of any length saturate here, far beyond the double range
// and far below the limits of 64-bit arithmetic, even with the digit counts
// of a mantissa that fills the memory added to them.
constexpr std::int64_t exponentClamp = std::int64_t{1} << 50;

// One forward pass with a cursor; every stage either advances or stops the
// scan with what it found in `out`.
class Scanner {
public:
    Scanner(NumberScan& out, const char* p, const char* end) : out_(out), p_(p), end_(end) {}

    void scan(bool afterRepeat) {
        if (atEnd()) return incomplete();
        bool signedValue = false;
        if (isSign(byte())) {
            signedValue = true;
            out_.negative = byte() == '-';
            ++p_;
            if (atEnd()) return incomplete();
        } else if (isSeparator(byte())) {
            out_.kind = NumberKind::Null;
            return stop(NumberError::None);
        }
        if (isDigit(byte()) || byte() == '.') return number(signedValue || afterRepeat);
        if (isSpelledStart(byte())) return spelled();
        stop(NumberError::BadReal);
    }

private:
    bool atEnd() const { return p_ == end_; }
    int byte() const { return byteAt(p_); }

    void stop(NumberError error) {
        out_.error = error;
        out_.end = p_;
    }
    void incomplete() {
        p_ = end_;
        stop(NumberError::Incomplete);
    }

    // Digits with at most one point, then the exponent.  A plain unsigned
    // digit string may still turn out to be a repeat count at its asterisk.
    void number(bool noRepeatCount) {
        const char* const mantissaBegin = p_;
        // Every digit goes into `digits`, leading zeros included (they add
        // nothing); beyond 19 digits it may wrap, and significantDigits()
        // starts again.
        std::uint64_t digits = 0;
        for (; !atEnd() && isDigit(byte()); ++p_) digits = digits * 10 + static_cast<std::uint64_t>(byte() - '0');
        if (atEnd()) return incomplete();
        if (byte() == '*') {
            if (noRepeatCount) return stop(NumberError::BadReal);
            return repeatCount(mantissaBegin);
        }
        std::int64_t digitCount = p_ - mantissaBegin;
        if (byte() == '.') {
            const char* const fractionBegin = ++p_;
            digits = fractionDigits(digits);
            if (atEnd()) return incomplete();
            if (byte() == '.' || byte() == '*') return stop(NumberError::BadReal);
            out_.scale = -(p_ - fractionBegin);
            digitCount += p_ - fractionBegin;
        }
        out_.mantissa = std::string_view(mantissaBegin, static_cast<std::size_t>(p_ - mantissaBegin));
        out_.digits = digits;
        if (digitCount > maxSignificantDigits) significantDigits();

        if (isExponentLetter(byte()) || isSign(byte())) {
            // A sign straight after the mantissa is an exponent without its
            // letter: 1.5-3 is 1.5e-3.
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
            if (!isDigit(byte())) return stop(NumberError::BadReal);
            const std::int64_t exponent = exponentDigits();
            if (atEnd()) return incomplete();
            out_.exponent = negativeExponent ? -exponent : exponent;
            out_.scale += out_.exponent;
        }
        if (!isSeparator(byte())) return stop(NumberError::BadReal);
        stop(digitCount > 0 ? NumberError::None : NumberError::NoDigits);
    }

    // Takes the digits after the point and appends them to `digits` (wrapping
    // beyond 19 digits): eight bytes at a time while eight can be read, so a
    // run of up to eight digits costs one step, then one byte at a time.
    std::uint64_t fractionDigits(std::uint64_t digits) {
        if constexpr (digitWords::available) {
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

    // The exponent's digits, saturating at exponentClamp.
    std::int64_t exponentDigits() {
        std::int64_t exponent = 0;
        for (; !atEnd() && isDigit(byte()); ++p_) {
            if (exponent < exponentClamp) exponent = exponent * 10 + (byte() - '0');
        }
        return exponent < exponentClamp ? exponent : exponentClamp;
    }

    // The rare stages.
    void significantDigits();
    void repeatCount(const char* begin);
    void spelled();
    bool letters(std::string_view expected);

    NumberScan& out_;
    const char* p_;
    const char* const end_;
};

// More than 19 digits in the mantissa: the first 19 significant ones,
// leading zeros left out, and the scale of what is dropped.
void Scanner::significantDigits() {
    std::uint64_t digits = 0;
    std::int64_t scale = 0;
    int significant = 0;
    bool afterPoint = false;
    for (char c : out_.mantissa) {
        if (c == '.') {
            afterPoint = true;
        } else if (digits == 0 && c == '0') {
            if (afterPoint) --scale;  // a leading zero after the point
        } else if (significant < maxSignificantDigits) {
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
            ++significant;
            if (afterPoint) --scale;
        } else {
            out_.digitsDropped = true;
            if (!afterPoint) ++scale;  // a dropped digit before the point still counts
        }
    }
    out_.digits = digits;
    out_.scale = scale;
}

// p_ stands at the asterisk after the digits that began at `begin`.
void Scanner::repeatCount(const char* begin) {
    const RepeatCountValue r = repeatCountOf(std::string_view(begin, static_cast<std::size_t>(p_ - begin)));
    ++p_;
    out_.kind = NumberKind::RepeatCount;
    out_.repeat = r.count;
    stop(r.error);
}

// INF, INFINITY or NAN, any letter case; p_ stands at the first letter.
void Scanner::spelled() {
    const bool infinity = toLower(byte()) == 'i';
    ++p_;
    if (!letters(infinity ? "nf" : "an")) return;
    if (atEnd()) return incomplete();
    if (infinity && !isSeparator(byte())) {
        if (!letters("inity")) return;
        if (atEnd()) return incomplete();
    }
    if (!isSeparator(byte())) return stop(NumberError::BadReal);
    out_.kind = infinity ? NumberKind::Infinity : NumberKind::NaN;
    stop(NumberError::None);
}

// Each letter in either case; false with the scan stopped otherwise.
bool Scanner::letters(std::string_view expected) {
    for (char letter : expected) {
        if (atEnd()) {
            incomplete();
            return false;
        }
        if (toLower(byte()) != letter) {
            stop(NumberError::BadReal);
            return false;
        }
        ++p_;
    }
    return true;
}

}  // namespace

NumberScan scanNumber(const char* p, const char* end, bool afterRepeat) {
    NumberScan result;
    Scanner(result, p, end).scan(afterRepeat);
    return result;
}

RepeatCountValue repeatCountOf(std::string_view digits) {
    RepeatCountValue r;
    std::int64_t count = 0;
    for (char c : digits) {
        count = count * 10 + (c - '0');
        if (count > maxRepeatCount) {
            r.error = NumberError::RepeatOverflow;
            return r;
        }
    }
    if (count == 0) r.error = NumberError::ZeroRepeat;
    r.count = static_cast<std::int32_t>(count);
    return r;
}

}  // namespace aratio
