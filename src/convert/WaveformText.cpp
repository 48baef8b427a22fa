#include "convert/WaveformText.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "convert/UtcTime.h"

namespace aratio::convert {

namespace {

void appendShortest(std::string& text, double value) {
    char buffer[40];
    // Counts are whole numbers, and the integer conversion writes them for a
    // fraction of the shortest-double search, with the same characters: below
    // 1e15 doubles lie at most 1/8 apart, so a whole number's shortest digits
    // that read back are its own, and with fewer than four trailing zeros its
    // fixed form is shorter than any scientific one ("1e+04" and up), the
    // only case where the two conversions would differ.  Negative zero keeps
    // its sign through the double conversion.
    if (std::fabs(value) < 1e15 && value == std::trunc(value) && !(value == 0.0 && std::signbit(value))) {
        const auto whole = static_cast<std::int64_t>(value);
        if (whole % 10000 != 0 || whole == 0) {
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, whole);
            text.append(buffer, result.ptr);
            return;
        }
    }
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
}

// aratio reads the header as four free-form items: a blank, comma, slash,
// semicolon, quote, exclamation mark or asterisk would split or end one.
std::string headerWord(std::string word, const char* fallback) {
    if (word.empty()) return fallback;
    for (char& c : word) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 0x7F || c == ',' || c == '/' || c == ';' || c == '\'' || c == '"' || c == '!' ||
            c == '*') {
            c = '_';
        }
    }
    return word;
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
    for (std::size_t i = 0; i < rows; ++i) {
        appendShortest(text, static_cast<double>(i) * waveform.interval);
        for (const auto& component : waveform.values) {
            text += ' ';
            appendShortest(text, component[i]);
        }
        text += '\n';
    }
    return text;
}

}  // namespace aratio::convert
