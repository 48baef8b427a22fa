#include "run/RunSequence.h"

#include "output/RatioTable.h"
#include "run/ConsoleDialogue.h"
#include "run/PhaseTimer.h"
#include "run/RunPhases.h"
#include "spectral/TransformLength.h"
#include "textio/runtime/Termination.h"

namespace aratio {

void runSequence(RunData& d) {
    PhaseTimer timer;

    writeOpeningRecords();
    promptForFileName(1, d.infile1);
    promptForFileName(2, d.infile2);

    timer.start(Phase::Reading);
    loadWaveformFiles(d);  // also sets nt1, dt1, nt2, dt2
    timer.stop();

    writeCountsAndIntervals(d);
    if (d.nt1 != d.nt2) stopRun();
    if (!(d.dt1 == d.dt2)) stopRun();  // exact; a NaN interval never matches
    d.nt = d.nt1;
    d.dt = d.dt1;

    const TransformLength length = chooseTransformLength(d.nt);
    if (!length.found) {
        writeOverLengthMessage();
        stopRun();
    }
    d.nf = length.nf;
    d.if1 = length.if1;
    writeTransformLength(d);

    timer.start(Phase::Transforms);
    padComponents(d);
    transformAll(d);
    timer.start(Phase::Ratios);
    computeRatios(d);
    timer.stop();

    writeFrequencyAxis(d);
    announceTableFile();

    timer.start(Phase::Table);
    writeRatioTable(d.nom, d.dom, d.yx1, d.yx2, d.yx3);
    timer.stop();
    timer.report();

    stopRun();
}

}  // namespace aratio
