#include "convert/WaveformText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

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
    char row[4 * 33 + 1];
    for (std::size_t i = 0; i < rows; ++i) {
        char* p = writeShortest(row, static_cast<double>(i) * waveform.interval);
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
