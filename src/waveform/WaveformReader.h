#pragma once
// Loading a waveform file: a header of four free-form text items, then rows
// of a time and three component values, read until the end of the file.

#include <array>
#include <cstdint>

#include "run/RunData.h"

namespace aratio {

// A waveform file's connection and the line numbers of its open, header read,
// row read and close, printed by the error reports of those steps.
struct WaveformFile {
    int connection;
    int openLine;
    int headerLine;
    int rowLine;
    int closeLine;
};

inline constexpr WaveformFile waveformFile1{11, 27, 28, 30, 33};
inline constexpr WaveformFile waveformFile2{12, 35, 36, 38, 41};

// Opens the file named by the 90-character `name`, reads the four header
// items into `header`, then reads row after row: row k goes to element k of
// `time`, `c1`, `c2`, `c3`.  `rowCounter` runs from 1 and ends one past the
// last complete row; the row count is returned.  A row cut short by the end
// of the file is stored at (count + 1) but not counted.  Rows beyond the
// capacity of the series are counted but not stored.  Every failure other
// than the end of the file during a row ends the run.
std::int32_t loadWaveform(const WaveformFile& file, const Text90& name, std::array<Text90*, 4> header,
                          RealSeries& time, RealSeries& c1, RealSeries& c2, RealSeries& c3,
                          std::int32_t& rowCounter);

// Loads file No.1 (infile1) and then file No.2 (infile2) into the run's data
// and derives their row counts nt1, nt2 and sample intervals dt1, dt2 from
// the first two times.
void loadWaveformFiles(RunData& d);

}  // namespace aratio
