#include "loops/engine/strip/SvfSection.h"

#include "loops/engine/strip/StripSanitise.h"
#include "loops/engine/strip/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <immintrin.h>

namespace deze::loops
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kTolerance = 1.0e-4;

bool near (double a, double b) noexcept
{
    return std::fabs (a - b) <= kTolerance;
}
} // namespace

void SvfSection::updatePassCoefficients (std::int32_t newMode, double cutoffHz, double q, double rate) noexcept
{
    rate = stripSampleRate (rate);
    double f = std::min (cutoffHz, 0.45 * rate);
    f = std::max (f, 15.0);
    q = std::max (q, 0.1);

    if (newMode == mode && near (f, cachedFrequency) && near (q, cachedQ) && near (rate, cachedRate))
        return;

    g = std::tan (kPi * f / rate);
    k = 1.0 / q;
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
    mode = newMode;
    cachedFrequency = f;
    cachedQ = q;
    cachedRate = rate;
}

void SvfSection::updateShelfCoefficients (std::int32_t newMode, double cornerHz, float gainDb, double rate) noexcept
{
    rate = stripSampleRate (rate);
    double f = std::min (cornerHz, 0.42 * rate);
    f = std::max (f, 20.0);
    const double gain = std::clamp ((double) gainDb, -18.0, 18.0);

    if (newMode == mode && near (f, cachedFrequency) && near (gain, cachedGainDb) && near (rate, cachedRate))
        return;

    // A = 10^(gain / 40): the shelf reaches A^2, the full gain, far from the corner.
    const double a = std::exp (gain * 0.057564627324851146);
    const double s = std::sqrt (std::max (a, 0.05));
    const double t = std::tan (kPi * f / rate);
    k = kSqrt2;
    if (newMode == lowShelf)
    {
        g = t / s;
        m0 = 1.0;
        m1 = k * (a - 1.0);
        m2 = a * a - 1.0;
    }
    else
    {
        g = t * s;
        m0 = a * a;
        m1 = k * (1.0 - a) * a;
        m2 = 1.0 - a * a;
    }
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
    mode = newMode;
    cachedFrequency = f;
    cachedGainDb = gain;
    cachedRate = rate;
}

void SvfSection::tick (double x, double& ic1, double& ic2, double& bp, double& lp) const noexcept
{
    bp = a1 * ic1 + a2 * (x - ic2);
    lp = ic2 + a2 * ic1 + a3 * (x - ic2);
    ic1 = flushStripMemory (2.0 * bp - ic1);
    ic2 = flushStripMemory (2.0 * lp - ic2);
}

// The block forms hold the memories and coefficients in locals for the loop; each frame
// runs exactly the arithmetic of the one-frame forms, left channel before right.

void SvfSection::processHighpass (float& left, float& right, double cutoffHz, double q, double rate) noexcept
{
    processHighpassBlock (&left, &right, 1, cutoffHz, q, rate);
}

void SvfSection::processLowpass (float& left, float& right, double cutoffHz, double q, double rate) noexcept
{
    processLowpassBlock (&left, &right, 1, cutoffHz, q, rate);
}

void SvfSection::processLowShelf (float& left, float& right, double cornerHz, float gainDb, double rate) noexcept
{
    processShelf (lowShelf, &left, &right, 1, cornerHz, gainDb, rate);
}

void SvfSection::processHighShelf (float& left, float& right, double cornerHz, float gainDb, double rate) noexcept
{
    processShelf (highShelf, &left, &right, 1, cornerHz, gainDb, rate);
}

void SvfSection::processHighpassBlock (float* left, float* right, int count, double cutoffHz, double q,
                                       double rate) noexcept
{
    updatePassCoefficients (highpass, cutoffHz, q, rate);
    SvfSection s = *this;
    for (int i = 0; i < count; ++i)
    {
        double bp = 0.0, lp = 0.0;
        const double xl = sanitiseStripSample (left[i]);
        s.tick (xl, s.ic1Left, s.ic2Left, bp, lp);
        left[i] = sanitiseStripSample ((float) (xl - s.k * bp - lp));
        const double xr = sanitiseStripSample (right[i]);
        s.tick (xr, s.ic1Right, s.ic2Right, bp, lp);
        right[i] = sanitiseStripSample ((float) (xr - s.k * bp - lp));
    }
    *this = s;
}

void SvfSection::processLowpassBlock (float* left, float* right, int count, double cutoffHz, double q,
                                      double rate) noexcept
{
    updatePassCoefficients (lowpass, cutoffHz, q, rate);
    SvfSection s = *this;
    for (int i = 0; i < count; ++i)
    {
        double bp = 0.0, lp = 0.0;
        s.tick (sanitiseStripSample (left[i]), s.ic1Left, s.ic2Left, bp, lp);
        left[i] = sanitiseStripSample ((float) lp);
        s.tick (sanitiseStripSample (right[i]), s.ic1Right, s.ic2Right, bp, lp);
        right[i] = sanitiseStripSample ((float) lp);
    }
    *this = s;
}

