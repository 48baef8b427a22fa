// Loading a waveform file of 32768 rows (the longest record the run can
// transform) through the free-form scanner, from a real file, in two common
// layouts: fixed-width fields padded with blanks and ended by CR LF, and
// printf's "%.6E" columns with single blanks and LF.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include <unistd.h>

#include "common/FixedText.h"
#include "run/RunData.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/runtime/Termination.h"
#include "waveform/WaveformReader.h"

namespace {

constexpr int benchRows = 32768;

// A value in the usual scientific layout of such files: " -0.9876543E-02".
void appendValue(std::string& out, std::mt19937& random) {
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> exponent(0, 6);
    out += (random() & 1) ? " -0." : "  0.";
    out += static_cast<char>('1' + digit(random) % 9);
    for (int k = 0; k < 6; ++k) out += static_cast<char>('0' + digit(random));
    int e = exponent(random) - 3;
    out += e < 0 ? "E-0" : "E+0";
    out += static_cast<char>('0' + (e < 0 ? -e : e));
}

// A row as C's printf writes it: "%.6E %.6E %.6E %.6E\n", a time column
// in steps of 0.01 and three components of normally distributed values.
void appendPrintfRow(std::string& out, int row, std::mt19937& random) {
    std::normal_distribution<double> component(0.0, 1e-2);
    char text[128];
    const int length = std::snprintf(text, sizeof text, "%.6E %.6E %.6E %.6E\n", row * 0.01, component(random),
                                     component(random), component(random));
    out.append(text, static_cast<std::size_t>(length));
}

enum class Layout { paddedFields, printfColumns };

// Written once into a private temporary directory and removed at exit.
class BenchFile {
public:
    explicit BenchFile(Layout layout) {
        dir_ = std::filesystem::temp_directory_path() /
               ("aratio-reading-bench-" + std::to_string(::getpid()) +
                (layout == Layout::printfColumns ? "-columns" : "-padded"));
        std::filesystem::create_directories(dir_);
        path_ = dir_ / "wave.txt";
        std::string data = layout == Layout::printfColumns ? "STA01 HHZ 100Hz acc\n" : "'Station A' NS EW UD\r\n";
        std::mt19937 random(12345);
        for (int row = 1; row <= benchRows; ++row) {
            if (layout == Layout::printfColumns) {
                appendPrintfRow(data, row - 1, random);
                continue;
            }
            for (int k = 0; k < 4; ++k) appendValue(data, random);
            data += "\r\n";
        }
        std::ofstream(path_, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        size_ = data.size();
    }
    ~BenchFile() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::size_t size() const { return size_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
    std::size_t size_ = 0;
};

const BenchFile& benchFile(Layout layout) {
    static const BenchFile padded(Layout::paddedFields);
    static const BenchFile columns(Layout::printfColumns);
    return layout == Layout::printfColumns ? columns : padded;
}

void BM_LoadWaveform(benchmark::State& state) {
    const BenchFile& file = benchFile(static_cast<Layout>(state.range(0)));
    aratio::Termination ends(aratio::realSystemCalls(), 2);
    aratio::ConnectionTable table(aratio::realSystemCalls(), ends);
    ends.attach(table);
    auto d = std::make_unique<aratio::RunData>();
    aratio::Text90 name{};
    std::array<aratio::Text90, 4> header{};

    std::string path = file.path().string();
    if (path.size() > name.size()) {
        state.SkipWithError("temporary path longer than 90 characters");
        return;
    }
    name.fill(' ');
    path.copy(name.data(), path.size());

    std::int32_t count = 0;
    for (auto _ : state) {
        count = aratio::loadWaveform(table, aratio::waveformFile1, name,
                                     {{&header[0], &header[1], &header[2], &header[3]}, d->time1, d->xr1, d->xr2, d->xr3})
                    .count;
        benchmark::DoNotOptimize(d->xr3.data());
        benchmark::ClobberMemory();
    }
    if (count != benchRows) state.SkipWithError("wrong row count");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
    state.counters["rows"] = count;
}
BENCHMARK(BM_LoadWaveform)
    ->ArgName("layout")
    ->Arg(static_cast<int>(Layout::paddedFields))
    ->Arg(static_cast<int>(Layout::printfColumns))
    ->Unit(benchmark::kMillisecond);

}  // namespace
