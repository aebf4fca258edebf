#include "sampler/engine/SamplePlayback.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace deze::sampler
{
namespace
{
constexpr double pi = 3.14159265358979323846;

/** Integrator value pulled back towards the unit range when the filter saturates. */
float saturateState (float value) noexcept
{
    return softClip (0.9f * value) * 1.111111f;
}
} // namespace

void VoiceFilter::update (double sampleRate, int filterMode, float cutoffHz, float resonance, float drive) noexcept
{
    const double fs = sampleRate > 8000.0 ? sampleRate : 44100.0;
    const float fc = cutoffHz < 20.0f ? 20.0f : std::min (cutoffHz, (float) (0.465 * fs));
    const float r = std::clamp (resonance, 0.0f, 0.97f);
    const float d = std::clamp (drive, 0.0f, 1.0f);

    if (fs != cachedSampleRate || filterMode != mode || std::abs (fc - cachedCutoffHz) > 0.25f ||
        std::abs (r - cachedResonance) > 0.0005f)
    {
        cachedSampleRate = fs;
        mode = filterMode;
        cachedCutoffHz = fc;
        cachedResonance = r;
        const double gd = std::tan (pi * (double) fc / fs);
        g = (float) gd;
        k1 = 2.0f - 1.93f * r;
        a1 = (float) (1.0 / (1.0 + gd * (gd + (double) k1)));
        a2 = g * a1;
        a3 = g * a2;
        k2 = 2.0f - 1.35f * std::min (r, 0.95f);
        b1 = (float) (1.0 / (1.0 + gd * (gd + (double) k2)));
        b2 = g * b1;
        b3 = g * b2;
    }

    if (std::abs (d - cachedDrive) > 0.0005f)
    {
        cachedDrive = d;
        driveOn = d > 0.005f;
        driveGain = driveOn ? 1.0f + 3.2f * d : 1.0f;
        driveMakeup = driveOn ? 1.0f / std::tanh (driveGain) : 1.0f;
    }

    saturate = r > 0.05f || d > 0.002f;
    dryMixOn = (filterMode == filterLowPass24 || filterMode == filterLowPass12) && d <= 0.002f && r <= 0.005f &&
               cutoffHz >= 19000.0f;
    dryMix = dryMixOn ? std::clamp ((cutoffHz - 19000.0f) / 950.0f, 0.0f, 1.0f) : 0.0f;
}

float VoiceFilter::processStage (float x, float& ic1, float& ic2, int filterMode) noexcept
{
    const float v3 = x - ic2;
    const float bp = a1 * ic1 + a2 * v3;
    const float lp = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2.0f * bp - ic1;
    if (saturate)
        ic1 = saturateState (ic1);
    ic2 = 2.0f * lp - ic2;

    if (filterMode == filterBandPass)
        return bp;
    if (filterMode == filterHighPass)
        return x - k1 * bp - lp;
    return lp;
}

#if defined(__SSE2__)
namespace
{
/** softClip in each lane, with the scalar curve's float steps. */
inline __m128 softClipLanes (__m128 x) noexcept
{
    const __m128 c = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-3.0f)), _mm_set1_ps (3.0f));
    const __m128 c2 = _mm_mul_ps (c, c);
    return _mm_div_ps (_mm_mul_ps (c, _mm_add_ps (_mm_set1_ps (27.0f), c2)),
                       _mm_add_ps (_mm_set1_ps (27.0f), _mm_mul_ps (_mm_set1_ps (9.0f), c2)));
}

/** One state-variable stage over two lanes (left, right): integrators ic1 and ic2 in, updated
    out; returns band-pass and low-pass. The scalar stage's float steps, lane by lane. */
inline void stageLanes (__m128 x, __m128& ic1, __m128& ic2, __m128 c1, __m128 c2, __m128 c3, bool saturate, __m128& bp,
                        __m128& lp) noexcept
{
    const __m128 v3 = _mm_sub_ps (x, ic2);
    bp = _mm_add_ps (_mm_mul_ps (c1, ic1), _mm_mul_ps (c2, v3));
    lp = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (c2, ic1)), _mm_mul_ps (c3, v3));
    ic1 = _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (2.0f), bp), ic1);
    if (saturate)
        ic1 = _mm_mul_ps (softClipLanes (_mm_mul_ps (_mm_set1_ps (0.9f), ic1)), _mm_set1_ps (1.111111f));
    ic2 = _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (2.0f), lp), ic2);
}
} // namespace

