#pragma once

#include <vector>

namespace deze
{
/** The transforms of the partitioned convolution: two real blocks of N = 2^log2Size samples
    (log2Size 4..9) through one complex transform, without any bit-reversal pass.

    The forward transform runs by decimation in frequency, so its bins come out in bit-reversed
    order, and splits them into the two real signals' half spectra (N/2 + 1 bins each) in a
    "packed" order: bin 0 is DC, bin N/2 the Nyquist bin (both real), bins 1..N/2 - 1 the other
    frequencies in the order the transform leaves them. Two packed spectra of the same size
    multiply bin by bin exactly as natural-order ones do, which is all the convolution does with
    them; the inverse takes packed spectra back (decimation in time) to natural-order samples.

    Both run on the calling thread without allocation (AVX2/FMA when the CPU has it, else plain
    code, chosen when the module loads); initialiseConvolutionFft builds the shared tables and
    must run on a preparing thread before the first transform on the audio thread. */
namespace convolutionfft
{
/** Packed half spectra of two real blocks whose first N/2 samples are a and b and whose second
    halves are zero (the zero-padded blocks of overlap-add). Unscaled. */
void forwardPaddedPair (int log2Size, const float* a, const float* b, float* reA, float* imA, float* reB,
                        float* imB) noexcept;

/** Two real N-sample blocks from packed half spectra, scaled by 1/N (the inverse of a forward
    transform of the full blocks). a and b hold N samples each. */
void inversePair (int log2Size, const float* reA, const float* imA, const float* reB, const float* imB, float* a,
                  float* b) noexcept;

/** The frequency (0..N - 1) each packed bin holds the signal's spectrum at; above N/2 that is
    the conjugate of natural bin N - k. For tests. */
std::vector<int> packedFrequencies (int log2Size);

/** One implementation of the pair, for tests that check every variant the CPU can run. */
struct Variant
{
    const char* name;
    void (*forward) (int, const float*, const float*, float*, float*, float*, float*) noexcept;
    void (*inverse) (int, const float*, const float*, const float*, const float*, float*, float*) noexcept;
};

/** The variants this CPU can run (the one in use last). */
std::vector<Variant> availableVariants();

/** Builds the transform tables on first use; later calls do nothing. Preparing thread. */
void initialiseConvolutionFft() noexcept;
} // namespace convolutionfft
} // namespace deze
