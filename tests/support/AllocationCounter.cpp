/*
 * Routes the global new and delete operators through two functions that count per thread, then
 * take memory from the C library. A scope stores the counters when it begins and reports the
 * difference, so nothing is reset and scopes can nest. A block freed on another thread counts as a
 * free there. Where the operators are not replaced, the counters stay at 0.
 */
#include "tests/support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Constant-initialised, so allocations made during static initialisation can already count.
thread_local std::size_t threadAllocations = 0;
thread_local std::size_t threadFrees = 0;
thread_local std::size_t threadBytes = 0;

// Counts the request even if it fails, with the size as asked for. Returns null on failure; the
// throwing operators turn that into bad_alloc.
void* countedAlloc (std::size_t size, std::size_t alignment)
{
    ++threadAllocations;
    threadBytes += size;
    // malloc (0) may return null, which would look like a failure.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    // The plain operators pass 0 and so use malloc, whose alignment suffices up to max_align_t.
    if (alignment > alignof (std::max_align_t))
    {
        if (posix_memalign (&p, alignment, size) != 0)
            p = nullptr;
    }
    else
    {
        p = std::malloc (size);
    }
    return p;
}

// Deleting null releases nothing and is not counted.
void countedFree (void* p) noexcept
{
    if (p != nullptr)
        ++threadFrees;
    std::free (p);
}
} // namespace

namespace tvx::test
{
AllocationScope::AllocationScope()
    : startAllocations (threadAllocations), startFrees (threadFrees), startBytes (threadBytes) {}
AllocationScope::~AllocationScope() = default;
std::size_t AllocationScope::allocations() const { return threadAllocations - startAllocations; }
std::size_t AllocationScope::frees() const { return threadFrees - startFrees; }
std::size_t AllocationScope::bytes() const { return threadBytes - startBytes; }
} // namespace tvx::test

// The sanitizers bring their own allocator; replacing operator new there would hide their
// checks, so the counter is only active in plain builds.
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
void* operator new (std::size_t size)
{
    if (void* p = countedAlloc (size, 0))
        return p;
    throw std::bad_alloc();
}
// Forwards to the single form, which counts it once.
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc (size, 0); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc (size, 0); }
void* operator new (std::size_t size, std::align_val_t a)
{
    if (void* p = countedAlloc (size, static_cast<std::size_t> (a)))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t a) { return operator new (size, a); }
void operator delete (void* p) noexcept { countedFree (p); }
void operator delete[] (void* p) noexcept { countedFree (p); }
void operator delete (void* p, std::size_t) noexcept { countedFree (p); }
void operator delete[] (void* p, std::size_t) noexcept { countedFree (p); }
void operator delete (void* p, std::align_val_t) noexcept { countedFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { countedFree (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { countedFree (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { countedFree (p); }
#endif
