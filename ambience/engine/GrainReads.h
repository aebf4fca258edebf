#pragma once

namespace deze::ambience
{
/** Catmull-Rom reads of one channel at `count` positions: out[i] = readCatmullRom (values,
    size, positions[i]), to the bit. Runs of interior positions are read several at a time
    (eight with AVX where the processor has it, else four with SSE2: each position's four
    neighbours are one unaligned load, the loads transposed into four vectors); positions
    near the ends and the last few go through readCatmullRom itself.

    Any thread; never allocates or blocks. */
void readCatmullRomRun (const float* values, int size, const double* positions, float* out, int count) noexcept;

/** A grain's window over `count` samples: window[i] is the 1025-point table at
    (age + i) / length of its 1024 steps, linearly interpolated, exactly as the scalar
    look-up computes it. (age + i) / length must stay below 1 for every i. With AVX2 four
    samples at a time (the table read by gathers), else one by one. Any thread. */
void grainWindowRun (const float* table, double age, double length, float* window, int count) noexcept;

/** Whether readCatmullRomRun takes its AVX path on this processor. */
bool grainReadsUseAvx() noexcept;

namespace detail
{
/** The two paths of readCatmullRomRun (values not null), for tests that hold each to the
    scalar read; readCatmullRomRunAvx only where grainReadsUseAvx() is true. */
void readCatmullRomRunSse2 (const float* values, int size, const double* positions, float* out, int count) noexcept;
void readCatmullRomRunAvx (const float* values, int size, const double* positions, float* out, int count) noexcept;
} // namespace detail
} // namespace deze::ambience
