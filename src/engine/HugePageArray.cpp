/*
 * Reserves zeroed memory for the array and hands it back once. On Linux the doubles start at the
 * first 2 MiB boundary inside a larger mapping, so the address to release and the address to use
 * are kept apart; elsewhere calloc gives one address for both. Moving passes the ownership on and
 * leaves the source empty.
 */
#include "engine/HugePageArray.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace aratio::engine {

HugePageArray::HugePageArray(std::size_t count) : count_(count) {
    if (count == 0) return;
    // Leaves 4 MiB of headroom, so that neither rounding up to a huge page nor adding one more can
    // wrap around.
    if (count > (SIZE_MAX - (std::size_t{4} << 20)) / sizeof(double)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(double);
#if defined(__linux__)
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    // One huge page more than the array, to start it on a huge page; fresh
    // anonymous memory reads as zero, so nothing is written to it here.
    mappedBytes_ = rounded + hugePage;
    mapping_ = ::mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    const auto address = reinterpret_cast<std::uintptr_t>(mapping_);
    // Moves up by less than one huge page, so the rounded size still fits in the mapping: an
    // address ending in 0x201000 becomes 0x400000.
    const std::uintptr_t aligned = (address + hugePage - 1) & ~(std::uintptr_t{hugePage} - 1);
    values_ = reinterpret_cast<double*>(aligned);
#if defined(MADV_HUGEPAGE)
    static_cast<void>(::madvise(values_, rounded, MADV_HUGEPAGE));  // only advice: ordinary pages work too
#endif
#else
    mapping_ = std::calloc(count, sizeof(double));
    if (mapping_ == nullptr) throw std::bad_alloc();
    values_ = static_cast<double*>(mapping_);
#endif
}

HugePageArray::~HugePageArray() { release(); }

HugePageArray::HugePageArray(HugePageArray&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)),
      values_(std::exchange(other.values_, nullptr)),
      count_(std::exchange(other.count_, 0)) {}

HugePageArray& HugePageArray::operator=(HugePageArray&& other) noexcept {
    if (this != &other) {
        // The old memory must go before its address is overwritten; the test above keeps a
        // self-move from freeing what it is about to keep.
        release();
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappedBytes_ = std::exchange(other.mappedBytes_, 0);
        values_ = std::exchange(other.values_, nullptr);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

// Leaves count_ and mappedBytes_ as they were: the assignment sets both right after, and the
// destructor has no more use for them.
void HugePageArray::release() noexcept {
    if (mapping_ == nullptr) return;
#if defined(__linux__)
    ::munmap(mapping_, mappedBytes_);
#else
    std::free(mapping_);
#endif
    mapping_ = nullptr;
    values_ = nullptr;
}

}  // namespace aratio::engine
