#include "textio/codecs/NumberSyntax.h"

namespace aratio {

namespace numberSyntax {

// More than 19 digits in the mantissa: the first 19 significant ones,
// leading zeros left out, and the scale of what is dropped.
template <Mode mode>
void Scanner<mode>::significantDigits() {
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
template <Mode mode>
void Scanner<mode>::repeatCount(const char* begin) {
    const RepeatCountValue r = repeatCountOf(std::string_view(begin, static_cast<std::size_t>(p_ - begin)));
    ++p_;
    out_.kind = NumberKind::RepeatCount;
    out_.repeat = r.count;
    stop(r.error);
}

// INF, INFINITY or NAN, any letter case; p_ stands at the first letter.
template <Mode mode>
void Scanner<mode>::spelled() {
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
template <Mode mode>
bool Scanner<mode>::letters(std::string_view expected) {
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

}  // namespace numberSyntax

NumberScan scanNumber(const char* p, const char* end, bool afterRepeat) {
    NumberScan result;
    numberSyntax::Scanner<numberSyntax::Mode::general>(result, p, end).scan(afterRepeat);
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
