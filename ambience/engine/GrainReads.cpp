/*
 * Fills runs of grain window values and of interpolated sample reads, using vector code where the
 * processor has it. grainWindowRun looks up a table by age / length; readCatmullRomRun reads an
 * array at fractional positions with a four-point cubic. In the reads, a group of eight or four
 * takes the vector code when all its positions have their neighbours, while other groups and the
 * tail go through the scalar readCatmullRom. The one value kept here between calls is the
 * processor flag, set during static initialisation.
 */
#include "ambience/engine/GrainReads.h"

#include "ambience/engine/AmbienceDsp.h"

#include <algorithm>
#include <immintrin.h>

namespace deze::ambience
{
namespace
{
const bool readsUseAvx = []
{
    // Prepares the feature data that __builtin_cpu_supports reads, so it has to come first.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

/** One window value, as the grain loop has always computed it. */
inline float windowAt (const float* table, double phase) noexcept
{
    // The table has 1024 steps and so 1025 points, and phase must lie in 0..1. A phase of 0.3
    // gives 307.2: the value lies 0.2 of the way from point 307 to point 308.
    const double tablePos = phase * 1024.0;
    const int k = static_cast<int> (tablePos);
    const double frac = tablePos - k;
    const float a = table[k];
    // At phase 1, k is 1024 and has no next point, so the last one is read twice.
    const float b = table[std::min (k + 1, 1024)];
    return a + static_cast<float> (frac) * (b - a);
}

// Works on four ages at a time with windowAt's operations in the same order: divide, scale,
// truncate, interpolate. The lanes do not clamp k + 1, so the ages they cover must stay below
// length.
__attribute__ ((target ("avx2"))) void grainWindowRunAvx2 (const float* table, double age, double length, float* window,
                                                           int count) noexcept
{
    const __m256d lengths = _mm256_set1_pd (length);
    const __m256d steps = _mm256_set1_pd (1024.0);
    __m256d ages = _mm256_setr_pd (age, age + 1.0, age + 2.0, age + 3.0); // whole numbers: exact
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m256d tablePos = _mm256_mul_pd (_mm256_div_pd (ages, lengths), steps);
        const __m128i k = _mm256_cvttpd_epi32 (tablePos);
        const __m128 frac = _mm256_cvtpd_ps (_mm256_sub_pd (tablePos, _mm256_cvtepi32_pd (k)));
        // phase < 1 keeps k at most 1023, so k + 1 is inside the table.
        const __m128 a = _mm_i32gather_ps (table, k, 4);
        // Starting one entry later makes the same indices fetch point k + 1.
        const __m128 b = _mm_i32gather_ps (table + 1, k, 4);
        _mm_storeu_ps (window + i, _mm_add_ps (a, _mm_mul_ps (frac, _mm_sub_ps (b, a))));
        // Adding 4 to whole numbers does not round, so the running ages stay equal to age + i with
        // no drift.
        ages = _mm256_add_pd (ages, _mm256_set1_pd (4.0));
    }
    for (; i < count; ++i)
        window[i] = windowAt (table, (age + (double) i) / length);
}

// The vector paths evaluate detail::catmullRom with the same operations in the same order
// (no fused multiply-adds: neither path is built with FMA), so every lane gives the scalar
// read's bits.

/** Four reads with SSE2: positions[0..4) all inside [1, size - 2). */
inline void readFourSse2 (const float* values, const double* positions, float* out) noexcept
{
    const __m128d pLow = _mm_loadu_pd (positions);
    const __m128d pHigh = _mm_loadu_pd (positions + 2);
    // Truncation equals floor here because the positions are at least 1.
    const __m128i jLow = _mm_cvttpd_epi32 (pLow);
    const __m128i jHigh = _mm_cvttpd_epi32 (pHigh);
    const __m128d fracLow = _mm_sub_pd (pLow, _mm_cvtepi32_pd (jLow));
    const __m128d fracHigh = _mm_sub_pd (pHigh, _mm_cvtepi32_pd (jHigh));
    const __m128 t = _mm_movelh_ps (_mm_cvtpd_ps (fracLow), _mm_cvtpd_ps (fracHigh));

    const int j0 = _mm_cvtsi128_si32 (jLow);
    const int j1 = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (jLow, 1));
    const int j2 = _mm_cvtsi128_si32 (jHigh);
    const int j3 = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (jHigh, 1));
    // Each load takes samples j - 1 to j + 2: position 5.25 loads samples 4 to 7, with t = 0.25.
    // Positions below size - 2 keep j + 2 within the array.
    __m128 p0 = _mm_loadu_ps (values + j0 - 1);
    __m128 p1 = _mm_loadu_ps (values + j1 - 1);
    __m128 p2 = _mm_loadu_ps (values + j2 - 1);
    __m128 p3 = _mm_loadu_ps (values + j3 - 1);
    // Turns one row per read into one register per neighbour, so p1 then holds sample j of all
    // four reads.
    _MM_TRANSPOSE4_PS (p0, p1, p2, p3);

