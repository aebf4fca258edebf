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
