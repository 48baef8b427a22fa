#pragma once
// The phases of a run that work on the data of both files at once.  Each
// takes the values and series it reads and returns, or stores into the
// series it is given, what it produces.

#include <array>
#include <cstdint>
#include <span>

#include "common/FixedText.h"
#include "common/Series.h"
#include "run/ConsoleDialogue.h"
#include "spectral/Wvfast.h"
#include "waveform/WaveformReader.h"

namespace aratio {

// Where one file's rows are stored: the time and the three components.
struct RecordSeries {
    RealSeries& time;
    RealSeries& c1;
    RealSeries& c2;
    RealSeries& c3;
};

// What loading a file gives besides its rows: the four header items (read
// past, the run shows none of them) and the row count and sample interval.
struct LoadedFile {
    std::array<Text90, 4> header;
    LoadedRows rows;
};

struct LoadedFiles {
    LoadedFile file1;  // nt1, dt1
    LoadedFile file2;  // nt2, dt2
};

// Loads file No.1 into `rows1`, closes it, then file No.2 into `rows2`, both
// opened among `connections`.  Every failure ends the run.
LoadedFiles loadWaveformFiles(ConnectionTable& connections, const FileNames& names, const RecordSeries& rows1,
                              const RecordSeries& rows2);

// The three components of one file, and three spectra.
using Components = std::array<const RealSeries*, 3>;
using Spectra = std::array<ComplexSeries*, 3>;
using ConstSpectra = std::array<const ComplexSeries*, 3>;

// spectra[c] from components[c], copied up to nt and zero up to nf.  Throws
// std::invalid_argument unless 0 <= nt <= nf <= mwv.
void padComponents(std::int32_t nt, std::int32_t nf, const Components& components, const Spectra& spectra);

// Transforms each series in the order given, with n = nf and ind = -1,
// sharing one twiddle table built in `factorStorage`.  Throws
// std::invalid_argument when nf exceeds the series or the storage.
void transformAll(std::int32_t nf, std::span<TwiddleQuad> factorStorage, std::span<ComplexSeries* const> spectra);

// yx[c] = fy[c] / fx[c] for elements 1..nf.  Throws std::invalid_argument
// unless 0 <= nf <= mwv.
void computeRatios(std::int32_t nf, const ConstSpectra& fy, const ConstSpectra& fx, const Spectra& yx);

}  // namespace aratio