    const __m128 half = _mm_set1_ps (0.5f);
    // Coefficients of the cubic, evaluated below by Horner's rule. On the ramp 0, 1, 2, 3 they
    // come to a1 = 1, a2 = 0 and a3 = 0, so t = 0.25 gives 1.25.
    const __m128 a1 = _mm_mul_ps (half, _mm_sub_ps (p2, p0));
    const __m128 a2 = _mm_sub_ps (
        _mm_add_ps (_mm_sub_ps (p0, _mm_mul_ps (_mm_set1_ps (2.5f), p1)), _mm_mul_ps (_mm_set1_ps (2.0f), p2)),
        _mm_mul_ps (half, p3));
    const __m128 a3 =
        _mm_add_ps (_mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (p1, p2)), _mm_mul_ps (half, _mm_sub_ps (p3, p0)));
    const __m128 y =
        _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (a3, t), a2), t), a1), t), p1);
    _mm_storeu_ps (out, y);
}

/** The four neighbours of sample low in the lower half, of sample high in the upper. */
__attribute__ ((target ("avx"))) inline __m256 neighbourPair (const float* values, int low, int high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (values + low - 1)),
                                 _mm_loadu_ps (values + high - 1), 1);
}

/** Eight reads with AVX: positions[0..8) all inside [1, size - 2). Lane k of each 128-bit
    half holds sample k of that half's four. */
__attribute__ ((target ("avx"))) inline void readEightAvx (const float* values, const double* positions,
                                                           float* out) noexcept
{
    const __m256d pLow = _mm256_loadu_pd (positions);
    const __m256d pHigh = _mm256_loadu_pd (positions + 4);
    const __m128i jLow = _mm256_cvttpd_epi32 (pLow);
    const __m128i jHigh = _mm256_cvttpd_epi32 (pHigh);
    const __m256d fracLow = _mm256_sub_pd (pLow, _mm256_cvtepi32_pd (jLow));
    const __m256d fracHigh = _mm256_sub_pd (pHigh, _mm256_cvtepi32_pd (jHigh));
    const __m256 t =
        _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm256_cvtpd_ps (fracLow)), _mm256_cvtpd_ps (fracHigh), 1);

    // The aligned stores below need a 16-byte boundary.
    alignas (16) int j[8];
    _mm_store_si128 (reinterpret_cast<__m128i*> (j), jLow);
    _mm_store_si128 (reinterpret_cast<__m128i*> (j + 4), jHigh);
    // Reads k and k + 4 share a register because these AVX unpacks and shuffles stay within
    // 128-bit halves. The results then come out in order 0 to 7, matching the layout of t, with no
    // permute across the halves.
    const __m256 r0 = neighbourPair (values, j[0], j[4]);
    const __m256 r1 = neighbourPair (values, j[1], j[5]);
    const __m256 r2 = neighbourPair (values, j[2], j[6]);
    const __m256 r3 = neighbourPair (values, j[3], j[7]);
    // 4x4 transpose within each half: rows are samples, columns the four neighbours.
    const __m256 t0 = _mm256_unpacklo_ps (r0, r1);
    const __m256 t1 = _mm256_unpacklo_ps (r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps (r0, r1);
    const __m256 t3 = _mm256_unpackhi_ps (r2, r3);
    // t0 interleaves the first two neighbours of reads 0 and 1, and t1 those of reads 2 and 3.
    // Taking the low pair of each collects the first neighbours; the high pairs on the next line
    // collect the second.
    const __m256 p0 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (1, 0, 1, 0));
    const __m256 p1 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (3, 2, 3, 2));
    const __m256 p2 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (1, 0, 1, 0));
    const __m256 p3 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (3, 2, 3, 2));

    const __m256 half = _mm256_set1_ps (0.5f);
    const __m256 a1 = _mm256_mul_ps (half, _mm256_sub_ps (p2, p0));
    const __m256 a2 = _mm256_sub_ps (_mm256_add_ps (_mm256_sub_ps (p0, _mm256_mul_ps (_mm256_set1_ps (2.5f), p1)),
                                                    _mm256_mul_ps (_mm256_set1_ps (2.0f), p2)),
                                     _mm256_mul_ps (half, p3));
    const __m256 a3 = _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (1.5f), _mm256_sub_ps (p1, p2)),
                                     _mm256_mul_ps (half, _mm256_sub_ps (p3, p0)));
    const __m256 y = _mm256_add_ps (
        _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (a3, t), a2), t), a1), t), p1);
    _mm256_storeu_ps (out, y);
}

