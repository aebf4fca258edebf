#include "tests/common/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local std::int64_t threadAllocations = 0;
thread_local int activeScopes = 0;

inline void noteAllocation() noexcept
{
    if (activeScopes > 0)
        ++threadAllocations;
}
} // namespace

#if DEZE_SANITIZER_BUILD
// AddressSanitizer and ThreadSanitizer own malloc and operator new: replacing them here
// would hide allocations from the sanitizer (no overflow or leak checks, no mismatch
// checks) and mix two allocators in one process. Their runtimes call registered hooks
// for every allocation the program makes instead, operator new included, so the counting
// stays exact without touching the allocator.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, size_t),
                                                          void (*freeHook) (const volatile void*));

namespace
{
void onSanitizerMalloc (const volatile void*, size_t)
{
    noteAllocation();
}
void onSanitizerFree (const volatile void*) {}

[[maybe_unused]] const int sanitizerHooksInstalled =
    __sanitizer_install_malloc_and_free_hooks (&onSanitizerMalloc, &onSanitizerFree);
} // namespace
#else
// glibc exposes its allocator under these names, so the malloc family can be wrapped
// for the whole test process without an interposition library.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* ptr, size_t size)
    {
        noteAllocation();
        return __libc_realloc (ptr, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        noteAllocation();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : 12; // ENOMEM
    }

    void free (void* ptr)
    {
        __libc_free (ptr);
    }
}

// operator new is counted once: the malloc it calls is the same allocation.
namespace
{
void* countedNew (std::size_t size)
{
    noteAllocation();
    --activeScopes; // the malloc below is the same allocation
    void* p = std::malloc (size == 0 ? 1 : size);
    ++activeScopes;
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* countedAlignedNew (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    --activeScopes;
    void* p = nullptr;
    const auto align = static_cast<std::size_t> (alignment);
    if (posix_memalign (&p, align < sizeof (void*) ? sizeof (void*) : align, size == 0 ? 1 : size) != 0)
        p = nullptr;
    ++activeScopes;
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new (std::size_t size)
{
    return countedNew (size);
}
void* operator new[] (std::size_t size)
{
    return countedNew (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return countedNew (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return countedNew (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return countedAlignedNew (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return countedAlignedNew (size, a);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
#endif

namespace deze::test
{
AllocationCounter::AllocationCounter()
{
    ++activeScopes;
    startCount = threadAllocations;
}

AllocationCounter::~AllocationCounter()
{
    --activeScopes;
}

std::int64_t AllocationCounter::allocations() const
{
    return threadAllocations - startCount;
}
} // namespace deze::test
