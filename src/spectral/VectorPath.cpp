/*
 * Decides which vector paths can run from what the build compiled in and, for AVX, a processor
 * query, then picks the widest.
 */
#include "spectral/VectorPath.h"

#if ARATIO_VECTOR_AVX
#include <cpuid.h>
#endif

namespace aratio {

namespace {

#if ARATIO_VECTOR_AVX
bool processorHasAvx() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    constexpr unsigned osxsave = 1u << 27;
    constexpr unsigned avx = 1u << 28;
    // Without osxsave the xgetbv below would raise an invalid-opcode fault, so this test must come
    // first.
    if ((ecx & osxsave) == 0 || (ecx & avx) == 0) {
        return false;
    }
    // The system must also save the upper halves of the registers.
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    // Bits 1 (SSE state) and 2 (AVX state) must both be set: 7 passes, 3 fails.
    return (xcr0 & 6u) == 6u;
}
#endif

}  // namespace

bool vectorPathAvailable(VectorPath path) {
    switch (path) {
    case VectorPath::scalar:
        return true;
    case VectorPath::sse2:
#if ARATIO_VECTOR_SSE2
        return true;
#else
        return false;
#endif
    case VectorPath::avx: {
#if ARATIO_VECTOR_AVX
        // Queried on the first call only, with thread-safe initialisation; later calls reuse the
        // answer.
        static const bool available = processorHasAvx();
        return available;
#else
        return false;
#endif
    }
    }
    return false;
}

VectorPath fastestVectorPath() {
    if (vectorPathAvailable(VectorPath::avx)) {
        return VectorPath::avx;
    }
    if (vectorPathAvailable(VectorPath::sse2)) {
        return VectorPath::sse2;
    }
    return VectorPath::scalar;
}

}  // namespace aratio
