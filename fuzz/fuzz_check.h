// A failed check in a fuzz target: say what broke, then abort so libFuzzer
// keeps the input (and the replay runner fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The entry points every target defines, called by libFuzzer or the replay
// runner.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

#define FUZZ_CHECK(condition, ...)                                                                \
    do                                                                                            \
    {                                                                                             \
        if (! (condition))                                                                        \
        {                                                                                         \
            std::fprintf (stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #condition); \
            std::fprintf (stderr, __VA_ARGS__);                                                   \
            std::fprintf (stderr, "\n");                                                          \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)
