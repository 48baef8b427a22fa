#pragma once
// The fixed sequence of one run: dialogue, loading of both waveform files,
// the two consistency checks, transform length, transforms, ratios, report
// and table.  It never returns: every end goes through stopRun or an error
// report.

#include "run/CommandLine.h"

namespace aratio {

// Runs with the names of `commandLine`, or asks for them when it gives none;
// the run's storage is obtained first.
[[noreturn]] void runSequence(const CommandLine& commandLine);

}  // namespace aratio
