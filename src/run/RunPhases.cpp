#include "run/RunPhases.h"

#include <stdexcept>

#include "spectral/SpectralRatio.h"
#include "spectral/TransformLength.h"
#include "spectral/Wvfast.h"
#include "waveform/WaveformReader.h"

namespace aratio {

void loadWaveformFiles(RunData& d) {
    const LoadedRows file1 =
        loadWaveform(waveformFile1, d.infile1, {{&d.head1, &d.head2, &d.head3, &d.head4}, d.time1, d.xr1, d.xr2, d.xr3});
    const LoadedRows file2 =
        loadWaveform(waveformFile2, d.infile2, {{&d.head5, &d.head6, &d.head7, &d.head8}, d.time2, d.yr1, d.yr2, d.yr3});
    // The row counters end one past the last complete row.
    d.i = file1.count + 1;
    d.j = file2.count + 1;
    d.nt1 = file1.count;
    d.dt1 = file1.interval;
    d.nt2 = file2.count;
    d.dt2 = file2.interval;
}

void padComponents(RunData& d) {
    const RealSeries* const from[] = {&d.xr1, &d.xr2, &d.xr3, &d.yr1, &d.yr2, &d.yr3};
    ComplexSeries* const to[] = {&d.fx1, &d.fx2, &d.fx3, &d.fy1, &d.fy2, &d.fy3};
    for (int s = 0; s < 6; ++s) padComponent(d.nt, d.nf, *from[s], *to[s]);
}

void transformAll(RunData& d) {
    const std::int32_t n = d.nf;
    if (n > ComplexSeries::size()) {
        throw std::invalid_argument("transformAll: length exceeds the series");
    }
    const TwiddleTable twiddles(n, -1, d.twiddleQuads);
    for (ComplexSeries* s : {&d.fx1, &d.fx2, &d.fx3, &d.fy1, &d.fy2, &d.fy3}) {
        wvfast(n, s->data(), twiddles);
    }
}

void computeRatios(RunData& d) {
    divideSpectra(d.nf, d.fy1, d.fx1, d.yx1);
    divideSpectra(d.nf, d.fy2, d.fx2, d.yx2);
    divideSpectra(d.nf, d.fy3, d.fx3, d.yx3);
    const FrequencyAxis axis = frequencyAxis(d.nf, d.dt);
    d.dur = axis.dur;
    d.dom = axis.dom;
    d.nom = axis.nom;
    d.eom = axis.eom;
}

}  // namespace aratio
