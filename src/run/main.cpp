// aratio: Fourier amplitude ratio of two three-component waveform records.

#include <cstdlib>
#include <new>
#include <sys/mman.h>

#include "run/CommandLine.h"
#include "run/RunData.h"
#include "run/RunSequence.h"
#include "textio/ConnectionTable.h"
#include "textio/Termination.h"

namespace {

// The run's series take about 7 MB, all of it touched by a long record.
// Huge pages turn the some 1700 page faults of ordinary pages into a few.
aratio::RunData* allocateRunData() {
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    constexpr std::size_t size = (sizeof(aratio::RunData) + hugePage - 1) / hugePage * hugePage;
    void* storage = std::aligned_alloc(hugePage, size);
    if (storage == nullptr) aratio::reportMemoryFailure();
    ::madvise(storage, size, MADV_HUGEPAGE);  // only advice: ordinary pages work too
    return new (storage) aratio::RunData();
}

}  // namespace

int main(int argc, char** argv) {
    aratio::applyCommandLine(argc, argv);  // returns only when a run follows
    aratio::connectStandardStreams();
    aratio::runSequence(*allocateRunData());
}
