#pragma once

#include <vector>

namespace deze
{
/** accRe/accIm += weight * (x * h) over a 257-bin half spectrum: bins 0..255 as complex
    products, bin 256 real only. Vectorised (AVX2/FMA when the CPU has it, else SSE).
    prefetch, when given, holds four half-spectrum arrays (257 floats each) that the
    caller will read next; they are fetched into the cache while this one is computed. */
void multiplyAccumulatePartition (float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                                  const float* hIm, float weight, const float* const* prefetch = nullptr) noexcept;

/** accRe/accIm += x * h over a half spectrum of complexBins + 1 bins (complexBins a multiple
    of 8): bins below complexBins complex, the last real only. For the short partitions. */
void multiplyAccumulateBins (float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                             const float* hIm, int complexBins) noexcept;

/** sums[0] = sum of a[k] * b[k] and sums[1] = sum of c[k] * d[k] for k = 0..63: the two
    channels' direct taps in one call (two chains of eight each with AVX2/FMA). */
void dotProductPair64 (const float* a, const float* b, const float* c, const float* d, float* sums) noexcept;

/** One implementation of the kernels, for tests that check every variant the CPU can
    run against a plain reference. */
struct SpectralKernelVariant
{
    const char* name;
    void (*multiplyAccumulate) (float*, float*, const float*, const float*, const float*, const float*, float,
                                const float* const*) noexcept;
    void (*multiplyAccumulateBins) (float*, float*, const float*, const float*, const float*, const float*,
                                    int) noexcept;
    void (*dotProductPair64) (const float*, const float*, const float*, const float*, float*) noexcept;
};

/** The variants this CPU can run (the one in use among them). */
std::vector<SpectralKernelVariant> availableSpectralKernels();

/** The kernels for this CPU are chosen when the module loads; this runs each once on the
    calling (preparing) thread so that the first use on the audio thread finds them warm. */
void initialiseSpectralKernels() noexcept;
} // namespace deze
