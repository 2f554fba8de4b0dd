#pragma once
// What a fuzz target does when a reader breaks a promise it makes about its
// output (a fault the sanitizers cannot see): print which and abort, so that
// libFuzzer keeps the input and the replay fails on it.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition);         \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
