#pragma once
// One run of the tool as an object that owns everything the run touches: its
// table of connections, the system calls it was handed, its report state, its
// working directory and, while it runs, its storage.  Two runs on two threads
// share nothing mutable, so a caller may run many pairs in one process.
//
//   Run run(realSystemCalls(), {.input = 0, .output = out, .error = err}, directory);
//   RunOutcome outcome = run.execute(parseCommandLine(arguments));
//
// The transcript goes to the standard output handle and the error report to
// the standard error handle, byte for byte as the command-line tool writes
// them; ARatio.csv and every relative file name are taken from `directory`.
// execute never ends the process: every end of the run, a memory failure
// included, comes back as the outcome's status.

#include <fcntl.h>

#include <functional>

#include "common/SystemCalls.h"
#include "run/CommandLine.h"
#include "run/RunOutcome.h"
#include "textio/runtime/ConnectionTable.h"
#include "textio/runtime/Termination.h"

namespace aratio {

struct RunData;

class Run {
public:
    // `directory` is a descriptor of the run's working directory, kept open
    // by the caller for the life of the run, or AT_FDCWD for the process's.
    // Making a run allocates nothing, so that even the memory report of a
    // run that finds no memory at all can be written.
    explicit Run(SystemCalls& system, StandardHandles handles = {}, int directory = AT_FDCWD);
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Runs with the names of `commandLine` (UseNames), or asks for them on
    // standard input (AskForNames).  The outcome's error report points into
    // this run and stays valid until it runs again.
    RunOutcome execute(const CommandLine& commandLine);
    // The same, and once the run has written its table, `written` sees the
    // run's series as they stand (the rows it read, from 1 to NT) with the
    // outcome so far, before the run's storage goes: a caller that computes
    // more from the same records need not read them again.
    RunOutcome execute(const CommandLine& commandLine,
                       const std::function<void(const RunData&, const RunOutcome&)>& written);

    // For a front end whose process meets an allocation failure where
    // nothing can catch it: writes the memory report, closes the run's
    // connections and returns the status to end the process with.
    int endWithMemoryReport() noexcept;

private:
    SystemCalls& system_;
    StandardHandles handles_;
    Termination ends_;
    ConnectionTable connections_;
};

}  // namespace aratio
