/*
 * Turns the bytes of an input file into lines, tokens and numbers without holding the whole file
 * in memory. Lines are cut from one sliding buffer and handed out as views into it, so a line must
 * be used up before the next one is asked for. A reader scans the file once and notes resume
 * points on the way; a later read of a sample range starts a fresh stream at the nearest point and
 * parses forward from there. The parsers signal bad text with an empty optional, which lets the
 * caller word the error with its own file and line.
 */
#include "convert/readers/TextScan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "convert/Trace.h"

namespace aratio::convert {

LineStream::LineStream(const InputFile& input, std::int64_t offset, std::int64_t lineNumber)
    : input_(input), bufferOffset_(offset), lineNumber_(lineNumber) {
    // A buffer for a block and the unfinished line before it; a small file
    // needs no more than its own size.
    const std::int64_t remaining = std::max<std::int64_t>(input.size() - offset, 1);
    // The lower bound of 1 on remaining keeps the buffer from being empty for an empty file or an
    // offset at its end.
    capacity_ = static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(blockBytes + longestLine + 1)));
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
}

void LineStream::refill() {
    // The unfinished line moves to the front, the next block goes after it.
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        // bufferOffset_ is the file position of buffer_[0], so it grows by what was dropped;
        // bufferOffset_ + end_ then still names the next byte to load.
        bufferOffset_ += static_cast<std::int64_t>(begin_);
        end_ -= begin_;
        searched_ -= begin_;
        begin_ = 0;
    }
    // next() refuses an unfinished line above longestLine + 1 bytes before it calls here, so a
    // full-sized buffer has room for a whole block. With a smaller buffer, room reaches 0 only
    // once the rest of the file is loaded.
    const std::size_t room = std::min(blockBytes, capacity_ - end_);
    const std::size_t got = input_.readAt(bufferOffset_ + static_cast<std::int64_t>(end_),
                                          {reinterpret_cast<unsigned char*>(buffer_.get()) + end_, room});
    if (got == 0) atEnd_ = true;
    end_ += got;
}

std::optional<std::string_view> LineStream::next() {
    for (;;) {
        // The search goes on where the last one stopped, so a line spread over several blocks is
        // not searched again from its start; the length is still counted from begin_.
        const char* const from = buffer_.get() + searched_;
        const auto* const lf = static_cast<const char*>(std::memchr(from, '\n', end_ - searched_));
        const std::size_t length = lf != nullptr ? static_cast<std::size_t>(lf - (buffer_.get() + begin_)) : end_ - begin_;
        // A CR before the LF is the line end's, not the line's.
        const bool crLf = lf != nullptr && length > 0 && buffer_[begin_ + length - 1] == '\r';
        // A line still without its LF may yet end in that CR.
        const std::size_t allowed = lf == nullptr && !atEnd_ ? longestLine + 1 : longestLine;
        if (length - (crLf ? 1 : 0) > allowed) {
            throw ConversionError(input_.name(), "line " + std::to_string(lineNumber_ + 1) + " is longer than " +
                                                     std::to_string(longestLine) +
                                                     " bytes: not a text recording, or a damaged one");
        }
        // Bytes left at the end of the file without an LF still count as a line, with lineEnded_
        // false; readSaf uses that to refuse a last row that was cut.
        if (lf != nullptr || (atEnd_ && begin_ < end_)) {
            const std::string_view line(buffer_.get() + begin_, length - (crLf ? 1 : 0));
            lineEnded_ = lf != nullptr;
            // Steps over the CR and LF too: for "1 2\r\n" length is 4, the view has 3 bytes and
            // begin_ moves by 5.
            begin_ += length + (lineEnded_ ? 1 : 0);
            searched_ = begin_;
            ++lineNumber_;
            return line;
        }
        if (atEnd_) return std::nullopt;
        searched_ = end_;
        refill();
    }
}

// The first width of each kind is the reference, and one deviation marks the kind as differing for
// good. Fields that open a line are kept apart from those inside it.
void FieldWidths::add(std::size_t width, bool opensLine) {
    Kind& kind = opensLine ? first_ : inner_;
    if (!kind.seen) {
        kind.width = width;
        kind.seen = true;
    } else if (kind.width != width) {
        kind.differ = true;
    }
}

std::optional<std::size_t> FieldWidths::shared(bool opensLine) const {
    const Kind& kind = opensLine ? first_ : inner_;
    // A deviation in either kind voids both: opening fields all 8 wide give no width if the inner
    // ones are 10 and 12.
    if (!kind.seen || first_.differ || inner_.differ) return std::nullopt;
    return kind.width;
}

void ResumePoints::start(std::int64_t offset, std::int64_t linesBefore) {
    // The point at value 0 must exist before atLine() or before() is called: one reads back(), the
    // other steps back from the point it finds.
    points_.assign(1, ResumePoint{offset, linesBefore, 0});
}

void ResumePoints::atLine(std::int64_t offset, std::int64_t linesBefore, std::int64_t valuesBefore) {
    // Lines must be reported in file order, since before() searches the points as sorted by
    // valuesBefore.
    if (valuesBefore - points_.back().valuesBefore >= spacing) points_.push_back({offset, linesBefore, valuesBefore});
}

