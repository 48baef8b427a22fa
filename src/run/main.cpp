// aratio: Fourier amplitude ratio of two three-component waveform records.

#include "run/RunSequence.h"
#include "run/RunStorage.h"
#include "textio/ConnectionTable.h"

int main() {
    aratio::connectStandardStreams();
    aratio::runSequence(aratio::allocateRunData());
}
