/*
 * Transforms two real blocks at once by treating one as the real and the other as the imaginary
 * part of a single complex signal, then separating the two spectra through the symmetry of real
 * signals. The forward direction leaves its bins in bit-reversed positions, and the inverse starts
 * from those same positions, so neither has to reorder anything. Each direction exists as plain
 * code and, on x86, as an AVX2/FMA version with the same packed layout; one pair is picked during
 * static initialisation and the public functions forward to it. All of them read their twiddles
 * from the shared FftTables instance, which should be built before time-critical use.
 */
#include "suite/dsp/ConvolutionFft.h"

#include "suite/dsp/Fft512.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Stays undefined on other processors, where #if DEZE_X86 reads it as 0 and only the plain pair is
// built.
#define DEZE_X86 1
#endif

// Bin p of a decimation-in-frequency transform holds frequency bitReverse(p). Within each
// octave of positions [2^m, 2^(m+1)) the mirror frequency N - k of position p sits at
// 3 * 2^m - 1 - p: the octave's first half pairs with its second half read backwards. Packed
// bin j in [2^(m-1), 2^m) is the pair whose first position is p = 2^m + (j - 2^(m-1)); packed 0
// is position 0 (DC) and packed N/2 position 1 (Nyquist).
namespace deze::convolutionfft
{
namespace
{
// 2^9, the largest block the forward transforms' stack buffers can take. The size is not checked
// there, so callers must keep log2Size at 9 or less.
constexpr int kMaxSize = 512;

using ForwardFn = void (*) (int, const float*, const float*, float*, float*, float*, float*) noexcept;
using InverseFn = void (*) (int, const float*, const float*, const float*, const float*, float*, float*) noexcept;

// Works on z = a + i b in local buffers and writes the spectra only after the last stage, so the
// outputs may overlap the inputs. Only N/2 samples of a and b are read.
void forwardPlain (int log2Size, const float* a, const float* b, float* reA, float* imA, float* reB,
                   float* imB) noexcept
{
    const auto& t = FftTables::instance();
    const int n = 1 << log2Size, half = n / 2;
    alignas (32) float re[kMaxSize], im[kMaxSize];

    // First stage: the second half of the input is zero.
    for (int k = 0; k < half; ++k)
    {
        // With zeros in the second half, the sum and the difference of each butterfly both equal
        // the input, so the lower result is a copy and only the upper one needs rotating. The
        // twiddles of half-size h occupy table entries h to 2h - 1, hence the index half + k.
        const float c = t.cosTable[half + k], s = t.sinTable[half + k];
        re[k] = a[k];
        im[k] = b[k];
        re[k + half] = a[k] * c - b[k] * s;
        im[k + half] = a[k] * s + b[k] * c;
    }
    // The remaining stages go from large to small half-sizes, for N = 16 these are 4, 2 and 1.
    // This order takes natural-order input to bit-reversed output.
    for (int h = half / 2; h >= 1; h /= 2)
        for (int j = 0; j < n; j += 2 * h)
            for (int k = 0; k < h; ++k)
            {
                const float c = t.cosTable[h + k], s = t.sinTable[h + k];
                const float ar = re[j + k], ai = im[j + k], br = re[j + k + h], bi = im[j + k + h];
                const float dr = ar - br, di = ai - bi;
                re[j + k] = ar + br;
                im[j + k] = ai + bi;
                re[j + k + h] = dr * c - di * s;
                im[j + k + h] = dr * s + di * c;
            }

    // DC and Nyquist are their own mirror frequencies and real for a real signal, so the real part
    // belongs wholly to a and the imaginary part to b. No halving is needed here.
    reA[0] = re[0];
    reB[0] = im[0];
    reA[half] = re[1];
    reB[half] = im[1];
    // Explicit zeros let a caller multiply these two bins with the same complex formula as the
    // others.
    imA[0] = imB[0] = imA[half] = imB[half] = 0.0f;
    for (int m = 1; m < log2Size; ++m)
    {
        const int pairs = 1 << (m - 1);
        for (int q = 0; q < pairs; ++q)
        {
            // For N = 16, m = 2 and q = 1 this gives j = 3, p = 5 and mirror = 6. Reversing four
            // bits turns 5 into frequency 10 and 6 into frequency 6, which add up to 16 as a
            // mirror pair must.
            const int j = pairs + q, p = (1 << m) + q, mirror = (2 << m) - 1 - q;
            // With Z the bin at p and M the one at mirror, A = (Z + conj M) / 2 and B = (Z - conj
            // M) / 2i. Dividing by i swaps B's parts, which is why reB comes from im and imB from
            // re with a minus sign.
            reA[j] = 0.5f * (re[p] + re[mirror]);
            imA[j] = 0.5f * (im[p] - im[mirror]);
            reB[j] = 0.5f * (im[p] + im[mirror]);
            imB[j] = -0.5f * (re[p] - re[mirror]);
        }
    }
}

// Rebuilds the bit-reversed spectrum of a + i b and transforms it in place, with a and b as the
// working arrays. They must therefore not overlap the input spectra: re[1], for one, is written
// before reA[1] is read.
void inversePlain (int log2Size, const float* reA, const float* imA, const float* reB, const float* imB, float* a,
                   float* b) noexcept
{
    const auto& t = FftTables::instance();
    const int n = 1 << log2Size, half = n / 2;
    const float scale = 1.0f / (float) n;
    float* re = a;
    float* im = b;

    // The imaginary parts of packed bins 0 and N/2 are not read; they are taken to be zero. The
    // 1/N scale is applied while unpacking, which saves a separate pass over the samples.
    re[0] = reA[0] * scale;
    im[0] = reB[0] * scale;
    re[1] = reA[half] * scale;
    im[1] = reB[half] * scale;
    for (int m = 1; m < log2Size; ++m)
    {
        const int pairs = 1 << (m - 1);
        for (int q = 0; q < pairs; ++q)
        {
            const int j = pairs + q, p = (1 << m) + q, mirror = (2 << m) - 1 - q;
            // Position p receives A + i B and the mirror position conj A + i conj B, the exact
            // reverse of the separation in the forward transform.
            re[p] = (reA[j] - imB[j]) * scale;
            im[p] = (imA[j] + reB[j]) * scale;
            re[mirror] = (reA[j] + imB[j]) * scale;
            im[mirror] = (reB[j] - imA[j]) * scale;
        }
    }

    // Stages run from small to large half-sizes, the reverse of the forward order, so bit-reversed
    // input ends as natural-order samples. Here the rotation comes before the sum and difference,
    // and negSinTable turns it the opposite way.
    for (int h = 1; h < n; h *= 2)
        for (int j = 0; j < n; j += 2 * h)
            for (int k = 0; k < h; ++k)
            {
                const float c = t.cosTable[h + k], s = t.negSinTable[h + k];
                const float br = re[j + k + h], bi = im[j + k + h];
                const float tr = br * c - bi * s, ti = br * s + bi * c;
                const float ar = re[j + k], ai = im[j + k];
                re[j + k] = ar + tr;
                im[j + k] = ai + ti;
                re[j + k + h] = ar - tr;
                im[j + k + h] = ai - ti;
            }
}

#if DEZE_X86
// Lets single functions use AVX2 and FMA while the rest of the file keeps the build's baseline
// instruction set. A function marked this way may run only after hasAvx2Fma() has returned true.
#define DEZE_AVX2 __attribute__ ((target ("avx2,fma")))

// Multiplies eight complex numbers by c + i s in place. The new real part waits in r because the
// imaginary part still needs the old one.
DEZE_AVX2 inline void rotate (__m256& re, __m256& im, __m256 c, __m256 s) noexcept
{
    const __m256 r = _mm256_fmsub_ps (re, c, _mm256_mul_ps (im, s));
    im = _mm256_fmadd_ps (re, s, _mm256_mul_ps (im, c));
    re = r;
}

// Lane 0 swaps with lane 7, 1 with 6 and so on; setr lists the indices from the lowest lane
// upwards.
DEZE_AVX2 inline __m256 reversed (__m256 v) noexcept
{
    return _mm256_permutevar8x32_ps (v, _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
}

// One decimation-in-frequency butterfly of half-size h on eight bins at x and x + h.
DEZE_AVX2 inline void dif2 (float* re, float* im, int h, const float* cosines, const float* sines) noexcept
{
    const __m256 ar = _mm256_loadu_ps (re), ai = _mm256_loadu_ps (im);
    const __m256 br = _mm256_loadu_ps (re + h), bi = _mm256_loadu_ps (im + h);
    __m256 dr = _mm256_sub_ps (ar, br), di = _mm256_sub_ps (ai, bi);
    _mm256_storeu_ps (re, _mm256_add_ps (ar, br));
    _mm256_storeu_ps (im, _mm256_add_ps (ai, bi));
    rotate (dr, di, _mm256_loadu_ps (cosines), _mm256_loadu_ps (sines));
    _mm256_storeu_ps (re + h, dr);
    _mm256_storeu_ps (im + h, di);
}

// Decimation in frequency, half-sizes h then h / 2, on the eight bins at x + k of a group of
// 2 h (x holds the group's start plus k): as two radix-2 passes, with one load and store.
DEZE_AVX2 inline void dif4 (float* re, float* im, int h, const float* cosTable, const float* sinTable, int k) noexcept
{
    // The four inputs lie q bins apart. Since k advances in steps of eight within 0 to q - 1, q
    // must be at least 8, so h must be at least 16.
    const int q = h / 2;
    __m256 r0 = _mm256_loadu_ps (re), i0 = _mm256_loadu_ps (im);
    __m256 r1 = _mm256_loadu_ps (re + q), i1 = _mm256_loadu_ps (im + q);
    __m256 r2 = _mm256_loadu_ps (re + h), i2 = _mm256_loadu_ps (im + h);
    __m256 r3 = _mm256_loadu_ps (re + h + q), i3 = _mm256_loadu_ps (im + h + q);

    // The first stage pairs bins h apart: r0 with r2 at offset k, and r1 with r3 at offset q + k,
    // which explains the two different twiddle positions.
    __m256 dr = _mm256_sub_ps (r0, r2), di = _mm256_sub_ps (i0, i2);
    r0 = _mm256_add_ps (r0, r2);
    i0 = _mm256_add_ps (i0, i2);
    rotate (dr, di, _mm256_loadu_ps (cosTable + h + k), _mm256_loadu_ps (sinTable + h + k));
    r2 = dr;
    i2 = di;
    dr = _mm256_sub_ps (r1, r3);
    di = _mm256_sub_ps (i1, i3);
    r1 = _mm256_add_ps (r1, r3);
    i1 = _mm256_add_ps (i1, i3);
    rotate (dr, di, _mm256_loadu_ps (cosTable + h + q + k), _mm256_loadu_ps (sinTable + h + q + k));
    r3 = dr;
    i3 = di;

    // In the second stage r0/r1 and r2/r3 are the same offset k into their own groups of half-size
    // q, so both pairs share one twiddle vector.
    const __m256 c = _mm256_loadu_ps (cosTable + q + k), s = _mm256_loadu_ps (sinTable + q + k);
    dr = _mm256_sub_ps (r0, r1);
    di = _mm256_sub_ps (i0, i1);
    _mm256_storeu_ps (re, _mm256_add_ps (r0, r1));
    _mm256_storeu_ps (im, _mm256_add_ps (i0, i1));
    rotate (dr, di, c, s);
    _mm256_storeu_ps (re + q, dr);
    _mm256_storeu_ps (im + q, di);
    dr = _mm256_sub_ps (r2, r3);
    di = _mm256_sub_ps (i2, i3);
    _mm256_storeu_ps (re + h, _mm256_add_ps (r2, r3));
    _mm256_storeu_ps (im + h, _mm256_add_ps (i2, i3));
    rotate (dr, di, c, s);
    _mm256_storeu_ps (re + h + q, dr);
    _mm256_storeu_ps (im + h + q, di);
}

// Decimation in time, half-sizes h then 2 h, on the eight bins at x + k of a group of 4 h.
DEZE_AVX2 inline void dit4 (float* re, float* im, int h, const float* cosTable, const float* sinTable, int k) noexcept
{
    __m256 r0 = _mm256_loadu_ps (re), i0 = _mm256_loadu_ps (im);
    __m256 r1 = _mm256_loadu_ps (re + h), i1 = _mm256_loadu_ps (im + h);
    __m256 r2 = _mm256_loadu_ps (re + 2 * h), i2 = _mm256_loadu_ps (im + 2 * h);
    __m256 r3 = _mm256_loadu_ps (re + 3 * h), i3 = _mm256_loadu_ps (im + 3 * h);

    // Both pairs of the first stage sit at offset k in groups of half-size h and share these
    // twiddles.
    const __m256 c = _mm256_loadu_ps (cosTable + h + k), s = _mm256_loadu_ps (sinTable + h + k);
    rotate (r1, i1, c, s);
    rotate (r3, i3, c, s);
    __m256 b0r = _mm256_add_ps (r0, r1), b0i = _mm256_add_ps (i0, i1);
    __m256 b1r = _mm256_sub_ps (r0, r1), b1i = _mm256_sub_ps (i0, i1);
    __m256 b2r = _mm256_add_ps (r2, r3), b2i = _mm256_add_ps (i2, i3);
    __m256 b3r = _mm256_sub_ps (r2, r3), b3i = _mm256_sub_ps (i2, i3);

    // For half-size 2 h, b2 lies at offset k and b3 at offset h + k, so their twiddles start at 2
    // h + k and 2 h + h + k = 3 h + k.
    rotate (b2r, b2i, _mm256_loadu_ps (cosTable + 2 * h + k), _mm256_loadu_ps (sinTable + 2 * h + k));
    rotate (b3r, b3i, _mm256_loadu_ps (cosTable + 3 * h + k), _mm256_loadu_ps (sinTable + 3 * h + k));
    _mm256_storeu_ps (re, _mm256_add_ps (b0r, b2r));
    _mm256_storeu_ps (im, _mm256_add_ps (b0i, b2i));
    _mm256_storeu_ps (re + 2 * h, _mm256_sub_ps (b0r, b2r));
    _mm256_storeu_ps (im + 2 * h, _mm256_sub_ps (b0i, b2i));
    _mm256_storeu_ps (re + h, _mm256_add_ps (b1r, b3r));
    _mm256_storeu_ps (im + h, _mm256_add_ps (b1i, b3i));
    _mm256_storeu_ps (re + 3 * h, _mm256_sub_ps (b1r, b3r));
    _mm256_storeu_ps (im + 3 * h, _mm256_sub_ps (b1i, b3i));
}

// The twiddles of the last three stages (half-sizes 4, 2, 1) inside one group of eight bins:
// 1 where a lane is not rotated.
struct EightPointTwiddles
{
    // c4 and s4 serve half-size 4, c2 and s2 half-size 2. Half-size 1 rotates by nothing and needs
    // no entry.
    __m256 c4, s4, c2, s2;
};

// sinPart selects the direction: sinTable for the forward transform, negSinTable for the inverse.
// The half-size 2 pattern appears twice because eight bins hold two groups of four.
DEZE_AVX2 inline EightPointTwiddles eightPointTwiddles (const float* sinPart) noexcept
{
    const auto& t = FftTables::instance();
    return {_mm256_setr_ps (1, 1, 1, 1, t.cosTable[4], t.cosTable[5], t.cosTable[6], t.cosTable[7]),
            _mm256_setr_ps (0, 0, 0, 0, sinPart[4], sinPart[5], sinPart[6], sinPart[7]),
            _mm256_setr_ps (1, 1, t.cosTable[2], t.cosTable[3], 1, 1, t.cosTable[2], t.cosTable[3]),
            _mm256_setr_ps (0, 0, sinPart[2], sinPart[3], 0, 0, sinPart[2], sinPart[3])};
}

// Gives the packed layout of forwardPlain, though fused multiply-adds may round the last bits
// differently. log2Size must be at least 4: with a smaller half, the eight-wide steps and the
// aligned stores at half + k would not fit.
DEZE_AVX2 void forwardAvx (int log2Size, const float* a, const float* b, float* reA, float* imA, float* reB,
                           float* imB) noexcept
{
    const auto& t = FftTables::instance();
    const int n = 1 << log2Size, half = n / 2;
    alignas (32) float re[kMaxSize], im[kMaxSize];

    for (int k = 0; k < half; k += 8)
    {
        const __m256 c = _mm256_loadu_ps (t.cosTable + half + k), s = _mm256_loadu_ps (t.sinTable + half + k);
        __m256 r = _mm256_loadu_ps (a + k), i = _mm256_loadu_ps (b + k);
        _mm256_store_ps (re + k, r);
        _mm256_store_ps (im + k, i);
        rotate (r, i, c, s);
        _mm256_store_ps (re + k + half, r);
        _mm256_store_ps (im + k + half, i);
    }
    // Two stages (half-sizes h and h / 2) per pass while h / 2 still spans eight bins.
    int h = half / 2;
    // h starts at N/4. For N = 512 the passes cover 128 and 64, then 32 and 16, leaving h = 8 for
    // dif2; for N = 256 they cover 64 and 32, then 16 and 8, and h = 4 falls through to the
    // in-register stages.
    for (; h >= 16; h /= 4)
        for (int j = 0; j < n; j += 2 * h)
            for (int k = 0; k < h / 2; k += 8)
                dif4 (re + j + k, im + j + k, h, t.cosTable, t.sinTable, k);
    if (h == 8)
        for (int j = 0; j < n; j += 16)
            dif2 (re + j, im + j, 8, t.cosTable + 8, t.sinTable + 8);

    // Half-sizes 4, 2 and 1 inside each group of eight: sums to the low lanes, rotated
    // differences to the high ones.
    const auto w = eightPointTwiddles (t.sinTable);
    for (int g = 0; g < n; g += 8)
    {
        __m256 r = _mm256_load_ps (re + g), i = _mm256_load_ps (im + g);
        // Swaps the two 128-bit halves, bringing each bin next to its partner four places away.
        __m256 rs = _mm256_permute2f128_ps (r, r, 1), is = _mm256_permute2f128_ps (i, i, 1);
        // Mask 0xF0 takes the upper four lanes from rs - r. In those lanes rs holds the lower
        // partner, so the result is lower minus upper, as the butterfly requires.
        r = _mm256_blend_ps (_mm256_add_ps (r, rs), _mm256_sub_ps (rs, r), 0xF0);
        i = _mm256_blend_ps (_mm256_add_ps (i, is), _mm256_sub_ps (is, i), 0xF0);
        rotate (r, i, w.c4, w.s4);
        // 0x4E swaps neighbouring pairs inside each 128-bit half, for partners two apart; mask
        // 0xCC then puts the differences into lanes 2, 3, 6 and 7.
        rs = _mm256_permute_ps (r, 0x4E);
        is = _mm256_permute_ps (i, 0x4E);
        r = _mm256_blend_ps (_mm256_add_ps (r, rs), _mm256_sub_ps (rs, r), 0xCC);
        i = _mm256_blend_ps (_mm256_add_ps (i, is), _mm256_sub_ps (is, i), 0xCC);
        rotate (r, i, w.c2, w.s2);
        // 0xB1 swaps direct neighbours for half-size 1, with the differences going to the odd
        // lanes. No rotation follows, because the only twiddle of this stage is 1.
        rs = _mm256_permute_ps (r, 0xB1);
        is = _mm256_permute_ps (i, 0xB1);
        _mm256_store_ps (re + g, _mm256_blend_ps (_mm256_add_ps (r, rs), _mm256_sub_ps (rs, r), 0xAA));
        _mm256_store_ps (im + g, _mm256_blend_ps (_mm256_add_ps (i, is), _mm256_sub_ps (is, i), 0xAA));
    }

    reA[0] = re[0];
    reB[0] = im[0];
    reA[half] = re[1];
    reB[half] = im[1];
    imA[0] = imB[0] = imA[half] = imB[half] = 0.0f;
    const __m256 halfVector = _mm256_set1_ps (0.5f), minusHalf = _mm256_set1_ps (-0.5f);
    for (int m = 1; m < log2Size; ++m)
    {
        const int pairs = 1 << (m - 1);
        // Octaves with fewer than eight pairs cannot fill a vector and take the scalar path. For N
        // = 16 that is every octave.
        if (pairs < 8)
        {
            for (int q = 0; q < pairs; ++q)
            {
                const int j = pairs + q, p = (1 << m) + q, mirror = (2 << m) - 1 - q;
                reA[j] = 0.5f * (re[p] + re[mirror]);
                imA[j] = 0.5f * (im[p] - im[mirror]);
                reB[j] = 0.5f * (im[p] + im[mirror]);
                imB[j] = -0.5f * (re[p] - re[mirror]);
            }
            continue;
        }
        for (int q = 0; q < pairs; q += 8)
        {
            // mirror is the lowest of the eight mirror positions, so the vector loaded there must
            // be reversed. For m = 4 and q = 0, positions 16 to 23 pair with 31 down to 24. Both
            // starts are multiples of eight, as the aligned loads need.
            const int j = pairs + q, p = (1 << m) + q, mirror = (2 << m) - 8 - q;
            const __m256 pr = _mm256_load_ps (re + p), pi = _mm256_load_ps (im + p);
            const __m256 mr = reversed (_mm256_load_ps (re + mirror)), mi = reversed (_mm256_load_ps (im + mirror));
            _mm256_storeu_ps (reA + j, _mm256_mul_ps (halfVector, _mm256_add_ps (pr, mr)));
            _mm256_storeu_ps (imA + j, _mm256_mul_ps (halfVector, _mm256_sub_ps (pi, mi)));
            _mm256_storeu_ps (reB + j, _mm256_mul_ps (halfVector, _mm256_add_ps (pi, mi)));
            _mm256_storeu_ps (imB + j, _mm256_mul_ps (minusHalf, _mm256_sub_ps (pr, mr)));
        }
    }
}

// Works in place in a and b like inversePlain, so the same ban on overlap with the spectra holds.
// The samples are loaded and stored unaligned because the arrays belong to the caller.
DEZE_AVX2 void inverseAvx (int log2Size, const float* reA, const float* imA, const float* reB, const float* imB,
                           float* a, float* b) noexcept
{
    const auto& t = FftTables::instance();
    const int n = 1 << log2Size, half = n / 2;
    const float scale = 1.0f / (float) n;
    const __m256 scaleVector = _mm256_set1_ps (scale);
    float* re = a;
    float* im = b;

    re[0] = reA[0] * scale;
    im[0] = reB[0] * scale;
    re[1] = reA[half] * scale;
    im[1] = reB[half] * scale;
    for (int m = 1; m < log2Size; ++m)
    {
        const int pairs = 1 << (m - 1);
        if (pairs < 8)
        {
            for (int q = 0; q < pairs; ++q)
            {
                const int j = pairs + q, p = (1 << m) + q, mirror = (2 << m) - 1 - q;
                re[p] = (reA[j] - imB[j]) * scale;
                im[p] = (imA[j] + reB[j]) * scale;
                re[mirror] = (reA[j] + imB[j]) * scale;
                im[mirror] = (reB[j] - imA[j]) * scale;
            }
            continue;
        }
        for (int q = 0; q < pairs; q += 8)
        {
            const int j = pairs + q, p = (1 << m) + q, mirror = (2 << m) - 8 - q;
            const __m256 ar = _mm256_mul_ps (_mm256_loadu_ps (reA + j), scaleVector);
            const __m256 ai = _mm256_mul_ps (_mm256_loadu_ps (imA + j), scaleVector);
            const __m256 br = _mm256_mul_ps (_mm256_loadu_ps (reB + j), scaleVector);
            const __m256 bi = _mm256_mul_ps (_mm256_loadu_ps (imB + j), scaleVector);
            _mm256_storeu_ps (re + p, _mm256_sub_ps (ar, bi));
            _mm256_storeu_ps (im + p, _mm256_add_ps (ai, br));
            // The results for the mirror positions are computed in the order of j and reversed on
            // storing, since those positions run downwards.
            _mm256_storeu_ps (re + mirror, reversed (_mm256_add_ps (ar, bi)));
            _mm256_storeu_ps (im + mirror, reversed (_mm256_sub_ps (br, ai)));
        }
    }

    // Half-sizes 1, 2 and 4 inside each group of eight: the high lanes rotated, then sums to
    // the low lanes and differences to the high ones.
    const auto w = eightPointTwiddles (t.negSinTable);
    for (int g = 0; g < n; g += 8)
    {
        __m256 r = _mm256_loadu_ps (re + g), i = _mm256_loadu_ps (im + g);
        // Half-size 1 comes first and needs no rotation. The swaps and masks are those of the
        // forward transform in reverse order, each later stage rotating its upper lanes before the
        // sum and difference.
        __m256 rs = _mm256_permute_ps (r, 0xB1), is = _mm256_permute_ps (i, 0xB1);
        r = _mm256_blend_ps (_mm256_add_ps (r, rs), _mm256_sub_ps (rs, r), 0xAA);
        i = _mm256_blend_ps (_mm256_add_ps (i, is), _mm256_sub_ps (is, i), 0xAA);
        rotate (r, i, w.c2, w.s2);
        rs = _mm256_permute_ps (r, 0x4E);
        is = _mm256_permute_ps (i, 0x4E);
        r = _mm256_blend_ps (_mm256_add_ps (r, rs), _mm256_sub_ps (rs, r), 0xCC);
        i = _mm256_blend_ps (_mm256_add_ps (i, is), _mm256_sub_ps (is, i), 0xCC);
        rotate (r, i, w.c4, w.s4);
        rs = _mm256_permute2f128_ps (r, r, 1);
        is = _mm256_permute2f128_ps (i, i, 1);
        _mm256_storeu_ps (re + g, _mm256_blend_ps (_mm256_add_ps (r, rs), _mm256_sub_ps (rs, r), 0xF0));
        _mm256_storeu_ps (im + g, _mm256_blend_ps (_mm256_add_ps (i, is), _mm256_sub_ps (is, i), 0xF0));
    }

    // Two stages (half-sizes h and 2 h) per pass while both fit.
    int h = 8;
    // Each pass covers h and 2 h. For N = 512 the passes start at 8, 32 and 128 and finish the
    // transform; for N = 256 they start at 8 and 32 and leave h = 128.
    for (; 4 * h <= n; h *= 4)
        for (int j = 0; j < n; j += 4 * h)
            for (int k = 0; k < h; k += 8)
                dit4 (re + j + k, im + j + k, h, t.cosTable, t.negSinTable, k);
    // One stage is left over when the number of stages from half-size 8 upwards is odd, as for N =
    // 16, 64 and 256. It is done here as a single radix-2 pass.
    if (h < n)
        for (int j = 0; j < n; j += 2 * h)
            for (int k = 0; k < h; k += 8)
            {
                const __m256 c = _mm256_loadu_ps (t.cosTable + h + k), s = _mm256_loadu_ps (t.negSinTable + h + k);
                __m256 br = _mm256_loadu_ps (re + j + k + h), bi = _mm256_loadu_ps (im + j + k + h);
                rotate (br, bi, c, s);
                const __m256 ar = _mm256_loadu_ps (re + j + k), ai = _mm256_loadu_ps (im + j + k);
                _mm256_storeu_ps (re + j + k, _mm256_add_ps (ar, br));
                _mm256_storeu_ps (im + j + k, _mm256_add_ps (ai, bi));
                _mm256_storeu_ps (re + j + k + h, _mm256_sub_ps (ar, br));
                _mm256_storeu_ps (im + j + k + h, _mm256_sub_ps (ai, bi));
            }
}

// FMA is a separate processor feature from AVX2, and the vector code uses both, so both must be
// present.
bool hasAvx2Fma() noexcept
{
    // Fills in the processor data that __builtin_cpu_supports reads; called explicitly because
    // choose() already runs during static initialisation.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#endif

// The two directions are kept as a pair so that both come from the same implementation.
struct Chosen
{
    ForwardFn forward;
    InverseFn inverse;
};

// Must agree with availableVariants(), whose last entry is documented as the one in use.
Chosen choose() noexcept
{
#if DEZE_X86
    if (hasAvx2Fma())
        return Chosen{forwardAvx, inverseAvx};
#endif
    return Chosen{forwardPlain, inversePlain};
}

// Chosen when the module loads, so no call passes a first-use guard.
const Chosen chosen = choose();
} // namespace

// Calls through a pointer that is null until this file's static initialisation has run, so static
// initialisers in other files must not rely on it. The same holds for inversePair.
void forwardPaddedPair (int log2Size, const float* a, const float* b, float* reA, float* imA, float* reB,
                        float* imB) noexcept
{
    chosen.forward (log2Size, a, b, reA, imA, reB, imB);
}

void inversePair (int log2Size, const float* reA, const float* imA, const float* reB, const float* imB, float* a,
                  float* b) noexcept
{
    chosen.inverse (log2Size, reA, imA, reB, imB, a, b);
}

// Follows the same octave walk as the transforms. For N = 16 the result is 0, 4, 2, 10, 1, 9, 5,
// 13, 8; the entry 10 lies above N/2 = 8, so that bin holds the conjugate of natural bin 6.
std::vector<int> packedFrequencies (int log2Size)
{
    const int n = 1 << log2Size;
    auto bitReversed = [log2Size] (int p)
    {
        int r = 0;
        for (int bit = 0; bit < log2Size; ++bit)
            if (p & (1 << bit))
                r |= 1 << (log2Size - 1 - bit);
        return r;
    };
    std::vector<int> frequencies ((size_t) n / 2 + 1);
    frequencies[0] = 0;
    frequencies[(size_t) n / 2] = n / 2;
    // Only the first position of each mirror pair is listed, since its spectrum value is the one
    // the forward transform stores at pairs + q.
    for (int m = 1; m < log2Size; ++m)
    {
        const int pairs = 1 << (m - 1);
        for (int q = 0; q < pairs; ++q)
            frequencies[(size_t) (pairs + q)] = bitReversed ((1 << m) + q);
    }
    return frequencies;
}

// The vector version is added only after the processor check, so each returned variant can be
// called on this machine.
std::vector<Variant> availableVariants()
{
    std::vector<Variant> variants{{"plain", forwardPlain, inversePlain}};
#if DEZE_X86
    if (hasAvx2Fma())
        variants.push_back ({"avx2", forwardAvx, inverseAvx});
#endif
    return variants;
}

void initialiseConvolutionFft() noexcept
{
    (void) FftTables::instance();
}
} // namespace deze::convolutionfft
