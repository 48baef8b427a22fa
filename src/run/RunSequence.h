#pragma once
// The fixed sequence of one run: dialogue, loading of both waveform files,
// the two consistency checks, transform length, transforms, ratios, report
// and table.

#include "run/CommandLine.h"
#include "run/RunData.h"
#include "run/RunOutcome.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/runtime/Termination.h"

namespace aratio {

// What the sequence works with: the run's connections (standard streams
// connected), the ends of the run, its data and where the phase timer reports.
struct RunParts {
    ConnectionTable& connections;
    Termination& ends;
    RunData& data;
    SystemCalls& system;
    int errorHandle;
};

// Runs with the names of `commandLine`, or asks for them when it gives none,
// noting in `outcome` what the transcript reports as it is written.  It never
// returns: every end goes through `parts.ends`, as a RunEnd.
[[noreturn]] void runSequence(const RunParts& parts, const CommandLine& commandLine, RunOutcome& outcome);

}  // namespace aratio
