// Counts heap allocations and frees made by the calling thread while armed.
//
// The plain build replaces the global operator new/delete family and
// interposes malloc and friends, so both C++ and C allocations (JUCE's
// HeapBlock, the engine's calloc) are seen. Sanitizer builds own the allocator,
// so there the probe uses the sanitizer's malloc/free hooks instead.
#pragma once

#include <string>

namespace alloc_probe
{
struct Counts
{
    long allocations = 0;
    long frees = 0;
};

// Starts counting on this thread; other threads are never counted.
void arm();

// Stops counting and returns what happened since arm().
Counts disarm();

// The call stack of the first allocation or free seen while armed, symbolised;
// empty when there was none.
std::string firstStack();
}  // namespace alloc_probe
