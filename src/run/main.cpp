// aratio: Fourier amplitude ratio of two three-component waveform records.

#include "run/RunData.h"
#include "run/RunSequence.h"
#include "textio/ConnectionTable.h"

namespace {
// Fixed storage for the whole run, zero from the start.
aratio::RunData runData;
}  // namespace

int main() {
    aratio::connectStandardStreams();
    aratio::runSequence(runData);
}