void SvfSection::processLowShelfBlock (float* left, float* right, int count, double cornerHz, float gainDb,
                                       double rate) noexcept
{
    processShelf (lowShelf, left, right, count, cornerHz, gainDb, rate);
}

void SvfSection::processHighShelfBlock (float* left, float* right, int count, double cornerHz, float gainDb,
                                        double rate) noexcept
{
    processShelf (highShelf, left, right, count, cornerHz, gainDb, rate);
}

void SvfSection::processShelf (std::int32_t shelfMode, float* left, float* right, int count, double cornerHz,
                               float gainDb, double rate) noexcept
{
    updateShelfCoefficients (shelfMode, cornerHz, gainDb, rate);
    SvfSection s = *this;
    for (int i = 0; i < count; ++i)
    {
        double bp = 0.0, lp = 0.0;
        const double xl = sanitiseStripSample (left[i]);
        s.tick (xl, s.ic1Left, s.ic2Left, bp, lp);
        left[i] = sanitiseStripSample ((float) (s.m0 * xl + s.m1 * bp + s.m2 * lp));
        const double xr = sanitiseStripSample (right[i]);
        s.tick (xr, s.ic1Right, s.ic2Right, bp, lp);
        right[i] = sanitiseStripSample ((float) (s.m0 * xr + s.m1 * bp + s.m2 * lp));
    }
    *this = s;
}

void SvfSection::clearMemories() noexcept
{
    ic1Left = ic2Left = ic1Right = ic2Right = 0.0;
}

void SvfSection::prepareHighpass (double cutoffHz, double q, double rate) noexcept
{
    updatePassCoefficients (highpass, cutoffHz, q, rate);
}

void SvfSection::prepareLowpass (double cutoffHz, double q, double rate) noexcept
{
    updatePassCoefficients (lowpass, cutoffHz, q, rate);
}

void SvfSection::prepareLowShelf (double cornerHz, float gainDb, double rate) noexcept
{
    updateShelfCoefficients (lowShelf, cornerHz, gainDb, rate);
}

void SvfSection::prepareHighShelf (double cornerHz, float gainDb, double rate) noexcept
{
    updateShelfCoefficients (highShelf, cornerHz, gainDb, rate);
}

