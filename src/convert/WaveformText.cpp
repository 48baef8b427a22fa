#include "convert/WaveformText.h"

#include <charconv>

#include "convert/UtcTime.h"

namespace aratio::convert {

namespace {

void appendShortest(std::string& text, double value) {
    char buffer[40];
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
