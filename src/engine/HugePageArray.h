// A fixed number of doubles, zero at first, in memory the kernel is asked to
// back with 2 MiB pages: for the large arrays a process keeps and reads over
// and over, such as a smoother's kept weights.
//
// Such an array is tens of megabytes written once.  With ordinary 4 KiB
// pages its first writes cost a page fault every 4 KiB, and on a virtual
// machine those faults took longer than evaluating the weights themselves;
// with huge pages they are a few.  Memory that malloc hands out comes
// without the advice when it lies in another thread's arena, whatever the
// allocator's tunables say, so the array maps its own.  Where the kernel
// gives no huge pages it is ordinary memory.
//
//   HugePageArray weights(rows * centres);   // every value 0.0
//   weights.data()[k] = w;
//
// Move-only; the memory goes back to the system when the array ends.
#pragma once

#include <cstddef>

namespace aratio::engine {

class HugePageArray {
public:
    HugePageArray() = default;
    // Throws std::bad_alloc where the memory cannot be had.
    explicit HugePageArray(std::size_t count);
    ~HugePageArray();
    HugePageArray(HugePageArray&& other) noexcept;
    HugePageArray& operator=(HugePageArray&& other) noexcept;
    HugePageArray(const HugePageArray&) = delete;
    HugePageArray& operator=(const HugePageArray&) = delete;

    double* data() { return values_; }
    const double* data() const { return values_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

private:
    void release() noexcept;

    void* mapping_ = nullptr;
    std::size_t mappedBytes_ = 0;
    double* values_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace aratio::engine
