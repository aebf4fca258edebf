#include "loops/engine/strip/VectorMath.h"

#include <immintrin.h>

// glibc's vector maths (libmvec): exp and log over two or four doubles at once. The four-lane
// entry points resolve to their AVX2 code inside glibc.
extern "C"
{
    __m128d _ZGVbN2v_exp (__m128d) noexcept;
    __m128d _ZGVbN2v_log (__m128d) noexcept;
}

namespace deze::loops
{
namespace
{
using ArrayFn = void (*) (double*, int) noexcept;

void expSse (double* v, int count) noexcept
{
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
// The vector maths entry points take AVX registers: they carry the target attribute too, so
// compilers that ignore the pragma (clang) still pass their arguments in AVX registers.
extern "C"
{
    __attribute__ ((target ("avx2"))) __m256d _ZGVdN4v_exp (__m256d) noexcept;
    __attribute__ ((target ("avx2"))) __m256d _ZGVdN4v_log (__m256d) noexcept;
}

__attribute__ ((target ("avx2"))) void expAvx2 (double* v, int count) noexcept
{
    for (int i = 0; i < count; i += 4)
        _mm256_storeu_pd (v + i, _ZGVdN4v_exp (_mm256_loadu_pd (v + i)));
}

__attribute__ ((target ("avx2"))) void logAvx2 (double* v, int count) noexcept
{
    for (int i = 0; i < count; i += 4)
        _mm256_storeu_pd (v + i, _ZGVdN4v_log (_mm256_loadu_pd (v + i)));
}
#pragma GCC pop_options

bool hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}

// Chosen once, before any audio runs (static initialisation).
const ArrayFn expArray = hasAvx2() ? expAvx2 : expSse;
const ArrayFn logArray = hasAvx2() ? logAvx2 : logSse;
} // namespace

void expInPlace (double* values, int count) noexcept
{
    expArray (values, count);
}

void logInPlace (double* values, int count) noexcept
{
    logArray (values, count);
}
} // namespace deze::loops
