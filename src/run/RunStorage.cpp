#include "run/RunStorage.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace aratio {

// The run's series take about 7 MB and must read as zero where nothing was
// stored (the second time of a file with fewer than two rows).  A block this
// large comes from the system as fresh zero pages, and calloc knows it and
// hands them over untouched: the zeros cost nothing, a page is first touched
// when the run stores into it, and a short record never touches most of them.
// The data are placed on a 2 MiB boundary inside the block, so that on Linux
// the advice below can back them with huge pages, turning the some 1700 faults
// of ordinary pages into a few.
RunStorage::RunStorage() {
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    constexpr std::size_t size = (sizeof(RunData) + hugePage - 1) / hugePage * hugePage;
    std::size_t space = size + hugePage;
    block_ = std::calloc(1, space);
    if (block_ == nullptr) throw std::bad_alloc();
    void* storage = block_;
    std::align(hugePage, size, storage, space);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    ::madvise(storage, size, MADV_HUGEPAGE);  // only advice: ordinary pages work too
#endif
    // calloc creates the data in its block with every byte zero, which is
    // what value-initialisation would store, without a constructor writing
    // 7 MB of zeros over the zeros again.  RunData is trivially destructible,
    // so freeing the block ends it.
    static_assert(std::is_aggregate_v<RunData>, "the run's data must come into being in zeroed memory");
    static_assert(std::is_trivially_destructible_v<RunData>, "the run's data end when their block is freed");
    data_ = std::launder(static_cast<RunData*>(storage));
}

RunStorage::~RunStorage() { std::free(block_); }

}  // namespace aratio
