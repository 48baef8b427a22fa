// Linked with the tool's own main into a test-only executable, so that whole
// runs can meet faults the real system seldom gives on demand.  The shipped
// tool has none of this.  Steered by the environment:
//
//   ARATIO_FAIL_ALLOCATION=N         the N-th allocation of the process fails
//   ARATIO_FAIL_ALLOCATIONS_FROM=N   every allocation from the N-th on fails
//   ARATIO_FAIL_READ=PATH:N          reads of the file opened by PATH fail with
//                                    EIO once N bytes of it have been delivered
//   ARATIO_FAULT_LOG=FILE            "fired\n" is appended to FILE when the
//                                    first fault is injected, so that a caller
//                                    sweeping N can tell when N has passed the
//                                    last allocation of a run
//
// An allocation is any form of operator new and aligned_alloc; a failing one
// behaves as when the system has no memory left (nullptr or std::bad_alloc).

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <string>
#include <unistd.h>

#include "run/tool/ToolSystem.h"

namespace {

// Read before main and without allocating: getenv and strtol only.
long numberFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return 0;
    return std::strtol(text, nullptr, 10);
}

void noteFired() {
    static bool fired = false;
    if (fired) return;
    fired = true;
    const char* log = std::getenv("ARATIO_FAULT_LOG");
    if (log == nullptr) return;
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    static const char line[] = "fired\n";
    [[maybe_unused]] ssize_t ignored = ::write(fd, line, sizeof line - 1);
    ::close(fd);
}

long allocationCount = 0;

bool allocationFails() {
    static const long only = numberFromEnvironment("ARATIO_FAIL_ALLOCATION");
    static const long from = numberFromEnvironment("ARATIO_FAIL_ALLOCATIONS_FROM");
    ++allocationCount;
    const bool fails = (only > 0 && allocationCount == only) || (from > 0 && allocationCount >= from);
    if (fails) noteFired();
    return fails;
}

void* allocate(std::size_t size) {
    if (allocationFails()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::size_t alignment) {
    if (allocationFails()) return nullptr;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    void* memory = nullptr;
    return ::posix_memalign(&memory, alignment, size == 0 ? 1 : size) == 0 ? memory : nullptr;
}

void* allocateOrThrow(std::size_t size) {
    if (void* memory = allocate(size)) return memory;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow(std::size_t size, std::size_t alignment) {
    if (void* memory = allocateAligned(size, alignment)) return memory;
    throw std::bad_alloc();
}

// Fails the reads of one file after a given number of its bytes.
class FailingReads final : public aratio::SystemCalls {
public:
    FailingReads(std::string path, std::size_t limit) : path_(std::move(path)), limit_(limit) {}

    int openat(int dirfd, const char* path, int flags, mode_t mode) override {
        const int fd = SystemCalls::openat(dirfd, path, flags, mode);
        if (fd >= 0) {
            delivered_.erase(fd);
            if (path_ == path) delivered_[fd] = 0;
        }
        return fd;
    }

    ssize_t read(int fd, void* buffer, size_t count) override {
        auto watched = delivered_.find(fd);
        if (watched == delivered_.end()) return SystemCalls::read(fd, buffer, count);
        if (watched->second >= limit_) {
            noteFired();
            errno = EIO;
            return -1;
        }
        const ssize_t got = SystemCalls::read(fd, buffer, std::min(count, limit_ - watched->second));
        if (got > 0) watched->second += static_cast<std::size_t>(got);
        return got;
    }

    int close(int fd) override {
        delivered_.erase(fd);
        return SystemCalls::close(fd);
    }

private:
    std::string path_;
    std::size_t limit_;
    std::map<int, std::size_t> delivered_;  // watched handle -> bytes delivered
};

// Chosen before main when asked for; its own allocations come before the
// run's and are counted like any other.
aratio::SystemCalls* const runSystem = []() -> aratio::SystemCalls* {
    const char* spec = std::getenv("ARATIO_FAIL_READ");
    if (spec == nullptr) return &aratio::realSystemCalls();
    const char* colon = std::strrchr(spec, ':');
    if (colon == nullptr) return &aratio::realSystemCalls();
    static FailingReads system(std::string(spec, colon), std::strtoul(colon + 1, nullptr, 10));
    return &system;
}();

}  // namespace

aratio::SystemCalls& aratio::toolSystemCalls() { return *runSystem; }

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }

// The run's storage may come from aligned_alloc rather than operator new.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    void* memory = allocateAligned(size, alignment);
    if (memory == nullptr) errno = ENOMEM;
    return memory;
}