namespace
{
// Left and right side by side in SSE2 registers: element-wise IEEE operations, so each lane
// computes exactly what the one-channel code computes (no fused multiply-add).
inline __m128d both (double v) noexcept
{
    return _mm_set1_pd (v);
}

// Zero where x is NaN, infinite or of a magnitude under `floor`: flushStripMemory (floor
// 1e-18) and, on widened floats, sanitiseStripSample (floor 1e-20f).
inline __m128d keepAbove (__m128d x, __m128d floor) noexcept
{
    const __m128d a = _mm_andnot_pd (_mm_set1_pd (-0.0), x);
    const __m128d finite = _mm_cmplt_pd (a, _mm_set1_pd (std::numeric_limits<double>::infinity()));
    return _mm_and_pd (x, _mm_and_pd (_mm_cmpge_pd (a, floor), finite));
}

// One section of a series: its memories and coefficients, with the output written as
// m0 x + m1 bp + m2 lp for every mode. The high-pass (x - k bp - lp) is m0 = 1, m1 = -k,
// m2 = -1 and the low-pass 0, 0, 1: a product by 1 or -1 and a sum with zero are exact,
// and the zero a low-pass output may gain a sign on is sanitised to +0 either way.
struct SeriesStage
{
    __m128d ic1, ic2, a1, a2, a3, m0, m1, m2;
};

#pragma GCC push_options
#pragma GCC target("avx2")
// Four sections in series, two to a register: [first left, first right, second left,
// second right] for sections 0 and 1, then 2 and 3. A steady round's four steps are
// independent (skewed, see runSeries), so each pair runs as one: the same element-wise IEEE
// operations as the two-lane step, without fused multiply-adds, so the same bits.
__attribute__ ((target ("avx2"))) inline __m256d keepAboveFour (__m256d x, __m256d floor) noexcept
{
    const __m256d a = _mm256_andnot_pd (_mm256_set1_pd (-0.0), x);
    const __m256d finite = _mm256_cmp_pd (a, _mm256_set1_pd (std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
    return _mm256_and_pd (x, _mm256_and_pd (_mm256_cmp_pd (a, floor, _CMP_GE_OQ), finite));
}

struct SeriesPair
{
    __m256d ic1, ic2, a1, a2, a3, m0, m1, m2;
};

__attribute__ ((target ("avx2"))) inline __m256d joined (__m128d low, __m128d high) noexcept
{
    return _mm256_set_m128d (high, low);
}

/** One step of a pair of sections. A function rather than a lambda: clang does not give a
    lambda the avx2 target of the function around it. */
__attribute__ ((target ("avx2"))) inline __m256d stepPair (SeriesPair& t, __m256d x) noexcept
{
    const __m256d two = _mm256_set1_pd (2.0);
    const __m256d memoryFloor = _mm256_set1_pd (1.0e-18);
    const __m256d sampleFloor = _mm256_set1_pd ((double) 1.0e-20f);
    const __m256d d = _mm256_sub_pd (x, t.ic2);
    const __m256d bp = _mm256_add_pd (_mm256_mul_pd (t.a1, t.ic1), _mm256_mul_pd (t.a2, d));
    const __m256d lp = _mm256_add_pd (_mm256_add_pd (t.ic2, _mm256_mul_pd (t.a2, t.ic1)), _mm256_mul_pd (t.a3, d));
    t.ic1 = keepAboveFour (_mm256_sub_pd (_mm256_mul_pd (two, bp), t.ic1), memoryFloor);
    t.ic2 = keepAboveFour (_mm256_sub_pd (_mm256_mul_pd (two, lp), t.ic2), memoryFloor);
    const __m256d y =
        _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (t.m0, x), _mm256_mul_pd (t.m1, bp)), _mm256_mul_pd (t.m2, lp));
    return keepAboveFour (_mm256_cvtps_pd (_mm256_cvtpd_ps (y)), sampleFloor);
}

/** Steady rounds [first, end) of runSeries<4>: all four sections run, section s on frame
    i - s. Takes the stages and hand-overs as runSeries holds them and leaves them so. */
__attribute__ ((target ("avx2"))) void runSteadyRoundsAvx2 (SeriesStage* stage, __m128d* handOver, float* left,
                                                            float* right, int first, int end) noexcept
{
    SeriesPair pair[2];
    for (int p = 0; p < 2; ++p)
    {
        const auto& a = stage[2 * p];
        const auto& b = stage[2 * p + 1];
        pair[p] = {joined (a.ic1, b.ic1), joined (a.ic2, b.ic2), joined (a.a1, b.a1), joined (a.a2, b.a2),
                   joined (a.a3, b.a3),   joined (a.m0, b.m0),   joined (a.m1, b.m1), joined (a.m2, b.m2)};
    }

    // Hand-overs: sections 0 and 1 in one register, section 2 (and the output) in the other.
    __m256d firstPair = joined (handOver[0], handOver[1]);
    __m256d secondPair = joined (handOver[2], _mm_setzero_pd());
    const __m128d sampleFloor2 = _mm_set1_pd ((double) 1.0e-20f);
    for (int i = first; i < end; ++i)
    {
        const __m128d x =
            keepAbove (_mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i))), sampleFloor2);
        const __m256d secondInput = _mm256_permute2f128_pd (firstPair, secondPair, 0x21);
        const __m256d firstInput = joined (x, _mm256_castpd256_pd128 (firstPair));
        firstPair = stepPair (pair[0], firstInput);
        secondPair = stepPair (pair[1], secondInput);
        const __m128 out = _mm_cvtpd_ps (_mm256_extractf128_pd (secondPair, 1));
        _mm_store_ss (left + i - 3, out);
        _mm_store_ss (right + i - 3, _mm_shuffle_ps (out, out, 1));
    }

    for (int p = 0; p < 2; ++p)
    {
        stage[2 * p].ic1 = _mm256_castpd256_pd128 (pair[p].ic1);
        stage[2 * p + 1].ic1 = _mm256_extractf128_pd (pair[p].ic1, 1);
        stage[2 * p].ic2 = _mm256_castpd256_pd128 (pair[p].ic2);
        stage[2 * p + 1].ic2 = _mm256_extractf128_pd (pair[p].ic2, 1);
    }
    handOver[0] = _mm256_castpd256_pd128 (firstPair);
    handOver[1] = _mm256_extractf128_pd (firstPair, 1);
    handOver[2] = _mm256_castpd256_pd128 (secondPair);
}
#pragma GCC pop_options

const bool seriesHasAvx2 = processorHasAvx2();

