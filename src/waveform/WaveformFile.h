#pragma once
// One waveform file read as the tool reads it, outside a run: for the Python
// API, which hands a file's recording to a notebook.  The reading is the
// run's own (loadWaveformRows: the same open, the same free-form statements),
// with a connection table and a report of its own, so that a file the tool
// would refuse is refused with the tool's report, word for word.

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/SystemCalls.h"

namespace aratio {

// The tool's error report for the file, as it would write it on standard
// error (two lines, without the last line feed), e.g.
//   At line 28 of file aratio (connection 11, file 'a.txt')
//   aratio runtime error: End of file
class WaveformRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WaveformFileContents {
    std::array<std::string, 4> header;  // the four items without trailing blanks
    std::vector<double> rows;           // time, NS, EW, UD per row
};

// Reads the file `name` (relative names from the directory `directory`, a
// descriptor the caller keeps open, or AT_FDCWD) as the tool reads its first
// file.  Unlike the tool's run, which would create a missing file empty, it
// creates nothing: a missing file gets the report "File '...' does not
// exist".  `name` is at most 90 bytes and does not end with a blank (the
// tool's typed name; std::invalid_argument otherwise).  Throws
// WaveformRefused, or std::bad_alloc when memory runs out.
WaveformFileContents readWaveformFile(SystemCalls& system, int directory, std::string_view name);

}  // namespace aratio
