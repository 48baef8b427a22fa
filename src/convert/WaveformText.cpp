#include "convert/WaveformText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "convert/UtcTime.h"

namespace aratio::convert {

namespace {

// Writes value at p, which has room for 32 characters, and returns the end.
char* writeShortest(char* p, double value) {
    // Counts are whole numbers, and the integer conversion writes them for a
    // fraction of the shortest-double search, with the same characters: below
    // 1e15 doubles lie at most 1/8 apart, so a whole number's shortest digits
    // that read back are its own, and with fewer than four trailing zeros its
    // fixed form is shorter than any scientific one ("1e+04" and up), the
    // only case where the two conversions would differ.  Negative zero keeps
    // its sign through the double conversion.
    if (std::fabs(value) < 1e15 && value == std::trunc(value) && !(value == 0.0 && std::signbit(value))) {
        const auto whole = static_cast<std::int64_t>(value);
        if (whole % 10000 != 0 || whole == 0) return std::to_chars(p, p + 32, whole).ptr;
    }
    return std::to_chars(p, p + 32, value).ptr;
}

// The times i x interval, most of them written without the shortest-double
// search, which costs more than the rest of a row.  Where the interval's
// shortest decimal is D x 10^-e (0.01 is 1 x 10^-2, 0.005 is 5 x 10^-3), a
// time's double is most often the double nearest to the decimal
// N x 10^-e with N = i x D; that is so exactly when N / 10^e, a division of
// two doubles that hold their integers exactly and so correctly rounded,
// gives the time's double.  That decimal, less its trailing zeros, is then
// the time's shortest text: with N below 2^50 the double's spacing is under
// a quarter of 10^-e, so no other decimal of e places or fewer reads back as
// it, and any of more places has more digits.  The shortest conversion
// writes it in fixed notation too: for a value of at least 1 that is not
// whole, fixed is shorter than scientific.  Times below 1, whole ones, and
// those of any other interval take the shortest conversion itself.
class TimeWriter {
public:
    explicit TimeWriter(double interval) : interval_(interval) {
        if (!(interval > 0.0) || !std::isfinite(interval)) return;
        char text[32];
        const char* const end = std::to_chars(text, text + sizeof text, interval, std::chars_format::scientific).ptr;
        // d[.ddd]e[+-]xx
        std::uint64_t digits = 0;
        int count = 0;
        const char* p = text;
        for (; p != end && *p != 'e'; ++p) {
            if (*p == '.') continue;
            digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
            ++count;
        }
        int exponent = 0;
        if (p == end || std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent).ec != std::errc{}) return;
        const int places = count - 1 - exponent;
        if (places < 1 || places > 15) return;
        digits_ = digits;
        places_ = places;
        scale_ = 1;
        for (int k = 0; k < places; ++k) scale_ *= 10;
        largest_ = ((std::uint64_t{1} << 50) - 1) / digits;
    }

    // Writes the time of row i at p, which has room for 32 characters, and
    // returns the end.
    char* write(char* p, std::size_t i) const {
        const double time = static_cast<double>(i) * interval_;
        if (digits_ != 0 && i <= largest_) {
            const std::uint64_t n = i * digits_;
            if (n >= scale_ && static_cast<double>(n) / static_cast<double>(scale_) == time) {
                std::uint64_t fraction = n % scale_;
                if (fraction != 0) {
                    p = std::to_chars(p, p + 32, n / scale_).ptr;
                    *p++ = '.';
                    int places = places_;
                    while (fraction % 10 == 0) {
                        fraction /= 10;
                        --places;
                    }
                    for (int k = places - 1; k >= 0; --k) {
                        p[k] = static_cast<char>('0' + fraction % 10);
                        fraction /= 10;
                    }
                    return p + places;
                }
            }
        }
        return writeShortest(p, time);
    }

private:
    double interval_;
    std::uint64_t digits_ = 0;  // D, or 0 where every time takes the shortest conversion
    int places_ = 0;            // e
    std::uint64_t scale_ = 1;   // 10^e
    std::uint64_t largest_ = 0;  // the last i with i x D below 2^50
};

void appendShortest(std::string& text, double value) {
    char buffer[32];
    text.append(buffer, writeShortest(buffer, value));
}

// aratio reads the header as four free-form items: a blank, comma, slash,
// semicolon, quote, exclamation mark or asterisk would split or end one, and
// a byte outside ASCII is nothing it can show.  Each becomes '_', except the
// micro sign, which units use (µm/s) and which is written u as SI's ASCII
// spelling does (um_s): in UTF-8 the micro sign C2 B5 or the Greek mu CE BC,
// in a word that is not UTF-8, Latin-1's byte B5.
bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        const std::size_t length = u < 0x80 ? 1 : (u >> 5) == 0x6 ? 2 : (u >> 4) == 0xE ? 3 : (u >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        }
        i += length;
    }
    return true;
}

std::string headerWord(const std::string& word, const char* fallback) {
    if (word.empty()) return fallback;
    const bool latin1 = !isUtf8(word);
    std::string result;
    result.reserve(word.size());
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto u = static_cast<unsigned char>(word[i]);
        const auto next = i + 1 < word.size() ? static_cast<unsigned char>(word[i + 1]) : 0;
        if (!latin1 && ((u == 0xC2 && next == 0xB5) || (u == 0xCE && next == 0xBC))) {
            result += 'u';
            ++i;
        } else if (latin1 && u == 0xB5) {
            result += 'u';
        } else if (u <= ' ' || u >= 0x7F || u == ',' || u == '/' || u == ';' || u == '\'' || u == '"' || u == '!' ||
                   u == '*') {
            result += '_';
        } else {
            result += static_cast<char>(u);
        }
    }
    return result;
}

}  // namespace

std::string waveformText(const Waveform& waveform) {
    std::string text;
    const std::size_t rows = waveform.values[0].size();
    text.reserve(64 + rows * 48);
    text += headerWord(waveform.station, "station-unknown");
    text += ' ';
    text += waveform.hasStart ? formatUtc(waveform.startNs) : "start-unknown";
    text += " dt=";
    appendShortest(text, waveform.interval);
    text += ' ';
    text += headerWord(waveform.unit, "unit-unknown");
    text += '\n';
    // A row at a time through a buffer of its own: one append per row.
    const TimeWriter times(waveform.interval);
    char row[4 * 33 + 1];
    for (std::size_t i = 0; i < rows; ++i) {
        char* p = times.write(row, i);
        for (const auto& component : waveform.values) {
            *p++ = ' ';
            p = writeShortest(p, component[i]);
        }
        *p++ = '\n';
        text.append(row, p);
    }
    return text;
}

}  // namespace aratio::convert
