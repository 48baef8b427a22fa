/*
 * Drives one run from banner to table, passing each phase's results to the next and copying
 * reported values into the outcome. Both files must agree in row count and interval before a
 * single nt and dt can stand for the two. Ends are raised through the run's Termination, so
 * control leaves by exception and the outcome keeps what was noted until then.
 */
#include "run/RunSequence.h"

#include "output/RatioTable.h"
#include "run/ConsoleDialogue.h"
#include "run/PhaseTimer.h"
#include "run/RunPhases.h"
#include "spectral/SpectralRatio.h"
#include "spectral/TransformLength.h"

namespace aratio {

void runSequence(const RunParts& parts, const CommandLine& commandLine, RunOutcome& outcome) {
    ConnectionTable& connections = parts.connections;
    RunData& d = parts.data;
    TranscriptFigures& figures = outcome.transcript;
    PhaseTimer timer;

    writeOpeningRecords(connections);
    const FileNames names = askForFileNames(connections, commandLine);

    timer.start(Phase::Reading);
    const LoadedFiles loaded = loadWaveformFiles(connections, names, {d.time1, d.xr1, d.xr2, d.xr3},
                                                 {d.time2, d.yr1, d.yr2, d.yr3});
    timer.stop();

    const LoadedRows& file1 = loaded.file1.rows;
    const LoadedRows& file2 = loaded.file2.rows;
    writeCountsAndIntervals(connections, file1, file2);
    // Set after the records are written, so a failure while writing them leaves the flag false.
    // The later groups follow the same order.
    figures.countsWritten = true;
    figures.nt1 = file1.count;
    figures.dt1 = file1.interval;
    figures.nt2 = file2.count;
    figures.dt2 = file2.interval;
    // The counts are already in the transcript here, so a run with 4000 and 4001 rows shows both
    // numbers before it ends.
    if (file1.count != file2.count) parts.ends.stop();
    if (!(file1.interval == file2.interval)) parts.ends.stop();  // exact; a NaN interval never matches
    const std::int32_t nt = file1.count;
    const double dt = file1.interval;

    const TransformLength length = chooseTransformLength(nt);
    // Without a usable length the run must end here, since nf sizes the padding, transforms and
    // ratios below.
    if (!length.found) {
        writeOverLengthMessage(connections);
        parts.ends.stop();
    }
    writeTransformLength(connections, length);
    figures.lengthWritten = true;
    figures.if1 = length.if1;
    figures.nf = length.nf;
    const std::int32_t nf = length.nf;

    timer.start(Phase::Transforms);
    padComponents(nt, nf, {&d.xr1, &d.xr2, &d.xr3}, {&d.fx1, &d.fx2, &d.fx3});
    padComponents(nt, nf, {&d.yr1, &d.yr2, &d.yr3}, {&d.fy1, &d.fy2, &d.fy3});
    ComplexSeries* const spectra[] = {&d.fx1, &d.fx2, &d.fx3, &d.fy1, &d.fy2, &d.fy3};
    transformAll(nf, d.twiddleQuads, spectra);
    // Starting a phase also closes the one in progress, so no stop is needed after the transforms.
    timer.start(Phase::Ratios);
    computeRatios(nf, {&d.fy1, &d.fy2, &d.fy3}, {&d.fx1, &d.fx2, &d.fx3}, {&d.yx1, &d.yx2, &d.yx3});
    const FrequencyAxis axis = frequencyAxis(nf, dt);
    timer.stop();

    writeFrequencyAxis(connections, axis);
    figures.axisWritten = true;
    figures.dur = axis.dur;
    figures.dom = axis.dom;
    figures.nom = axis.nom;
    figures.eom = axis.eom;
    figures.highestFrequency = highestFrequency(axis.eom);
    announceTableFile(connections);

    timer.start(Phase::Table);
    writeRatioTable(connections, axis.nom, axis.dom, d.yx1, d.yx2, d.yx3);
    // Must precede the final stop: Run::execute tests this flag when it catches the end, and hands
    // the series to its callback if it is set.
    outcome.tableWritten = true;
    timer.stop();
    timer.report(parts.system, parts.errorHandle);

    parts.ends.stop();
}

}  // namespace aratio
