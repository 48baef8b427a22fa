#include "convert/readers/TextScan.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace aratio::convert {

std::optional<std::string_view> LineScanner::next() {
    if (pos_ >= text_.size()) return std::nullopt;
    std::size_t end = text_.find('\n', pos_);
    std::size_t after = end + 1;
    if (end == std::string_view::npos) {
        end = text_.size();
        after = end;
    }
    std::string_view line = text_.substr(pos_, end - pos_);
    if (end < text_.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = after;
    ++lineNumber_;
    return line;
}

namespace {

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
    rest.remove_prefix(end);
    return token;
}

std::optional<double> parseDecimal(std::string_view token) {
    // std::from_chars takes a leading minus but no plus, and also takes
    // "inf", "nan" and "infinity", which no recording writes as a sample.
    if (!token.empty() && token.front() == '+') {
        token.remove_prefix(1);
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
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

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
            roundUp = c >= '5';
        }
        ++digits;
    }
    for (; digits < 9; ++digits) nanoseconds *= 10;
    const std::int64_t total = seconds * 1'000'000'000 + nanoseconds + (roundUp ? 1 : 0);
    return negative ? -total : total;
}

std::string quotedContent(std::string_view text) {
    constexpr std::size_t shown = 40;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "'";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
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
    if (text.size() > shown) out += "...";
    return out;
}

}  // namespace aratio::convert
