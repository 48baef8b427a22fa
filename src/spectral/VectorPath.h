#pragma once
// The instruction sets the spectral loops may use.  Every path performs, for
// every element, the same IEEE double multiplications, divisions, additions
// and subtractions on the same operands as the scalar code, so all give
// bit-identical results; they differ only in how many elements one
// instruction serves and in the order in which independent elements are
// visited.

#if defined(__x86_64__) || defined(_M_X64)
#define ARATIO_VECTOR_SSE2 1
#if defined(__GNUC__)
// GCC and clang compile single functions for AVX by attribute, so the AVX
// code needs no special flags and runs only where the processor has it.
#define ARATIO_VECTOR_AVX 1
#define ARATIO_AVX_FUNCTION __attribute__((target("avx")))
#endif
#endif

namespace aratio {

enum class VectorPath {
    scalar,  // one element at a time (any processor)
    sse2,    // two lanes of 64 bits (every x86-64 processor)
    avx,     // four lanes (x86-64 processors with AVX, chosen at run time)
};

// Whether this build and this processor can run the path.
bool vectorPathAvailable(VectorPath path);

// The fastest available path, which the run uses.
VectorPath fastestVectorPath();

}  // namespace aratio
