// The waveform text: its header words and rows whose numbers read back
// exactly, the time column giving the interval itself as second minus first.

#include "convert/WaveformText.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace aratio::convert {
namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

Waveform waveform(double interval, std::size_t rows) {
    Waveform w;
    w.station = "STN11";
    w.unit = "counts";
    w.interval = interval;
    w.hasStart = true;
    w.startNs = 1493875860LL * 1000000000LL;
    for (auto& component : w.values) component.assign(rows, 0.0);
    return w;
}

TEST(WaveformText, HeaderIsFourBlankFreeWordsAndRowsEndWithLineFeeds) {
    Waveform w = waveform(0.01, 3);
    w.values[0] = {1, -2, 3};
    w.values[1] = {0.1, 1e300, -0.0};
    w.values[2] = {123456789012, 2.5e-7, 7};
    EXPECT_EQ(waveformText(w),
              "STN11 2017-05-04T05:31:00.000000Z dt=0.01 counts\n"
              "0 1 0.1 123456789012\n"
              "0.01 -2 1e+300 2.5e-07\n"
              "0.02 3 -0 7\n");
    w.station = "A B/C";
    w.unit = "";
    w.hasStart = false;
    EXPECT_EQ(lines(waveformText(w))[0], "A_B_C start-unknown dt=0.01 unit-unknown");
}

TEST(WaveformText, AMicroSignInAUnitIsWrittenUAndOtherBytesOutsideAsciiUnderscores) {
    struct Case {
        const char* unit;
        const char* word;
    };
    for (const Case& c : {Case{"\xC2\xB5m/s", "um_s"},            // micro sign, UTF-8
                          Case{"\xCE\xBCm/s", "um_s"},            // Greek mu, UTF-8
                          Case{"\xB5m/s", "um_s"},                // micro sign, Latin-1
                          Case{"m/s\xC2\xB2", "m_s__"},           // superscript two, UTF-8
                          Case{"\xE2\x82\xB5", "___"},           // a UTF-8 sign ending in the byte B5
                          Case{"\xC2\xB5\xB5", "_uu"},           // not UTF-8: each byte as Latin-1
                          Case{"counts", "counts"}}) {
        Waveform w = waveform(0.01, 1);
        w.unit = c.unit;
        EXPECT_EQ(lines(waveformText(w))[0], std::string("STN11 2017-05-04T05:31:00.000000Z dt=0.01 ") + c.word) << c.word;
    }
}

TEST(WaveformText, SecondTimeMinusFirstIsTheIntervalAndEveryTimeReadsBack) {
    // Rates of the field, and intervals as SAC and PEER give them.
    for (const double interval : {1.0 / 100, 1.0 / 200, 1.0 / 50, 1.0 / 40, 1.0 / 250, 1.0 / 128, 1.0 / 1000, 1.0 / 20,
                                  1.0 / 3, 0.005, 0.02, 10.0}) {
        const Waveform w = waveform(interval, 32768);
        const std::vector<std::string> rows = lines(waveformText(w));
        ASSERT_EQ(rows.size(), 32769u);
        const double t0 = std::strtod(rows[1].c_str(), nullptr);
        const double t1 = std::strtod(rows[2].c_str(), nullptr);
        EXPECT_EQ(t0, 0.0);
        EXPECT_EQ(t1 - t0, interval) << rows[2];
        for (std::size_t i = 0; i < 32768; i += 997) {
            EXPECT_EQ(std::strtod(rows[i + 1].c_str(), nullptr), static_cast<double>(i) * interval) << rows[i + 1];
        }
    }
}

TEST(WaveformText, EveryTimeIsWrittenAsTheShortestDoubleConversionWritesIt) {
    // Times take a faster decimal path where the interval is a short
    // decimal: it must give the same characters for every row, below 1 s
    // (where the shortest form may turn scientific), at whole seconds, and
    // for intervals it does not take (1/60, 1/3).
    for (const double interval : {1.0 / 100, 1.0 / 200, 1.0 / 50, 1.0 / 40, 1.0 / 250, 1.0 / 128, 1.0 / 1000, 1.0 / 20,
                                  1.0 / 60, 1.0 / 3, 0.005, 0.02, 0.1, 0.3, 0.004, 1e-4, 2.5e-5, 1.5, 10.0,
                                  0.0123456789, 1.23456789012345}) {
        const Waveform w = waveform(interval, 32768);
        const std::vector<std::string> rows = lines(waveformText(w));
        ASSERT_EQ(rows.size(), 32769u);
        for (std::size_t i = 0; i < 32768; ++i) {
            char buffer[40];
            const std::string expected(buffer,
                                       std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(i) * interval).ptr);
            ASSERT_EQ(rows[i + 1].substr(0, rows[i + 1].find(' ')), expected) << "interval " << interval << ", row " << i;
        }
    }
}

TEST(WaveformText, WholeNumbersAreWrittenAsTheShortestDoubleConversionWritesThem) {
    // Counts take a faster integer path: it must give the same characters,
    // including where the shortest form turns scientific (100000 -> 1e+05)
    // and at the edges of the path (1e15, negative zero).
    std::vector<double> values;
    for (double v = -130000; v <= 130000; v += 1) values.push_back(v);
    for (double power = 1; power <= 1e17; power *= 10) {
        for (const double m : {1.0, 2.0, 12.0, 120.0, 1234.0, 99999.0, 100001.0}) {
            for (const double sign : {1.0, -1.0}) {
                const double v = sign * m * power;
                values.insert(values.end(), {v, v - 1, v + 1});
            }
        }
    }
    values.insert(values.end(), {-0.0, 0.0, 1e15 - 1, 1e15 - 0.875, 1e15, 1e15 + 2, 9007199254740993.0,
                                 -9007199254740992.0, 0.5, -2.5, 1e300, 2.5e-7});
    Waveform w = waveform(1.0, values.size());
    for (auto& component : w.values) component = values;
    const std::vector<std::string> rows = lines(waveformText(w));
    ASSERT_EQ(rows.size(), values.size() + 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        char buffer[40];
        const std::string expected(buffer, std::to_chars(buffer, buffer + sizeof buffer, values[i]).ptr);
        const std::string row = rows[i + 1];
        const std::string value = row.substr(row.rfind(' ') + 1);
        ASSERT_EQ(value, expected) << "value " << i;
    }
}

}  // namespace
}  // namespace aratio::convert
