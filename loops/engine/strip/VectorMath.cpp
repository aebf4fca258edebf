/*
 * Computes e^x and ln x over arrays of doubles in place by running glibc's vector routines block
 * by block. Two function pointers, filled during static initialisation from the processor's AVX2
 * support, send the public calls to the four-lane or the two-lane loop, so no call tests the
 * processor again.
 */
#include "loops/engine/strip/VectorMath.h"

namespace deze::loops
{
namespace
{
using ArrayFn = void (*) (double*, int) noexcept;

void expSse (double* v, int count) noexcept
{
    // Whole pairs are read and written, and the unaligned load and store let v start at any
    // double.
    for (int i = 0; i < count; i += 2)
        _mm_storeu_pd (v + i, _ZGVbN2v_exp (_mm_loadu_pd (v + i)));
}

void logSse (double* v, int count) noexcept
{
    for (int i = 0; i < count; i += 2)
        _mm_storeu_pd (v + i, _ZGVbN2v_log (_mm_loadu_pd (v + i)));
}

#pragma GCC push_options
#pragma GCC target("avx2")
__attribute__ ((target ("avx2"))) void expAvx2 (double* v, int count) noexcept
{
    // A count of 8 takes two passes, elements 0 to 3 and 4 to 7; a count of 6 would also reach
    // element 7, hence the multiple of 4.
    for (int i = 0; i < count; i += 4)
        _mm256_storeu_pd (v + i, _ZGVdN4v_exp (_mm256_loadu_pd (v + i)));
}

__attribute__ ((target ("avx2"))) void logAvx2 (double* v, int count) noexcept
{
    for (int i = 0; i < count; i += 4)
        _mm256_storeu_pd (v + i, _ZGVdN4v_log (_mm256_loadu_pd (v + i)));
}
#pragma GCC pop_options

// Chosen once, before any audio runs (static initialisation).
const ArrayFn expArray = processorHasAvx2() ? expAvx2 : expSse;
const ArrayFn logArray = processorHasAvx2() ? logAvx2 : logSse;
} // namespace

bool processorHasAvx2() noexcept
{
    // Needed before the query below, because static initialisers call this function and may run
    // before the runtime has gathered the processor data itself.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}

void expInPlace (double* values, int count) noexcept
{
    expArray (values, count);
}

void logInPlace (double* values, int count) noexcept
{
    logArray (values, count);
}
} // namespace deze::loops
