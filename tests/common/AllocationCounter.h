#pragma once

#include <cstdint>

namespace deze::test
{
/** Counts heap allocations (operator new and the malloc family) made by the calling
    thread while an instance is alive. Used to prove that audio-thread code paths such as
    processBlock never allocate. Scopes may nest; each sees the allocations made during
    its own lifetime.

    Normal builds replace the malloc family and operator new; sanitizer builds count
    through the sanitizer runtime's allocation hooks, so the same assertions hold there.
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

private:
    std::int64_t startCount = 0;
};
} // namespace deze::test
