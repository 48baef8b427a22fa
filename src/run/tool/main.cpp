// aratio: Fourier amplitude ratio of two three-component waveform records.
// The front end: it reads the command line, makes the process's settings,
// runs once on the process's standard handles and working directory, and
// ends the process with the run's status.

#include <unistd.h>

#include <cstddef>
#include <optional>
#include <span>

#include "run/CommandLine.h"
#include "run/Run.h"
#include "run/tool/ProcessSetup.h"
#include "run/tool/ToolSystem.h"

int main(int argc, char** argv) {
    aratio::SystemCalls& system = aratio::toolSystemCalls();
    const std::span<const char* const> arguments(argv + 1, argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    const aratio::CommandLine commandLine = aratio::parseCommandLine(arguments);
    const aratio::StandardHandles handles;
    if (const std::optional<int> status = aratio::answerCommandLine(system, handles, commandLine)) ::_exit(*status);

    // Made before anything can fail, and static so that the terminate
    // handler can reach it; making it allocates nothing.
    static aratio::Run run(system, handles);
    aratio::endUncaughtMemoryFailuresWith(run);
    aratio::occupyClosedOutputHandles(system);
    aratio::ignoreBrokenPipe();
    // The process ends without running destructors, as it always has: the
    // run has closed what it opened.
    ::_exit(run.execute(commandLine).status);
}
