#pragma once

#include <immintrin.h>

// glibc's vector maths (libmvec): exp and log over two or four doubles at once, within 4 ulp.
// The four-lane entry points take AVX registers, so they carry the target attribute.
extern "C"
{
    __m128d _ZGVbN2v_exp (__m128d) noexcept;
    __m128d _ZGVbN2v_log (__m128d) noexcept;
    __attribute__ ((target ("avx2"))) __m256d _ZGVdN4v_exp (__m256d) noexcept;
    __attribute__ ((target ("avx2"))) __m256d _ZGVdN4v_log (__m256d) noexcept;
}

namespace deze::loops
{
/** True when the processor runs AVX2: the strip's four-lane paths are chosen by it. */
bool processorHasAvx2() noexcept;

/** e^x of `count` doubles in place, `count` a multiple of 4: glibc's vector maths (within 4
    ulp of the exact value), four lanes at a time where the processor has AVX2, else two.
    Any thread; no allocation. */
void expInPlace (double* values, int count) noexcept;

/** ln x of `count` positive doubles in place, `count` a multiple of 4, as expInPlace. */
void logInPlace (double* values, int count) noexcept;
} // namespace deze::loops
