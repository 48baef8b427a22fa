/*
 * Provides the check that fuzz targets use to turn a broken property into a crash, with the place,
 * the condition's text and a formatted message on standard error.
 */
#pragma once
// FUZZ_CHECK: a violated property names itself and aborts, so that libFuzzer
// keeps the input.

#include <cstdio>
#include <cstdlib>

// The condition is evaluated once. A printf format must follow it, and its arguments are evaluated
// only on failure. The do-while makes the macro one statement, usable in an unbraced if with an
// else.
#define FUZZ_CHECK(condition, ...)                                                \
    do {                                                                          \
        if (!(condition)) {                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, \
                         #condition);                                             \
            std::fprintf(stderr, __VA_ARGS__);                                    \
            std::fputc('\n', stderr);                                             \
            std::abort();                                                         \
        }                                                                         \
    } while (0)
