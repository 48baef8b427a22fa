// The converter's file access: reading an input whole, replacing OUT
// through a file of its own, writing standard output.  Every system call goes
// through the SystemCalls the caller hands over, so tests can make any of
// them fail; the rest of the converter works on whole byte buffers.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/SystemCalls.h"

namespace aratio::convert {

// Memory for n bytes, released with std::free; throws std::bad_alloc.
void* allocateLarge(std::size_t n);

// An allocator whose resize leaves new bytes as they are: a file's buffer is
// filled by read() straight away, so zeroing it first would only cost a pass
// over megabytes.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    // Buffers of megabytes are asked for in huge pages where the kernel has
    // them: a file's buffer is then mapped in a few faults instead of one per
    // 4 KiB page.
    T* allocate(std::size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using FileBytes = std::vector<unsigned char, UninitialisedAllocator<unsigned char>>;

// The whole content of an input, opened read-only.  Throws ConversionError
// naming the file and the system's reason.
FileBytes readWholeFile(SystemCalls& system, const std::string& name);

// Writes text to OUT through a new file of its own in OUT's directory
// (created exclusively, never an existing one) that is renamed over OUT only
// when it is complete; on any failure the new file is removed and OUT is left
// as it was.  Refuses an OUT that is one of the inputs.  Throws
// ConversionError naming OUT and the reason.
void replaceFile(SystemCalls& system, const std::string& out, std::string_view text,
                 const std::vector<std::string>& inputs);

// Writes all of text to standard output; throws ConversionError on failure.
void writeStandardOutput(SystemCalls& system, std::string_view text);

}  // namespace aratio::convert