/** Whether positions[0..n) are all interior: every neighbour of every read exists. */
inline bool allInterior (const double* positions, int n, double upper) noexcept
{
    bool inside = true;
    for (int k = 0; k < n; ++k)
        inside &= positions[k] >= 1.0 && positions[k] < upper;
    return inside;
}

/** allInterior of eight positions in two AVX comparisons per four (ordered: a NaN is outside). */
__attribute__ ((target ("avx"))) inline bool allInteriorEight (const double* positions, __m256d upper) noexcept
{
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d low = _mm256_loadu_pd (positions);
    const __m256d high = _mm256_loadu_pd (positions + 4);
    const __m256d insideLow =
        _mm256_and_pd (_mm256_cmp_pd (low, one, _CMP_GE_OQ), _mm256_cmp_pd (low, upper, _CMP_LT_OQ));
    const __m256d insideHigh =
        _mm256_and_pd (_mm256_cmp_pd (high, one, _CMP_GE_OQ), _mm256_cmp_pd (high, upper, _CMP_LT_OQ));
    // Combining the halves lets one mask cover all eight: bit k is set when positions k and k + 4
    // both passed.
    return _mm256_movemask_pd (_mm256_and_pd (insideLow, insideHigh)) == 0xF;
}
} // namespace

__attribute__ ((target ("avx"))) void
detail::readCatmullRomRunAvx (const float* values, int size, const double* positions, float* out, int count) noexcept
{
    // Exclusive limit that leaves two samples after the read: size 100 gives 98, and position 97.9
    // reaches sample 99. With a size of 3 or less no position can pass, so short arrays are read
    // by the scalar code throughout.
    const double upper = (double) size - 2.0;
    const __m256d upperLanes = _mm256_set1_pd (upper);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        // A single position near an edge sends its whole group of eight to the scalar read.
        if (allInteriorEight (positions + i, upperLanes))
            readEightAvx (values, positions + i, out + i);
        else
            for (int k = i; k < i + 8; ++k)
                out[k] = readCatmullRom (values, size, positions[k]);
    }
    for (; i < count; ++i)
        out[i] = readCatmullRom (values, size, positions[i]);
}

// The same scheme in groups of four, for processors without AVX; up to three reads are left for
// the scalar tail.
void detail::readCatmullRomRunSse2 (const float* values, int size, const double* positions, float* out,
                                    int count) noexcept
{
    const double upper = (double) size - 2.0;
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        if (allInterior (positions + i, 4, upper))
            readFourSse2 (values, positions + i, out + i);
        else
            for (int k = i; k < i + 4; ++k)
                out[k] = readCatmullRom (values, size, positions[k]);
    }
    for (; i < count; ++i)
        out[i] = readCatmullRom (values, size, positions[i]);
}

// length must be above 0, and age + i at least 0 and below length for the whole run, so that the
// table index stays in range on either path.
void grainWindowRun (const float* table, double age, double length, float* window, int count) noexcept
{
    if (unitsUseAvx2())
    {
        grainWindowRunAvx2 (table, age, length, window, count);
        return;
    }
    for (int i = 0; i < count; ++i)
        window[i] = windowAt (table, (age + (double) i) / length);
}

bool grainReadsUseAvx() noexcept
{
    return readsUseAvx;
}

void readCatmullRomRun (const float* values, int size, const double* positions, float* out, int count) noexcept
{
    // A null array reads as silence: the whole run is still written, and neither path gets to load
    // from it.
    if (values == nullptr)
    {
        for (int i = 0; i < count; ++i)
            out[i] = 0.0f;
        return;
    }
    if (readsUseAvx)
        detail::readCatmullRomRunAvx (values, size, positions, out, count);
    else
        detail::readCatmullRomRunSse2 (values, size, positions, out, count);
}
} // namespace deze::ambience
