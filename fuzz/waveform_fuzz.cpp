// Arbitrary bytes as waveform file No.1, loaded as the run loads it: the
// header statement, then row statements until the end of the file or an
// error end.
//
// Properties checked:
//   - an end of the run is an error report (status 2) or, at worst, the
//     memory report (status 1); never a silent stop or a second report;
//   - the report names the header read (line 28) or a row read (line 30) of
//     connection 11 and the file, with a message that step can give (or the
//     system's text, when the data ends in a failed read);
//   - data that ends in a failed read never loads: the run always ends;
//   - every end leaves no handle open and connection 11 gone;
//   - a normal return counts rows consistently: count >= 0, the interval the
//     difference of the first two stored times, no more rows than bytes, and
//     nothing stored beyond the short row at count + 1;
//   - header items never hold a record end;
//   - served in one piece, the data loads exactly as when it is served one
//     byte per read: the same values bit for bit, the same count and
//     interval, the same report.  A byte per read leaves every value to the
//     general scanner, so this holds the single pass over plain values to it.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzRun.h"
#include "common/FixedText.h"
#include "common/Series.h"
#include "textio/runtime/ConnectionTable.h"
#include "waveform/WaveformReader.h"

namespace {

using namespace aratio;
using aratio::fuzz::Delivery;
using aratio::fuzz::FakeSystem;
using aratio::RunEnd;

constexpr std::string_view fileName = "wave.txt";

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// "<prefix><item number><suffix>" with an item number of a four-item
// statement.
bool isItemMessage(std::string_view message, std::string_view prefix, std::string_view suffix) {
    if (!startsWith(message, prefix) || !endsWith(message, suffix)) return false;
    const std::string_view number = message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
    return number.size() == 1 && number[0] >= '1' && number[0] <= '4';
}

// The messages the header read (line 28) and a row read (line 30) can end
// the run with.  The memory texts of the system are not expected here.
bool isHeaderMessage(std::string_view m) {
    return m == "End of file" || isItemMessage(m, "Invalid string input in item ", "") ||
           isItemMessage(m, "Zero repeat count in item ", " of list input") ||
           isItemMessage(m, "Repeat count overflow in item ", " of list input");
}

bool isRowMessage(std::string_view m) {
    return m == "Error during floating point read" ||
           isItemMessage(m, "Bad real number in item ", " of list input") ||
           isItemMessage(m, "Zero repeat count in item ", " of list input") ||
           isItemMessage(m, "Repeat count overflow in item ", " of list input");
}

void checkReport(const std::string& report, bool readFails) {
    const std::size_t firstEnd = report.find('\n');
    FUZZ_CHECK(firstEnd != std::string::npos && report.back() == '\n' &&
                   report.find('\n', firstEnd + 1) == report.size() - 1,
               "the report is not two LF-ended lines: '%s'", report.c_str());
    const std::string_view location(report.data(), firstEnd);
    const std::string_view messageLine(report.data() + firstEnd + 1, report.size() - firstEnd - 2);
    const std::string where = "(connection 11, file '" + std::string(fileName) + "')";
    FUZZ_CHECK(endsWith(location, where), "location line '%s'", report.c_str());
    const std::string_view label = "runtime error: ";
    const std::size_t at = messageLine.find(label);
    FUZZ_CHECK(at != std::string_view::npos, "message line '%s'", report.c_str());
    const std::string_view message = messageLine.substr(at + label.size());
    if (readFails && message == std::strerror(EIO)) {
        FUZZ_CHECK(startsWith(location, "At line 28 ") || startsWith(location, "At line 30 "),
                   "the failed read is reported at no read step: '%s'", report.c_str());
        return;
    }
    if (startsWith(location, "At line 28 ")) {
        FUZZ_CHECK(isHeaderMessage(message), "header read ended with '%s'", report.c_str());
    } else {
        FUZZ_CHECK(startsWith(location, "At line 30 "), "the report names no read step: '%s'", report.c_str());
        FUZZ_CHECK(isRowMessage(message), "row read ended with '%s'", report.c_str());
    }
}

struct LoadedSeries {
    RealSeries time, c1, c2, c3;
};

struct Load {
    LoadedRows rows{-1, 0.0};
    bool ended = false;
    int status = 0;
};

Load load(LoadedSeries& series, Text90 (&header)[4]) {
    Text90 name;
    name.fill(' ');
    fileName.copy(name.data(), fileName.size());
    for (Text90& item : header) item.fill('#');
    Load result;
    try {
        result.rows = loadWaveform(fuzz::runtime().table, waveformFile1, name, {{&header[0], &header[1], &header[2], &header[3]}, series.time,
                                                         series.c1, series.c2, series.c3});
    } catch (const RunEnd& end) {
        result.ended = true;
        result.status = end.status;
    }
    return result;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Clears what one load may have written.  Every row before the one being
// read took at least one byte of the file, so rows 1 .. size + 1 hold all of
// it, also when the run ended in the middle (+2 for the checks).
void clear(LoadedSeries& series, std::size_t size) {
    const int touched = static_cast<int>(std::min<std::size_t>(mwv, size + 3));
    for (int k = 1; k <= touched; ++k) series.time(k) = series.c1(k) = series.c2(k) = series.c3(k) = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The series start at zero, as in a run; each input clears what it wrote.
    static auto series = std::make_unique<LoadedSeries>();
    static auto byteSeries = std::make_unique<LoadedSeries>();
    static Text90 header[4];
    static Text90 byteHeader[4];

    // A third of the inputs reach the reader in short pieces, so that values
    // and record ends straddle the refills of the stream buffer; for half of
    // them the data ends in a failed read, which must end the run with the
    // system's text rather than pass for the end of the file.
    const bool pieces = size % 3 == 0;
    const bool failAtEnd = size % 2 == 1;
    FakeSystem& system = fuzz::startRun(data, size, fileName, pieces ? Delivery::ShortReads : Delivery::Whole,
                                        1 + size / 3 % 61, failAtEnd);

    const Load first = load(*series, header);
    const LoadedRows rows = first.rows;
    const bool ended = first.ended;
    if (ended) {
        if (first.status == exitMemoryFailure) {
            FUZZ_CHECK(startsWith(system.stderrData, "Operating system error: "), "memory report '%s'",
                       system.stderrData.c_str());
        } else {
            FUZZ_CHECK(first.status == exitReported, "the run ended with status %d; report '%s'", first.status,
                       system.stderrData.c_str());
            checkReport(system.stderrData, failAtEnd);
        }
    }

    FUZZ_CHECK(system.opens.size() == 1 && system.opens[0].substr(0, system.opens[0].find('|')) == fileName,
               "%zu opens, the first '%s'", system.opens.size(), system.opens.empty() ? "" : system.opens[0].c_str());
    FUZZ_CHECK(system.openHandles() == 0, "%d handles left open", system.openHandles());
    FUZZ_CHECK(fuzz::runtime().table.find(waveformFile1.connection) == nullptr, "connection 11 left in the table");
    FUZZ_CHECK(system.stdoutData.empty(), "%zu bytes written to standard output", system.stdoutData.size());

    const std::int32_t count = rows.count;
    FUZZ_CHECK(ended || !failAtEnd, "a failed read passed for the end of the data (%d rows)", count);
    if (!ended) {
        FUZZ_CHECK(system.stderrData.empty(), "a normal return wrote '%s'", system.stderrData.c_str());
        FUZZ_CHECK(count >= 0, "row count %d", count);
        // The interval is the difference of the first two times as stored,
        // zeros included (a NaN time gives a NaN interval).
        const double interval = series->time(2) - series->time(1);
        FUZZ_CHECK(std::memcmp(&rows.interval, &interval, sizeof interval) == 0 ||
                       (rows.interval != rows.interval && interval != interval),
                   "interval %a for times %a and %a", rows.interval, series->time(1), series->time(2));
        // Every counted row takes at least one byte of the file.
        FUZZ_CHECK(static_cast<std::size_t>(count) <= size, "%d rows from %zu bytes", count, size);
        for (const Text90& item : header) {
            FUZZ_CHECK(std::memchr(item.data(), '\n', item.size()) == nullptr &&
                           std::memchr(item.data(), '\r', item.size()) == nullptr,
                       "a header item holds a record end");
        }
        // A short row may have been stored at count + 1, nothing after it.
        for (int k = count + 2; k <= count + 3 && k <= mwv; ++k) {
            FUZZ_CHECK(series->time(k) == 0 && series->c1(k) == 0 && series->c2(k) == 0 && series->c3(k) == 0,
                       "row %d stored beyond the short row after %d rows", k, count);
        }
    }

    // Served a byte per read, a long input costs many times its whole load,
    // so the comparison keeps to inputs of up to 4 KiB: every layout of a
    // value and its neighbours fits many times over.
    if (!pieces && size <= 4096 && first.status != exitMemoryFailure) {
        const std::string report = system.stderrData;
        fuzz::endRun();
        FakeSystem& bytewise = fuzz::startRun(data, size, fileName, Delivery::ShortReads, 1, failAtEnd);
        const Load second = load(*byteSeries, byteHeader);
        FUZZ_CHECK(second.ended == ended && second.status == first.status && bytewise.stderrData == report,
                   "read byte by byte the load ended differently: '%s' against '%s'", bytewise.stderrData.c_str(),
                   report.c_str());
        FUZZ_CHECK(second.rows.count == rows.count && sameBits(second.rows.interval, rows.interval),
                   "read byte by byte: %d rows, interval %a; in one piece: %d rows, interval %a",
                   second.rows.count, second.rows.interval, rows.count, rows.interval);
        const int stored = static_cast<int>(std::min<std::size_t>(mwv, size + 3));
        for (int k = 1; k <= stored; ++k) {
            FUZZ_CHECK(sameBits(series->time(k), byteSeries->time(k)) && sameBits(series->c1(k), byteSeries->c1(k)) &&
                           sameBits(series->c2(k), byteSeries->c2(k)) && sameBits(series->c3(k), byteSeries->c3(k)),
                       "row %d differs when read byte by byte", k);
        }
        for (int k = 0; k < 4; ++k) {
            FUZZ_CHECK(header[k] == byteHeader[k], "header item %d differs when read byte by byte", k + 1);
        }
        clear(*byteSeries, size);
    }

    clear(*series, size);
    fuzz::endRun();
    return 0;
}
