/*
 * Transforms two real signals at once through a single complex FFT and multiplies spectra for long
 * convolution partitions. The forward transform is the core: the pair functions pack or unpack two
 * signals around it, and the inverse reuses it through conjugation. Its tables are filled once in
 * the constructor and only read afterwards, so threads can share the instance as long as each
 * brings its own buffers. The spectral product is separate and goes through a function pointer
 * picked to suit the processor.
 */
#include "suite/dsp/LongFft.h"

#include <cmath>
#include <immintrin.h>
#include <utility>

namespace deze
{
namespace
{
// Adds the complex product x * h to what the accumulator already holds, so it must be cleared
// before the first partition of a sum. Loads and stores are unaligned, so the arrays need no
// special alignment.
void multiplyAccumulateLongSse (float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                                const float* hIm) noexcept
{
    // Four bins at a time (SSE, present on every x86-64 CPU), then the last bin.
    constexpr int kVectorBins = LongFft::kBins & ~3;
    for (int k = 0; k < kVectorBins; k += 4)
    {
        const __m128 xr = _mm_loadu_ps (xRe + k), xi = _mm_loadu_ps (xIm + k);
        const __m128 hr = _mm_loadu_ps (hRe + k), hi = _mm_loadu_ps (hIm + k);
        const __m128 re = _mm_sub_ps (_mm_mul_ps (xr, hr), _mm_mul_ps (xi, hi));
        const __m128 im = _mm_add_ps (_mm_mul_ps (xr, hi), _mm_mul_ps (xi, hr));
        _mm_storeu_ps (accRe + k, _mm_add_ps (_mm_loadu_ps (accRe + k), re));
        _mm_storeu_ps (accIm + k, _mm_add_ps (_mm_loadu_ps (accIm + k), im));
    }
    for (int k = kVectorBins; k < LongFft::kBins; ++k)
    {
        accRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
        accIm[k] += xRe[k] * hIm[k] + xIm[k] * hRe[k];
    }
}

// The same products eight bins at a time where the processor has AVX2: the same operations
// per bin without fused multiply-adds, so the sums are identical to the SSE form's.
__attribute__ ((target ("avx2"))) void multiplyAccumulateLongAvx (float* accRe, float* accIm, const float* xRe,
                                                                  const float* xIm, const float* hRe,
                                                                  const float* hIm) noexcept
{
    // This function may use AVX2 instructions throughout, so it must be reached only through the
    // processor check below.
    constexpr int kVectorBins = LongFft::kBins & ~7;
    for (int k = 0; k < kVectorBins; k += 8)
    {
        const __m256 xr = _mm256_loadu_ps (xRe + k), xi = _mm256_loadu_ps (xIm + k);
        const __m256 hr = _mm256_loadu_ps (hRe + k), hi = _mm256_loadu_ps (hIm + k);
        const __m256 re = _mm256_sub_ps (_mm256_mul_ps (xr, hr), _mm256_mul_ps (xi, hi));
        const __m256 im = _mm256_add_ps (_mm256_mul_ps (xr, hi), _mm256_mul_ps (xi, hr));
        _mm256_storeu_ps (accRe + k, _mm256_add_ps (_mm256_loadu_ps (accRe + k), re));
        _mm256_storeu_ps (accIm + k, _mm256_add_ps (_mm256_loadu_ps (accIm + k), im));
    }
    for (int k = kVectorBins; k < LongFft::kBins; ++k)
    {
        accRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
        accIm[k] += xRe[k] * hIm[k] + xIm[k] * hRe[k];
    }
}

using MultiplyAccumulateLongFn = void (*) (float*, float*, const float*, const float*, const float*,
                                           const float*) noexcept;

MultiplyAccumulateLongFn chooseMultiplyAccumulateLong() noexcept
{
    // Needed because the choice is made during static initialisation, when the processor data may
    // not have been filled in yet.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") ? multiplyAccumulateLongAvx : multiplyAccumulateLongSse;
}

// Chosen once, before any audio runs (static initialisation).
const MultiplyAccumulateLongFn chosenMultiplyAccumulateLong = chooseMultiplyAccumulateLong();
} // namespace

// The first call builds the tables and allocates, so it belongs in preparation, ahead of the audio
// thread.
const LongFft& LongFft::instance()
{
    static const LongFft fft;
    return fft;
}

// In-place radix-2 transform without scaling: reordering the input by reversed index bits lets the
// butterflies leave the output in natural order.
void LongFft::forward (float* re, float* im) const noexcept
{
    for (int i = 0; i < kSize; ++i)
    {
        const int j = bitReverse[(size_t) i];
        // Swapping only when j > i handles each pair once; without the test the second visit would
        // undo the swap.
        if (j > i)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
    }
    for (int half = 1; half < kSize; half *= 2)
    {
        // One table serves all stages: the first uses only entry 0, the last steps through every
        // entry. k * stride stays below kSize / 2, the table's length.
        const int stride = kSize / (2 * half);
        for (int k = 0; k < half; ++k)
        {
            const float wr = cosTable[(size_t) (k * stride)];
            const float wi = negSinTable[(size_t) (k * stride)];
            for (int a = k; a < kSize; a += 2 * half)
            {
                const int b = a + half;
                const float tr = re[b] * wr - im[b] * wi;
                const float ti = re[b] * wi + im[b] * wr;
                // The b outputs are written first because they need the old values at a.
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

// Expects signal A in re and signal B in im, and overwrites both. A real signal's spectrum is
// conjugate-symmetric, so bin k and its mirror together separate A from B.
void LongFft::forwardRealPair (float* re, float* im, float* reA, float* imA, float* reB, float* imB) const noexcept
{
    forward (re, im);
    for (int k = 0; k < kBins; ++k)
    {
        // The mask wraps bin 0 onto itself instead of reading index kSize. There A gets re[0], B
        // gets im[0], and both imaginary parts come out zero.
        const int m = (kSize - k) & (kSize - 1);
        const float ar = re[k], ai = im[k], br = re[m], bi = -im[m];
        reA[k] = 0.5f * (ar + br);
        imA[k] = 0.5f * (ai + bi);
        reB[k] = 0.5f * (ai - bi);
        imB[k] = -0.5f * (ar - br);
    }
}

// Leaves signal A in re and signal B in im. The inputs must not overlap these outputs, since the
// second loop reads low bins again after the first has written them.
void LongFft::inverseRealPair (const float* reA, const float* imA, const float* reB, const float* imB, float* re,
                               float* im) const noexcept
{
    // Z = A + iB over the whole circle, conjugated, so that the forward transform inverts it.
    for (int k = 0; k < kBins; ++k)
    {
        re[k] = reA[k] - imB[k];
        im[k] = -(imA[k] + reB[k]);
    }
    // The upper bins are not supplied; they follow from the conjugates of A and B at the mirrored
    // bin m.
    for (int k = kBins; k < kSize; ++k)
    {
        const int m = kSize - k;
        re[k] = reA[m] + imB[m];
        im[k] = -(reB[m] - imA[m]);
    }
    forward (re, im);
    const float scale = 1.0f / (float) kSize;
    for (int n = 0; n < kSize; ++n)
    {
        re[n] *= scale;
        // The minus sign undoes the conjugation applied before the transform; the scale makes a
        // forward and inverse pass return the original level.
        im[n] *= -scale;
    }
}

LongFft::LongFft()
{
    bitReverse.resize (kSize);
    int bits = 0;
    // Counts the index bits; kSize has to be a power of two for this and for the mask in
    // forwardRealPair.
    while ((1 << bits) < kSize)
        ++bits;
    for (int i = 0; i < kSize; ++i)
    {
        int r = 0;
        // Mirrors the index bits: with 3 bits, 1 (001) becomes 4 (100) and 3 (011) becomes 6
        // (110).
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReverse[(size_t) i] = r;
    }
    cosTable.resize (kSize / 2);
    negSinTable.resize (kSize / 2);
    for (int k = 0; k < kSize / 2; ++k)
    {
        // Angles are computed in double and rounded once to float, so error does not build up
        // along the table.
        const double t = 2.0 * 3.14159265358979323846 * (double) k / (double) kSize;
        cosTable[(size_t) k] = (float) std::cos (t);
        negSinTable[(size_t) k] = (float) -std::sin (t);
    }
}

// Must not be called from another file's static initialisers, where the pointer may still be null.
void multiplyAccumulateLong (float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                             const float* hIm) noexcept
{
    chosenMultiplyAccumulateLong (accRe, accIm, xRe, xIm, hRe, hIm);
}
} // namespace deze
