/*
 * Tallies heap calls in per-thread counters and keeps the call stack of the first one. Each
 * intercepted entry point reports to note(), which does nothing unless the calling thread is
 * armed; in the plain build the call then goes on to glibc's internal function. arm() zeroes the
 * state, disarm() freezes it and firstStack() turns the frozen frames into text, so they are meant
 * to be called in that order. The state is thread-local, so it needs no lock and one thread's heap
 * calls cannot disturb another's counts.
 */
#include "alloc_probe.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <execinfo.h>
#include <new>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ALLOC_PROBE_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// The feature test sits in a nested #if because a preprocessor without __has_feature cannot parse
// the call, even behind a defined() check that is false.
#define ALLOC_PROBE_SANITIZER_HOOKS 1
#endif
#endif

namespace
{
// Plain thread-locals: constant-initialised, so reading them from inside
// malloc never allocates.
thread_local bool armedHere = false;
thread_local bool inProbe = false;
thread_local long allocationsHere = 0;
thread_local long freesHere = 0;
thread_local void* firstFrames[48];
// Zero doubles as "no stack captured yet", both for note() and for firstStack().
thread_local int firstFrameCount = 0;

void note (long& counter)
{
    if (! armedHere || inProbe)
        return;

    ++counter;

    if (firstFrameCount == 0)
    {
        // backtrace() may allocate the first time it runs; the flag keeps
        // that from being counted or recursing.
        inProbe = true;
        firstFrameCount = backtrace (firstFrames, 48);
        inProbe = false;
    }
}

void noteAllocation() { note (allocationsHere); }
void noteFree (const volatile void* p)
{
    // free (nullptr) and deleting a null pointer do nothing, so they do not count as heap use.
    if (p != nullptr)
        note (freesHere);
}
}  // namespace

namespace alloc_probe
{
void arm()
{
    // Load the unwinder now rather than inside the first counted call.
    void* warm[4];
    backtrace (warm, 4);

    allocationsHere = 0;
    freesHere = 0;
    firstFrameCount = 0;
    // Armed last, so whatever backtrace() allocates above is neither counted nor taken for the
    // first stack.
    armedHere = true;
}

Counts disarm()
{
    armedHere = false;
    return { allocationsHere, freesHere };
}

// Builds strings and so allocates itself: call it after disarm(), or its own heap use is counted
// too.
std::string firstStack()
{
    if (firstFrameCount == 0)
        return {};

    std::string text;
    if (char** symbols = backtrace_symbols (firstFrames, firstFrameCount))
    {
        for (int i = 0; i < firstFrameCount; ++i)
            text.append ("  ").append (symbols[i]).append ("\n");
        // backtrace_symbols() returns one malloc'd block holding both the array and its strings,
        // so only the array is freed.
        std::free (symbols);
    }
    return text;
}
}  // namespace alloc_probe

#if ALLOC_PROBE_SANITIZER_HOOKS
//==============================================================================
// The sanitizer runtime owns malloc and operator new; it reports every call
// through these hooks.
#include <sanitizer/allocator_interface.h>

namespace
{
void mallocHook (const volatile void*, size_t) { noteAllocation(); }
void freeHook (const volatile void* p) { noteFree (p); }

// Being a namespace-scope constant, this installs the hooks during static initialisation. Heap
// calls before arm() reach them but are ignored.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook);
}  // namespace

#else
//==============================================================================
// glibc's own entry points, which the replacements below forward to.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void* __libc_valloc (size_t);
void* __libc_pvalloc (size_t);
void __libc_free (void*);
}

extern "C"
{
void* malloc (size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size) noexcept
{
    // Counts as one allocation whatever realloc does, including when it moves the block or
    // releases it; no free is recorded.
    noteAllocation();
    return __libc_realloc (p, size);
}

void free (void* p) noexcept
{
    noteFree (p);
    __libc_free (p);
}

void* memalign (size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, size_t alignment, size_t size) noexcept
{
    // The alignment must be a power of two and at least a pointer's size: 16 & 15 is 0 and passes,
    // 24 & 23 is 16 and gives EINVAL. A rejected call is not counted, and *out is written only on
    // success.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    noteAllocation();
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

void* valloc (size_t size) noexcept
{
    noteAllocation();
    return __libc_valloc (size);
}

void* pvalloc (size_t size) noexcept
{
    noteAllocation();
    return __libc_pvalloc (size);
}
}

namespace
{
// Goes straight to __libc_malloc, since passing through the malloc above would count each new
// twice. operator new must return a non-null pointer even for zero bytes, hence the minimum of
// one.
void* allocate (size_t size)
{
    noteAllocation();
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (void* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Both allocate() and allocateAligned() take memory from glibc's heap, so one release serves every
// form of delete, and the size and alignment arguments can be ignored.
void release (void* p) noexcept
{
    noteFree (p);
    __libc_free (p);
}
}  // namespace

void* operator new (size_t size) { return allocate (size); }
void* operator new[] (size_t size) { return allocate (size); }
// The nothrow forms are noexcept, so bad_alloc has to be caught here; letting it escape would
// terminate the program.
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, size_t) noexcept { release (p); }
void operator delete[] (void* p, size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
#endif
