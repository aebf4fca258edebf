#pragma once

#include <cstdint>

namespace deze::test
{
/** Counts heap allocations (operator new and the malloc family) made by the calling
    thread while an instance is alive. Used to prove that audio-thread code paths such as
    processBlock never allocate. Scopes may nest; each sees the allocations made during
    its own lifetime.
*/
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** Allocations made on this thread since construction. */
    std::int64_t allocations() const;

    /** False when the build cannot observe malloc (sanitizer builds); operator new is
        still counted. */
    static bool countsMalloc();

private:
    std::int64_t startCount = 0;
};
} // namespace deze::test
