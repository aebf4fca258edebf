/*
 * Adds products of two half spectra to an accumulator and computes pairs of 64-tap dot products,
 * the inner loops of a partitioned convolution. Each public kernel only forwards through a
 * constant function pointer, which is set once from a CPU check during static initialisation. On
 * x86 the choice is between AVX2/FMA code and an SSE or plain fallback; other CPUs get scalar
 * code. The kernels keep no state between calls: they write only to the arrays the caller passes
 * in and allocate nothing. The variants can differ in the last bits, because they group and round
 * their float additions differently.
 */
#include "suite/dsp/ConvolutionKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DEZE_X86 1
#endif

namespace deze
{
namespace
{
// Must cover the highest index initialiseSpectralKernels touches: its imaginary accumulator starts
// at 260 and takes 256 bins, so it ends at 515.
constexpr int kZeroLength = 520;

using MultiplyAccumulateFn = void (*) (float*, float*, const float*, const float*, const float*, const float*, float,
                                       const float* const*) noexcept;
using MultiplyAccumulateBinsFn = void (*) (float*, float*, const float*, const float*, const float*, const float*,
                                           int) noexcept;
using DotProductPairFn = void (*) (const float*, const float*, const float*, const float*, float*) noexcept;

// Plain code for every CPU: the reference of the vector variants.
void multiplyAccumulateBinsPlain (float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                                  const float* hIm, int complexBins) noexcept
{
    for (int k = 0; k < complexBins; ++k)
    {
        accRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
        accIm[k] += xRe[k] * hIm[k] + xIm[k] * hRe[k];
    }
    // The last bin has no imaginary part, so accIm[complexBins] is neither read nor written. With
    // complexBins 0 this is the only bin updated.
    accRe[complexBins] += xRe[complexBins] * hRe[complexBins];
}

void dotProductPair64Plain (const float* a, const float* b, const float* c, const float* d, float* sums) noexcept
{
    // Four partial sums per result: lane j collects products j, j + 4, up to j + 60, sixteen in
    // all. Strict float rules forbid a compiler to reorder one running sum, so the split that lets
    // four lanes run side by side is written out here.
    float lanes[2][4] = {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
    for (int k = 0; k < 64; k += 4)
        for (int j = 0; j < 4; ++j)
        {
            lanes[0][j] += a[k + j] * b[k + j];
            lanes[1][j] += c[k + j] * d[k + j];
        }
    sums[0] = (lanes[0][0] + lanes[0][1]) + (lanes[0][2] + lanes[0][3]);
    sums[1] = (lanes[1][0] + lanes[1][1]) + (lanes[1][2] + lanes[1][3]);
}

#if DEZE_X86
void multiplyAccumulateSse (float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                            const float* hIm, float weight, const float* const* prefetch) noexcept
{
    const __m128 w = _mm_set1_ps (weight);
    for (int k = 0; k < 256; k += 4)
    {
        // k advances by 4, so this holds on every fourth step (0, 16, up to 240), once per 16
        // floats or 64 bytes. Bin 256 is not requested.
        if (prefetch != nullptr && (k & 15) == 0)
            for (int a = 0; a < 4; ++a)
                _mm_prefetch (reinterpret_cast<const char*> (prefetch[a] + k), _MM_HINT_T0);
        // The weight goes into x once, so both products below already carry it. The loads are
        // unaligned because a half spectrum is 257 floats: spectra packed back to back cannot all
        // start on a 16-byte boundary.
        const __m128 xr = _mm_mul_ps (_mm_loadu_ps (xRe + k), w);
        const __m128 xi = _mm_mul_ps (_mm_loadu_ps (xIm + k), w);
        const __m128 hr = _mm_loadu_ps (hRe + k);
        const __m128 hi = _mm_loadu_ps (hIm + k);
        __m128 re = _mm_loadu_ps (accRe + k);
        __m128 im = _mm_loadu_ps (accIm + k);
        // Example with weight 0.5, x = 1 + 2i and h = 3 + 4i: xr = 0.5 and xi = 1, so re gains 1.5
        // - 4 = -2.5 and im gains 2 + 3 = 5.
        re = _mm_add_ps (re, _mm_sub_ps (_mm_mul_ps (xr, hr), _mm_mul_ps (xi, hi)));
        im = _mm_add_ps (im, _mm_add_ps (_mm_mul_ps (xr, hi), _mm_mul_ps (xi, hr)));
        _mm_storeu_ps (accRe + k, re);
        _mm_storeu_ps (accIm + k, im);
    }
    accRe[256] += weight * xRe[256] * hRe[256];
}

// The target attribute enables these instructions for this function alone, so the rest of the unit
// still runs on CPUs without them. A function that inlines this one must carry the same target.
__attribute__ ((target ("avx2,fma"), always_inline)) inline void
multiplyAccumulateEight (float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                         const float* hIm, __m256 w, int k) noexcept
{
    const __m256 xr = _mm256_mul_ps (_mm256_loadu_ps (xRe + k), w);
    const __m256 xi = _mm256_mul_ps (_mm256_loadu_ps (xIm + k), w);
    const __m256 hr = _mm256_loadu_ps (hRe + k);
    const __m256 hi = _mm256_loadu_ps (hIm + k);
    __m256 re = _mm256_loadu_ps (accRe + k);
    __m256 im = _mm256_loadu_ps (accIm + k);
    re = _mm256_fmadd_ps (xr, hr, re);
    // Subtracts xi * hi from the sum that already holds xr * hr. Each fused step rounds once
    // instead of twice, so comparisons with the SSE or plain result need a tolerance.
    re = _mm256_fnmadd_ps (xi, hi, re);
    im = _mm256_fmadd_ps (xr, hi, im);
    im = _mm256_fmadd_ps (xi, hr, im);
    _mm256_storeu_ps (accRe + k, re);
    _mm256_storeu_ps (accIm + k, im);
}

__attribute__ ((target ("avx2,fma"))) void multiplyAccumulateAvx (float* accRe, float* accIm, const float* xRe,
                                                                  const float* xIm, const float* hRe, const float* hIm,
                                                                  float weight, const float* const* prefetch) noexcept
{
    // Sixteen bins (one cache line of each array) per step; the prefetches, when asked for,
    // fetch the same line of the four arrays the caller reads next.
    const __m256 w = _mm256_set1_ps (weight);
    // Tested once outside the loop, which is why the loop body appears twice; a change to one copy
    // belongs in the other too.
    if (prefetch != nullptr)
    {
        const float *p0 = prefetch[0], *p1 = prefetch[1], *p2 = prefetch[2], *p3 = prefetch[3];
        for (int k = 0; k < 256; k += 16)
        {
            _mm_prefetch (reinterpret_cast<const char*> (p0 + k), _MM_HINT_T0);
            _mm_prefetch (reinterpret_cast<const char*> (p1 + k), _MM_HINT_T0);
            _mm_prefetch (reinterpret_cast<const char*> (p2 + k), _MM_HINT_T0);
            _mm_prefetch (reinterpret_cast<const char*> (p3 + k), _MM_HINT_T0);
            multiplyAccumulateEight (accRe, accIm, xRe, xIm, hRe, hIm, w, k);
            multiplyAccumulateEight (accRe, accIm, xRe, xIm, hRe, hIm, w, k + 8);
        }
    }
    else
    {
        for (int k = 0; k < 256; k += 16)
        {
            multiplyAccumulateEight (accRe, accIm, xRe, xIm, hRe, hIm, w, k);
            multiplyAccumulateEight (accRe, accIm, xRe, xIm, hRe, hIm, w, k + 8);
        }
    }
    accRe[256] += weight * xRe[256] * hRe[256];
}

__attribute__ ((target ("avx2,fma"))) void multiplyAccumulateBinsAvx (float* accRe, float* accIm, const float* xRe,
                                                                      const float* xIm, const float* hRe,
                                                                      const float* hIm, int complexBins) noexcept
{
    // complexBins must be a multiple of 8, as there is no remainder loop. With 64 this makes eight
    // steps and leaves bin 64 to the line below; with 12 the second step would touch bins 8..15,
    // past the end of 13-float arrays.
    for (int k = 0; k < complexBins; k += 8)
    {
        const __m256 xr = _mm256_loadu_ps (xRe + k), xi = _mm256_loadu_ps (xIm + k);
        const __m256 hr = _mm256_loadu_ps (hRe + k), hi = _mm256_loadu_ps (hIm + k);
        __m256 re = _mm256_loadu_ps (accRe + k), im = _mm256_loadu_ps (accIm + k);
        re = _mm256_fnmadd_ps (xi, hi, _mm256_fmadd_ps (xr, hr, re));
        im = _mm256_fmadd_ps (xi, hr, _mm256_fmadd_ps (xr, hi, im));
        _mm256_storeu_ps (accRe + k, re);
        _mm256_storeu_ps (accIm + k, im);
    }
    accRe[complexBins] += xRe[complexBins] * hRe[complexBins];
}

__attribute__ ((target ("avx2,fma"))) void dotProductPair64Avx (const float* a, const float* b, const float* c,
                                                                const float* d, float* sums) noexcept
{
    // Two chains per sum, then both sums reduced together.
    __m256 ab0 = _mm256_mul_ps (_mm256_loadu_ps (a), _mm256_loadu_ps (b));
    __m256 ab1 = _mm256_mul_ps (_mm256_loadu_ps (a + 8), _mm256_loadu_ps (b + 8));
    __m256 cd0 = _mm256_mul_ps (_mm256_loadu_ps (c), _mm256_loadu_ps (d));
    __m256 cd1 = _mm256_mul_ps (_mm256_loadu_ps (c + 8), _mm256_loadu_ps (d + 8));
    // The first 16 products seeded the four accumulators, so three steps remain, at k = 16, 32 and
    // 48.
    for (int k = 16; k < 64; k += 16)
    {
        ab0 = _mm256_fmadd_ps (_mm256_loadu_ps (a + k), _mm256_loadu_ps (b + k), ab0);
        ab1 = _mm256_fmadd_ps (_mm256_loadu_ps (a + k + 8), _mm256_loadu_ps (b + k + 8), ab1);
        cd0 = _mm256_fmadd_ps (_mm256_loadu_ps (c + k), _mm256_loadu_ps (d + k), cd0);
        cd1 = _mm256_fmadd_ps (_mm256_loadu_ps (c + k + 8), _mm256_loadu_ps (d + k + 8), cd1);
    }
    // The horizontal add works within each 128-bit half, giving two partial sums of ab then two of
    // cd in both halves. Adding the halves next keeps that order, so one more horizontal add
    // finishes both results.
    const __m256 both = _mm256_hadd_ps (_mm256_add_ps (ab0, ab1), _mm256_add_ps (cd0, cd1));
    const __m128 quarter = _mm_add_ps (_mm256_castps256_ps128 (both), _mm256_extractf128_ps (both, 1));
    const __m128 pair = _mm_hadd_ps (quarter, quarter); // ab, cd, ab, cd
    // Stores the low two floats only, so sums needs room for just two and no special alignment.
    _mm_storel_pi (reinterpret_cast<__m64*> (sums), pair);
}

// Both features are required, since the AVX variants use fused multiply-adds throughout. The init
// call fills the CPU data the queries read, and repeating it does no harm.
bool hasAvx2Fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

MultiplyAccumulateFn chooseMultiplyAccumulate() noexcept
{
    return hasAvx2Fma() ? multiplyAccumulateAvx : multiplyAccumulateSse;
}

MultiplyAccumulateBinsFn chooseMultiplyAccumulateBins() noexcept
{
    // There is no separate SSE version of this kernel; the plain loop is the fallback.
    return hasAvx2Fma() ? multiplyAccumulateBinsAvx : multiplyAccumulateBinsPlain;
}

DotProductPairFn chooseDotProductPair64() noexcept
{
    return hasAvx2Fma() ? dotProductPair64Avx : dotProductPair64Plain;
}
#else
// The prefetch argument is accepted only to match the shared signature and is ignored, which
// cannot change the result.
void multiplyAccumulateScalar (float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                               const float* hIm, float weight, const float* const*) noexcept
{
    for (int k = 0; k < 256; ++k)
    {
        const float xr = xRe[k] * weight, xi = xIm[k] * weight;
        accRe[k] += xr * hRe[k] - xi * hIm[k];
        accIm[k] += xr * hIm[k] + xi * hRe[k];
    }
    accRe[256] += weight * xRe[256] * hRe[256];
}

MultiplyAccumulateFn chooseMultiplyAccumulate() noexcept
{
    return multiplyAccumulateScalar;
}

MultiplyAccumulateBinsFn chooseMultiplyAccumulateBins() noexcept
{
    return multiplyAccumulateBinsPlain;
}

DotProductPairFn chooseDotProductPair64() noexcept
{
    return dotProductPair64Plain;
}
#endif
} // namespace

// Chosen when the module loads: a function-local static would put its guard, and the register
// saves around it, on every call.
namespace
{
// These pointers are null until this unit's dynamic initialisation has run, so static initialisers
// in other units must not call the kernels.
const MultiplyAccumulateFn multiplyAccumulateChosen = chooseMultiplyAccumulate();
const MultiplyAccumulateBinsFn multiplyAccumulateBinsChosen = chooseMultiplyAccumulateBins();
const DotProductPairFn dotProductPairChosen = chooseDotProductPair64();
} // namespace

// ConvolutionSlot calls this once per channel and partition: the left call prefetches the right
// channel's arrays, the right call those of the next partition, or none after the last.
void multiplyAccumulatePartition (float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                                  const float* hIm, float weight, const float* const* prefetch) noexcept
{
    multiplyAccumulateChosen (accRe, accIm, xRe, xIm, hRe, hIm, weight, prefetch);
}

void multiplyAccumulateBins (float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                             const float* hIm, int complexBins) noexcept
{
    multiplyAccumulateBinsChosen (accRe, accIm, xRe, xIm, hRe, hIm, complexBins);
}

// Multiplies index by index without reversing anything; for a convolution the caller passes the
// response already time-reversed.
void dotProductPair64 (const float* a, const float* b, const float* c, const float* d, float* sums) noexcept
{
    dotProductPairChosen (a, b, c, d, sums);
}

std::vector<SpectralKernelVariant> availableSpectralKernels()
{
#if DEZE_X86
    std::vector<SpectralKernelVariant> variants{
        {"sse", multiplyAccumulateSse, multiplyAccumulateBinsPlain, dotProductPair64Plain}};
    // Listed only after the CPU check, because running these instructions on a CPU without them
    // would fault. The last entry is therefore the set the chosen pointers use.
    if (hasAvx2Fma())
        variants.push_back ({"avx2", multiplyAccumulateAvx, multiplyAccumulateBinsAvx, dotProductPair64Avx});
    return variants;
#else
    return {{"scalar", multiplyAccumulateScalar, multiplyAccumulateBinsPlain, dotProductPair64Plain}};
#endif
}

void initialiseSpectralKernels() noexcept
{
    // One buffer can serve as both input and output because every product and sum stays zero, so
    // the overlaps do not matter.
    alignas (32) float zeros[kZeroLength]{};
    dotProductPair64 (zeros, zeros, zeros, zeros, zeros + 300);
    multiplyAccumulatePartition (zeros, zeros + 260, zeros, zeros, zeros, zeros, 0.0f);
    // Eight is the smallest non-zero count the AVX version accepts, one vector step plus the real
    // bin.
    multiplyAccumulateBins (zeros, zeros + 260, zeros, zeros, zeros, zeros, 8);
}
} // namespace deze
