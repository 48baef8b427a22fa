#include "run/RunSequence.h"

#include "output/RatioTable.h"
#include "run/ConsoleDialogue.h"
#include "run/PhaseTimer.h"
#include "run/RunData.h"
#include "run/RunPhases.h"
#include "run/RunStorage.h"
#include "spectral/SpectralRatio.h"
#include "spectral/TransformLength.h"
#include "textio/runtime/Termination.h"

namespace aratio {

void runSequence(const CommandLine& commandLine) {
    RunData& d = allocateRunData();
    PhaseTimer timer;

    writeOpeningRecords();
    const FileNames names = askForFileNames(commandLine);

    timer.start(Phase::Reading);
    const LoadedFiles loaded =
        loadWaveformFiles(names, {d.time1, d.xr1, d.xr2, d.xr3}, {d.time2, d.yr1, d.yr2, d.yr3});
    timer.stop();

    const LoadedRows& file1 = loaded.file1.rows;
    const LoadedRows& file2 = loaded.file2.rows;
    writeCountsAndIntervals(file1, file2);
    if (file1.count != file2.count) stopRun();
    if (!(file1.interval == file2.interval)) stopRun();  // exact; a NaN interval never matches
    const std::int32_t nt = file1.count;
    const double dt = file1.interval;

    const TransformLength length = chooseTransformLength(nt);
    if (!length.found) {
        writeOverLengthMessage();
        stopRun();
    }
    writeTransformLength(length);
    const std::int32_t nf = length.nf;

    timer.start(Phase::Transforms);
    padComponents(nt, nf, {&d.xr1, &d.xr2, &d.xr3}, {&d.fx1, &d.fx2, &d.fx3});
    padComponents(nt, nf, {&d.yr1, &d.yr2, &d.yr3}, {&d.fy1, &d.fy2, &d.fy3});
    ComplexSeries* const spectra[] = {&d.fx1, &d.fx2, &d.fx3, &d.fy1, &d.fy2, &d.fy3};
    transformAll(nf, d.twiddleQuads, spectra);
    timer.start(Phase::Ratios);
    computeRatios(nf, {&d.fy1, &d.fy2, &d.fy3}, {&d.fx1, &d.fx2, &d.fx3}, {&d.yx1, &d.yx2, &d.yx3});
    const FrequencyAxis axis = frequencyAxis(nf, dt);
    timer.stop();

    writeFrequencyAxis(axis);
    announceTableFile();

    timer.start(Phase::Table);
    writeRatioTable(axis.nom, axis.dom, d.yx1, d.yx2, d.yx3);
    timer.stop();
    timer.report();

    stopRun();
}

}  // namespace aratio