const ResumePoint& ResumePoints::before(std::int64_t first) const {
    // Finds the first point past the wanted value, then takes its predecessor. With points at 0,
    // 1000 and 2000, first = 1000 finds 2000 and returns 1000. first must not be negative.
    const auto after = std::upper_bound(points_.begin(), points_.end(), first,
                                        [](std::int64_t value, const ResumePoint& point) { return value < point.valuesBefore; });
    return *(after - 1);
}

TextRangeSource::TextRangeSource(std::shared_ptr<const InputFile> input, std::shared_ptr<const ResumePoints> points,
                                 LineValues parse)
    : input_(std::move(input)), points_(std::move(points)), parse_(std::move(parse)) {}

void TextRangeSource::read(std::int64_t first, std::int64_t count, double* into) const {
    const ResumePoint& from = points_->before(first);
    // Each read has its own stream, so reads share no position and ranges can be asked for in any
    // order.
    LineStream lines(*input_, from.offset, from.linesBefore);
    const std::int64_t end = first + count;
    std::vector<double> values;
    for (std::int64_t index = from.valuesBefore; index < end;) {
        const auto line = lines.next();
        if (!line) throw ConversionError(input_->name(), "became shorter while it was being converted");
        values.clear();
        parse_(*line, lines.lineNumber(), values);
        for (const double value : values) {
            // Values between the resume point and first are parsed but dropped: from a point at
            // 1000, a read of 100 values at 1500 passes over 500, then fills into[0] to into[99].
            // Both bounds are tested because one line may give several values and straddle either
            // end.
            if (index >= first && index < end) into[index - first] = value;
            ++index;
        }
    }
}

namespace {

// CR is not a blank, so one that does not belong to a line end stays in its token and makes a
// number fail to parse.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::string_view> nextToken(std::string_view& rest) {
    std::size_t begin = 0;
    while (begin < rest.size() && isBlank(rest[begin])) ++begin;
    if (begin == rest.size()) {
        rest = {};
        return std::nullopt;
    }
    std::size_t end = begin;
    while (end < rest.size() && !isBlank(rest[end])) ++end;
    const std::string_view token = rest.substr(begin, end - begin);
    // The blank after the token stays in rest; the next call skips it, and that is also how a
    // caller learns whether anything but blanks is left.
    rest.remove_prefix(end);
    return token;
}

std::optional<double> parseDecimal(std::string_view token) {
    // std::from_chars takes a leading minus but no plus, and also takes
    // "inf", "nan" and "infinity", which no recording writes as a sample.
    if (!token.empty() && token.front() == '+') {
        token.remove_prefix(1);
        // Without this, "+-5" would pass as -5 once the plus is gone.
        if (!token.empty() && token.front() == '-') return std::nullopt;
    }
    if (token.empty()) return std::nullopt;
    const std::string_view digits = token.front() == '-' ? token.substr(1) : token;
    if (digits.empty() || !(isDigit(digits.front()) || digits.front() == '.')) {
        return std::nullopt;
    }
    double value = 0.0;
    const char* const end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, value, std::chars_format::general);
    // The whole token must be used up, so "1.5x" is refused, as is a value out of range such as
    // "1e999".
    if (ec != std::errc{} || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInteger(std::string_view token) {
    if (!token.empty() && token.front() == '+') {
        token.remove_prefix(1);
        if (!token.empty() && token.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const char* const end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    // "12.0" stops at the point and is refused; empty text and values beyond 64 bits fail through
    // ec.
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

// Works on the digits as integers, so no binary fraction blurs the nanoseconds. "5." and ".5" are
// accepted, a lone "." is not.
std::optional<std::int64_t> decimalSecondsToNs(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    std::int64_t seconds = 0;
    for (const char c : whole) {
        if (!isDigit(c)) return std::nullopt;
        seconds = seconds * 10 + (c - '0');
        // Tested after each digit, so neither this loop nor the later multiplication by
        // 1'000'000'000 can overflow.
        if (seconds > 1'000'000'000) return std::nullopt;
    }
    std::int64_t nanoseconds = 0;
    std::size_t digits = 0;
    bool roundUp = false;
    for (const char c : fraction) {
        if (!isDigit(c)) return std::nullopt;
        if (digits < 9) {
            nanoseconds = nanoseconds * 10 + (c - '0');
        } else if (digits == 9) {
            // Only the tenth digit decides the rounding, and the carry may reach the seconds:
            // "59.9999999996" gives 60'000'000'000. Later digits are still checked to be digits.
            roundUp = c >= '5';
        }
        ++digits;
    }
    // Pads a short fraction to nine places: ".5" becomes 500'000'000.
    for (; digits < 9; ++digits) nanoseconds *= 10;
    const std::int64_t total = seconds * 1'000'000'000 + nanoseconds + (roundUp ? 1 : 0);
    // The sign comes last, so halves round away from zero and "-0.5" keeps its minus although its
    // whole part is 0.
    return negative ? -total : total;
}

std::string quotedContent(std::string_view text) {
    constexpr std::size_t shown = 40;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "'";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        // A plain char may be negative from 0x80 up, which would spoil both the range test and the
        // index into hex.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += text[i];
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    out += '\'';
    // The dots stand outside the quotes, so they cannot be mistaken for part of the text.
    if (text.size() > shown) out += "...";
    return out;
}

}  // namespace aratio::convert
