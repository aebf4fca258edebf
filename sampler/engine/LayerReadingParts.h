#pragma once

#include "sampler/engine/LayerReading.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace deze::sampler::reading_detail
{
/** Pieces of the layer readers shared by the portable reads (SamplePlayhead.cpp) and the wide
    ones (WideGrainReads.cpp); not part of the engine's interface. Audio thread. */

#if defined(__SSE2__)
/** The Hann windows of four grains, given their phases plus a quarter: (1 - fastSine) / 2 in
    the very float steps of the portable reader, so every path weighs a grain alike. */
inline __m128 grainWindowsOfShiftedPhases (__m128 v) noexcept
{
    const __m128 u = _mm_sub_ps (v, _mm_cvtepi32_ps (_mm_cvttps_epi32 (v)));
    const __m128 secondHalf = _mm_cmpge_ps (u, _mm_set1_ps (0.5f));
    const __m128 a =
        _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (4.0f), _mm_sub_ps (u, _mm_and_ps (secondHalf, _mm_set1_ps (0.5f)))),
                    _mm_set1_ps (1.0f));
    const __m128 a2 = _mm_mul_ps (a, a);
    const __m128 c2 = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.2536695f), a2), a2);
    const __m128 c3 = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.01996896f), a2), a2), a2);
    __m128 value =
        _mm_sub_ps (_mm_add_ps (_mm_sub_ps (_mm_set1_ps (1.0f), _mm_mul_ps (_mm_set1_ps (1.2337005f), a2)), c2), c3);
    value = _mm_xor_ps (value, _mm_and_ps (secondHalf, _mm_set1_ps (-0.0f)));
    return _mm_mul_ps (_mm_sub_ps (_mm_set1_ps (1.0f), value), _mm_set1_ps (0.5f));
}
#endif

/** SamplePlayhead::advance, here where the readers can inline it. */
inline bool advanceHead (SamplePlayhead& head, double increment, bool reverse, int loopMode, double start, double end,
                         double loopStart, double loopEnd, int length) noexcept
{
    const double last = (double) std::max (length - 1, 0);

    if (loopMode == loopForward)
    {
        const double loopLength = std::max (loopEnd - loopStart, 64.0);
        double x = 0.0;
        if (reverse)
        {
            x = head.position - increment;
            if (x <= loopStart)
                x = loopEnd - std::fmod (loopStart - x, loopLength);
        }
        else
        {
            x = head.position + increment;
            if (x >= loopEnd)
                x = loopStart + std::fmod (x - loopStart, loopLength);
        }
        head.position = std::clamp (x, 0.0, last);
        return true;
    }

    if (loopMode == loopPingPong)
    {
        double x = head.position + (double) head.direction * increment;
        if (head.direction > 0 && x >= loopEnd)
        {
            head.direction = -1;
            x = 2.0 * loopEnd - x;
        }
        else if (head.direction < 0 && x <= loopStart)
        {
            head.direction = 1;
            x = 2.0 * loopStart - x;
        }
        head.position = std::clamp (x, 0.0, last);
        return true;
    }

    // One-shot (any other mode): runs off its region and stops there.
    if (reverse)
    {
        head.position -= increment;
        if (head.position <= start)
        {
            head.finished = true;
            return false;
        }
    }
    else
    {
        head.position += increment;
        if (head.position >= end)
        {
            head.finished = true;
            return false;
        }
    }
    return true;
}

/** Samples a one-shot has left before its bound, as a gain for the last 64 of them. */
inline float oneShotEndGain (double position, bool reverse, double start, double end) noexcept
{
    const double distance = reverse ? position - start : end - position;
    if (distance >= 64.0)
        return 1.0f;
    return (float) std::clamp (distance / 64.0, 0.0, 1.0);
}

/** The two channels' eight-tap reads at integer position i with a table row, near an edge of
    the sample: the taps past either end repeat the end samples (as interpolateSinc8 reads). */
[[gnu::noinline]] inline void readNearEdge (const LayerReadPlan& plan, int i, const float* row, float& left,
                                            float& right) noexcept
{
    float l = 0.0f, r = 0.0f;
    for (int t = 0; t < sincTaps; ++t)
    {
        const int index = std::clamp (i - 3 + t, 0, plan.length - 1);
        l += row[t] * plan.left[index];
        r += row[t] * plan.right[index];
    }
    left = l;
    right = r;
}
} // namespace deze::sampler::reading_detail
