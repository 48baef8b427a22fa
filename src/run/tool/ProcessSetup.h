#pragma once
// The settings of the tool's process that a run, being a library call, must
// not make itself.  Only the command-line front end calls these.

#include "common/SystemCalls.h"
#include "run/Run.h"

namespace aratio {

// Puts the null device on a standard output or error handle that was closed,
// so that no file the run opens later takes its number and receives the
// transcript or a report.  A closed standard input stays closed: the run then
// ends at the first answer, before any open.
void occupyClosedOutputHandles(SystemCalls& system);

// A write to a closed pipe must come back as a refused write (EPIPE), not end
// the process.
void ignoreBrokenPipe();

// From here on an allocation failure that no handler of the run can take (one
// met where exceptions cannot pass) ends the process with `run`'s memory
// report instead of aborting.  `run` must live until the process ends.
void endUncaughtMemoryFailuresWith(Run& run);

}  // namespace aratio
