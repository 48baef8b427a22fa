#pragma once
// Loading a waveform file: a header of four free-form text items, then rows
// of a time and three component values, read until the end of the file.

#include <array>
#include <cstdint>
#include <vector>

#include "common/FixedText.h"
#include "common/Series.h"
#include "common/StatementLines.h"
#include "textio/runtime/ConnectionTable.h"

namespace aratio {

// A waveform file's connection and the line numbers of its open, header read
// and row read, printed by the error reports of those steps.  (Its close
// reports nothing, so it needs no line.)
struct WaveformFile {
    int connection;
    int openLine;
    int headerLine;
    int rowLine;
};

inline constexpr WaveformFile waveformFile1{11, line::openFile1, line::headerFile1, line::rowFile1};
inline constexpr WaveformFile waveformFile2{12, line::openFile2, line::headerFile2, line::rowFile2};

// Where one file's data go: the four header items and the time and component
// series, row k at element k.
struct WaveformDestination {
    std::array<Text90*, 4> header;
    RealSeries& time;
    RealSeries& c1;
    RealSeries& c2;
    RealSeries& c3;
};

// What a load found: the number of complete rows and the sample interval,
// time(2) - time(1).  With fewer than two rows the interval takes the zeros
// that the time series held before (0 - time(1) for one row, 0 for none).
struct LoadedRows {
    std::int32_t count;
    double interval;
};

// Opens, among `connections`, the file named by the 90-character `name`, reads the four header
// items, then reads row after row until the end of the file.  A row cut short
// by the end of the file is stored at (count + 1) but not counted.  Rows
// beyond the capacity of the series are counted but not stored.  Every
// failure other than the end of the file during a row ends the run.
LoadedRows loadWaveform(ConnectionTable& connections, const WaveformFile& file, const Text90& name,
                        const WaveformDestination& into);

// Every complete row of a waveform file, however many: the header items and
// the rows as time, NS, EW, UD in turn.
struct WaveformRows {
    std::array<Text90, 4> header;
    std::vector<double> rows;
};

// The same reading as loadWaveform (the same open, statements and reports),
// into memory that grows with the file instead of the run's series, for
// readers not bound by the run's capacity.  A row cut short by the end of
// the file is left out; items the header leaves out stay blank.
WaveformRows loadWaveformRows(ConnectionTable& connections, const WaveformFile& file, const Text90& name);

}  // namespace aratio
