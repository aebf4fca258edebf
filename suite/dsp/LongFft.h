#pragma once

#include <cstdint>
#include <vector>

namespace deze
{
/** 4096-point complex transform (radix 2, decimation in time, unscaled, kernel e^(-i..))
    for the convolution's long (2048-sample) partitions; tables built once per process. */
class LongFft
{
public:
    static constexpr int kBlock = 2048;
    static constexpr int kSize = 2 * kBlock;
    static constexpr int kBins = kBlock + 1;

    /** The process-wide tables; thread-safe on first use. */
    static const LongFft& instance();

    void forward (float* re, float* im) const noexcept;

    /** Half spectra (kBins bins) of two real blocks given as re (first) and im (second),
        transformed in place first. */
    void forwardRealPair (float* re, float* im, float* reA, float* imA, float* reB, float* imB) const noexcept;

    /** Two real blocks from their half spectra, scaled by 1 / kSize: the first in re, the
        second in im. */
    void inverseRealPair (const float* reA, const float* imA, const float* reB, const float* imB, float* re,
                          float* im) const noexcept;

private:
    LongFft();

    std::vector<std::int32_t> bitReverse;
    std::vector<float> cosTable, negSinTable;
};

/** accRe/accIm += x * h over a 2049-bin half spectrum (SSE, or AVX2 where the processor has
    it: the same operations per bin, so identical sums). */
void multiplyAccumulateLong (float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                             const float* hIm) noexcept;
} // namespace deze
