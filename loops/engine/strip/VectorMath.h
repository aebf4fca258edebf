#pragma once

namespace deze::loops
{
/** e^x of `count` doubles in place, `count` a multiple of 4: glibc's vector maths (within 4
    ulp of the exact value), four lanes at a time where the processor has AVX2, else two.
    Any thread; no allocation. */
void expInPlace (double* values, int count) noexcept;

/** ln x of `count` positive doubles in place, `count` a multiple of 4, as expInPlace. */
void logInPlace (double* values, int count) noexcept;
} // namespace deze::loops
