#pragma once

#include <cstdio>
#include <cstdlib>

// A broken expectation aborts, so that libFuzzer keeps the input that caused
// it as a crash artifact.
[[noreturn]] inline void Fail(const char* what, int a, int b)
{
    std::fprintf(stderr, "fuzz: %s (%d, %d)\n", what, a, b);
    std::abort();
}

#define CHECK(cond, a, b)                       \
    do {                                        \
        if (!(cond))                            \
            Fail("check failed: " #cond, a, b); \
    } while (0)
