/*
 * Carries out the steps that treat both files or all components alike: loading, zero-padding,
 * transforming and dividing. The series belong to the caller and are reached through references
 * and pointers, so results pass from one step to the next in place: padded spectra are transformed
 * where they lie, then divided into the ratios.
 */
#include "run/RunPhases.h"

#include <stdexcept>

#include "spectral/SpectralRatio.h"
#include "spectral/TransformLength.h"

namespace aratio {

LoadedFiles loadWaveformFiles(const FileNames& names, const RecordSeries& rows1, const RecordSeries& rows2) {
    LoadedFiles loaded{};
    const auto load = [](const WaveformFile& file, const Text90& name, const RecordSeries& rows, LoadedFile& into) {
        std::array<Text90, 4>& header = into.header;
        into.rows = loadWaveform(file, name,
                                 {{&header[0], &header[1], &header[2], &header[3]}, rows.time, rows.c1, rows.c2, rows.c3});
    };
    load(waveformFile1, names.infile1, rows1, loaded.file1);
    load(waveformFile2, names.infile2, rows2, loaded.file2);
    return loaded;
}

void padComponents(std::int32_t nt, std::int32_t nf, const Components& components, const Spectra& spectra) {
    // Checked before the casts below, where a negative count would turn into a huge unsigned
    // length. With nt = 3 and nf = 4, three samples are copied and the fourth element is zero.
    if (nt < 0 || nt > nf || nf > mwv) {
        throw std::invalid_argument("padComponents: need 0 <= nt <= nf <= mwv");
    }
    const auto rows = static_cast<std::size_t>(nt);
    const auto length = static_cast<std::size_t>(nf);
    for (std::size_t c = 0; c < components.size(); ++c) {
        padComponent(std::span<const double>(components[c]->data(), rows), std::span<Complex>(spectra[c]->data(), length));
    }
}

void transformAll(std::int32_t nf, std::span<TwiddleQuad> factorStorage, std::span<ComplexSeries* const> spectra) {
    if (nf > ComplexSeries::size()) {
        throw std::invalid_argument("transformAll: length exceeds the series");
    }
    // One table serves all the transforms because they share the same length and sign; it must
    // outlive the loop.
    const TwiddleTable twiddles(nf, -1, factorStorage);
    for (ComplexSeries* s : spectra) wvfast(nf, s->data(), twiddles);
}

void computeRatios(std::int32_t nf, const ConstSpectra& fy, const ConstSpectra& fx, const Spectra& yx) {
    if (nf < 0 || nf > mwv) {
        throw std::invalid_argument("computeRatios: need 0 <= nf <= mwv");
    }
    const auto length = static_cast<std::size_t>(nf);
    for (std::size_t c = 0; c < yx.size(); ++c) {
        divideSpectra(std::span<const Complex>(fy[c]->data(), length), std::span<const Complex>(fx[c]->data(), length),
                      std::span<Complex>(yx[c]->data(), length));
    }
}

}  // namespace aratio
