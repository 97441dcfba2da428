#pragma once

#include <cstddef>

namespace tvx::test
{
/** Counts calls of the global allocation functions made on the calling thread while a
    scope is alive. The test executables replace operator new/delete for this. */
class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

    /** Allocations and frees counted on this thread since the scope began. */
    std::size_t allocations() const;
    std::size_t frees() const;
    /** Bytes asked for by those allocations: what building a text copies grows with it. */
    std::size_t bytes() const;

private:
    std::size_t startAllocations, startFrees, startBytes;
};
} // namespace tvx::test