void VoiceFilter::process (float& left, float& right) noexcept
{
    // Both channels at once in the two low lanes; the same float steps as the scalar stages,
    // so the output is bit for bit theirs.
    const __m128 dry = _mm_setr_ps (left, right, 0.0f, 0.0f);
    __m128 x = dry;
    if (driveOn)
        x = _mm_mul_ps (softClipLanes (_mm_mul_ps (_mm_set1_ps (driveGain), x)), _mm_set1_ps (driveMakeup));

    __m128 ic1 = _mm_setr_ps (state[0], state[2], 0.0f, 0.0f);
    __m128 ic2 = _mm_setr_ps (state[1], state[3], 0.0f, 0.0f);
    __m128 bp, lp;
    stageLanes (x, ic1, ic2, _mm_set1_ps (a1), _mm_set1_ps (a2), _mm_set1_ps (a3), saturate, bp, lp);
    alignas (16) float stage1[2][4];
    _mm_store_ps (stage1[0], ic1);
    _mm_store_ps (stage1[1], ic2);
    state[0] = stage1[0][0];
    state[2] = stage1[0][1];
    state[1] = stage1[1][0];
    state[3] = stage1[1][1];

    __m128 y;
    if (mode == filterLowPass24)
    {
        // Second stage: its own damping (b coefficients), no saturation.
        __m128 jc1 = _mm_setr_ps (state[4], state[6], 0.0f, 0.0f);
        __m128 jc2 = _mm_setr_ps (state[5], state[7], 0.0f, 0.0f);
        __m128 bp2;
        stageLanes (lp, jc1, jc2, _mm_set1_ps (b1), _mm_set1_ps (b2), _mm_set1_ps (b3), false, bp2, y);
        alignas (16) float stage2[2][4];
        _mm_store_ps (stage2[0], jc1);
        _mm_store_ps (stage2[1], jc2);
        state[4] = stage2[0][0];
        state[6] = stage2[0][1];
        state[5] = stage2[1][0];
        state[7] = stage2[1][1];
    }
    else if (mode == filterBandPass)
        y = bp;
    else if (mode == filterHighPass)
        y = _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (_mm_set1_ps (k1), bp)), lp);
    else
        y = lp;

    if (dryMixOn)
        y = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (1.0f - dryMix), y), _mm_mul_ps (_mm_set1_ps (dryMix), dry));
    alignas (16) float out[4];
    _mm_store_ps (out, y);
    left = out[0];
    right = out[1];
}
#else
void VoiceFilter::process (float& left, float& right) noexcept
{
    const float dryLeft = left, dryRight = right;
    float xl = left, xr = right;
    if (driveOn)
    {
        xl = softClip (driveGain * xl) * driveMakeup;
        xr = softClip (driveGain * xr) * driveMakeup;
    }

    float yl = 0.0f, yr = 0.0f;
    if (mode == filterLowPass24)
    {
        // Second stage: its own damping (b coefficients), no saturation.
        const auto lowPassStage2 = [this] (float x, float& ic1, float& ic2)
        {
            const float v3 = x - ic2;
            const float bp = b1 * ic1 + b2 * v3;
            const float lp = ic2 + b2 * ic1 + b3 * v3;
            ic1 = 2.0f * bp - ic1;
            ic2 = 2.0f * lp - ic2;
            return lp;
        };
        yl = lowPassStage2 (processStage (xl, state[0], state[1], filterLowPass12), state[4], state[5]);
        yr = lowPassStage2 (processStage (xr, state[2], state[3], filterLowPass12), state[6], state[7]);
    }
    else
    {
        yl = processStage (xl, state[0], state[1], mode);
        yr = processStage (xr, state[2], state[3], mode);
    }

    if (dryMixOn)
    {
        yl = (1.0f - dryMix) * yl + dryMix * dryLeft;
        yr = (1.0f - dryMix) * yr + dryMix * dryRight;
    }
    left = yl;
    right = yr;
}
#endif

void VoiceFilter::clearStates() noexcept
{
    std::fill (std::begin (state), std::end (state), 0.0f);
}
} // namespace deze::sampler