template <int N> void runSeries (SvfSection* const* sections, float* left, float* right, int frames) noexcept
{
    SeriesStage stage[N];
    for (int s = 0; s < N; ++s)
    {
        const auto& section = *sections[s];
        auto& t = stage[s];
        t.ic1 = _mm_setr_pd (section.ic1Left, section.ic1Right);
        t.ic2 = _mm_setr_pd (section.ic2Left, section.ic2Right);
        t.a1 = both (section.a1);
        t.a2 = both (section.a2);
        t.a3 = both (section.a3);
        if (section.mode == SvfSection::highpass)
        {
            t.m0 = both (1.0);
            t.m1 = both (-section.k);
            t.m2 = both (-1.0);
        }
        else if (section.mode == SvfSection::lowpass)
        {
            t.m0 = both (0.0);
            t.m1 = both (0.0);
            t.m2 = both (1.0);
        }
        else
        {
            t.m0 = both (section.m0);
            t.m1 = both (section.m1);
            t.m2 = both (section.m2);
        }
    }

    const __m128d two = both (2.0);
    const __m128d memoryFloor = both (1.0e-18);
    const __m128d sampleFloor = both ((double) 1.0e-20f);

    // One section's step for one frame; returns the sanitised float it stores, widened.
    auto step = [&] (SeriesStage& t, __m128d x)
    {
        const __m128d d = _mm_sub_pd (x, t.ic2);
        const __m128d bp = _mm_add_pd (_mm_mul_pd (t.a1, t.ic1), _mm_mul_pd (t.a2, d));
        const __m128d lp = _mm_add_pd (_mm_add_pd (t.ic2, _mm_mul_pd (t.a2, t.ic1)), _mm_mul_pd (t.a3, d));
        t.ic1 = keepAbove (_mm_sub_pd (_mm_mul_pd (two, bp), t.ic1), memoryFloor);
        t.ic2 = keepAbove (_mm_sub_pd (_mm_mul_pd (two, lp), t.ic2), memoryFloor);
        const __m128d y = _mm_add_pd (_mm_add_pd (_mm_mul_pd (t.m0, x), _mm_mul_pd (t.m1, bp)), _mm_mul_pd (t.m2, lp));
        return keepAbove (_mm_cvtps_pd (_mm_cvtpd_ps (y)), sampleFloor);
    };
    auto input = [&] (int frame)
    {
        return keepAbove (_mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + frame), _mm_load_ss (right + frame))),
                          sampleFloor);
    };
    auto output = [&] (int frame, __m128d x)
    {
        const __m128 out = _mm_cvtpd_ps (x);
        _mm_store_ss (left + frame, out);
        _mm_store_ss (right + frame, _mm_shuffle_ps (out, out, 1));
    };

    // Skewed: round i runs section s on frame i - s, fed by what section s - 1 gave in the
    // round before, so the sections' work within a round is independent and overlaps.
    // Sections run last to first within a round, so each hand-over is read before the
    // section before it writes the next one.
    __m128d handOver[N];
    for (auto& h : handOver)
        h = _mm_setzero_pd();
    auto round = [&] (int i, bool guarded)
    {
        for (int s = N - 1; s >= 0; --s)
        {
            const int frame = i - s;
            if (guarded && (frame < 0 || frame >= frames))
                continue;
            const __m128d y = step (stage[s], s == 0 ? input (frame) : handOver[s - 1]);
            if (s == N - 1)
                output (frame, y);
            else
                handOver[s] = y;
        }
    };
    const int rounds = frames + N - 1;
    const int steadyEnd = std::max (N - 1, frames);
    int i = 0;
    for (; i < std::min (N - 1, rounds); ++i)
        round (i, true);
    if constexpr (N == 4)
        if (seriesHasAvx2 && steadyEnd > i)
        {
            runSteadyRoundsAvx2 (stage, handOver, left, right, i, steadyEnd);
            i = steadyEnd;
        }
    for (; i < steadyEnd; ++i)
        round (i, false);
    for (; i < rounds; ++i)
        round (i, true);

    for (int s = 0; s < N; ++s)
    {
        _mm_storel_pd (&sections[s]->ic1Left, stage[s].ic1);
        _mm_storeh_pd (&sections[s]->ic1Right, stage[s].ic1);
        _mm_storel_pd (&sections[s]->ic2Left, stage[s].ic2);
        _mm_storeh_pd (&sections[s]->ic2Right, stage[s].ic2);
    }
}
} // namespace

void SvfSection::processSeries (SvfSection* const* sections, int count, float* left, float* right, int frames) noexcept
{
    switch (count)
    {
        case 1:
            return runSeries<1> (sections, left, right, frames);
        case 2:
            return runSeries<2> (sections, left, right, frames);
        case 3:
            return runSeries<3> (sections, left, right, frames);
        case 4:
            return runSeries<4> (sections, left, right, frames);
        default:
            return;
    }
}
} // namespace deze::loops
