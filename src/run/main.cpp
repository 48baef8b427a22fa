// aratio: Fourier amplitude ratio of two three-component waveform records.

#include "run/CommandLine.h"
#include "run/RunSequence.h"
#include "textio/runtime/ConnectionTable.h"

int main(int argc, char** argv) {
    const aratio::CommandLine commandLine = aratio::applyCommandLine(argc, argv);  // returns only when a run follows
    aratio::connectStandardStreams();
    aratio::runSequence(commandLine);
}
