// aratio-convert's operator new and delete: large blocks come from an area
// of transparent huge pages, everything else from malloc.
//
// A conversion of a window touches about 2 MB of fresh memory once: the
// window's samples, the rows' text and the index pass's buffer.  Each 4 KiB
// page of it costs a page fault when first written, and on a virtual machine
// a fault costs as much as several thousand instructions, so that the faults
// of a conversion can cost more than all its parsing and formatting.  Blocks
// of at least 64 KiB are instead carved in turn out of an area the kernel is
// asked to back with 2 MiB pages (madvise MADV_HUGEPAGE): one fault for each
// 2 MiB.  A block freed there is not reused; the area is a few megabytes
// reserved (no memory is committed before it is touched), and once it is
// used up, or where it cannot be had, blocks come from malloc as before.
// Where the kernel gives no huge pages the area faults page by page, as
// malloc's memory would.
//
// This is the program's decision, made in the executable: the converter's
// library allocates as any library does.
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t areaBytes = std::size_t{8} << 20;
constexpr std::size_t smallestBlock = std::size_t{64} << 10;
constexpr std::size_t blockAlignment = 64;

struct Area {
    unsigned char* begin = nullptr;
    unsigned char* end = nullptr;
    std::atomic<std::size_t> used{0};

    Area() {
        // One huge page more than the area, to start it on a huge page.
        void* mapped = mmap(nullptr, areaBytes + hugePage, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) return;
        const auto address = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (address + hugePage - 1) & ~(std::uintptr_t{hugePage} - 1);
        begin = reinterpret_cast<unsigned char*>(aligned);
        end = begin + areaBytes;
        // Without huge pages the area is still ordinary memory.
        static_cast<void>(madvise(begin, areaBytes, MADV_HUGEPAGE));
    }

    void* take(std::size_t size) {
        if (begin == nullptr || size > areaBytes) return nullptr;
        const std::size_t rounded = (size + blockAlignment - 1) & ~(blockAlignment - 1);
        std::size_t offset = used.load(std::memory_order_relaxed);
        do {
            if (rounded > areaBytes - offset) return nullptr;
        } while (!used.compare_exchange_weak(offset, offset + rounded, std::memory_order_relaxed));
        return begin + offset;
    }

    bool holds(const void* p) const {
        const auto* byte = static_cast<const unsigned char*>(p);
        return begin != nullptr && byte >= begin && byte < end;
    }
};

Area& area() {
    static Area instance;
    return instance;
}

void* allocate(std::size_t size) {
    if (size >= smallestBlock) {
        if (void* block = area().take(size)) return block;
    }
    for (;;) {
        if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void release(void* p) noexcept {
    if (p == nullptr || area().holds(p)) return;
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
