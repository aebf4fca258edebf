#pragma once

namespace deze
{
/** accRe/accIm += weight * (x * h) over a 257-bin half spectrum: bins 0..255 as complex
    products, bin 256 real only. Vectorised (AVX2/FMA when the CPU has it, else SSE). */
void multiplyAccumulatePartition (float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                                  const float* hIm, float weight) noexcept;

/** Sum of a[k] * b[k] for k = 0..255, in four interleaved partial sums. */
float dotProduct256 (const float* a, const float* b) noexcept;
} // namespace deze
