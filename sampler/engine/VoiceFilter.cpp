/*
 * Runs a state-variable filter over a voice's left and right channels, with optional input drive
 * and saturating integrators. update turns the settings into coefficients and switches, which the
 * process methods only read, so a new setting is heard only after update has run. What passes from
 * one sample to the next is the state array: ic1 and ic2 for left, then for right, and the same
 * again for the second stage of the 24 mode. With SSE2, process and processPair share filterLanes
 * while processPairRun repeats its steps in a loop; without it, they all come down to
 * processStage.
 */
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
    // The two factors nearly cancel (0.9 * 1.111111 is about 1), so a small integrator value
    // passes almost unchanged, while a large one levels off near 1.11 instead of growing with the
    // resonance.
    return softClip (0.9f * value) * 1.111111f;
}
} // namespace

// Can be called often: the costly tan and divisions run only when a setting has moved far enough,
// while the saturate and dry-mix switches are worked out afresh each time. It leaves the
// integrators alone, so the sound carries on through a change.
void VoiceFilter::update (double sampleRate, int filterMode, float cutoffHz, float resonance, float drive) noexcept
{
    // A rate of 8000 or less counts as unset and becomes 44100. The cutoff then stays between 20
    // Hz and 0.465 of the rate (about 20506 Hz at 44100), because the tangent below runs off to
    // infinity at half the rate.
    const double fs = sampleRate > 8000.0 ? sampleRate : 44100.0;
    const float fc = cutoffHz < 20.0f ? 20.0f : std::min (cutoffHz, (float) (0.465 * fs));
    const float r = std::clamp (resonance, 0.0f, 0.97f);
    const float d = std::clamp (drive, 0.0f, 1.0f);

    // The comparison is with the values last used, not with those of the last call, so slow drift
    // still gets through: from a cached 1000 Hz, 1000.2 changes nothing, but 1000.3 brings new
    // coefficients.
    if (fs != cachedSampleRate || filterMode != mode || std::abs (fc - cachedCutoffHz) > 0.25f ||
        std::abs (r - cachedResonance) > 0.0005f)
    {
        cachedSampleRate = fs;
        mode = filterMode;
        cachedCutoffHz = fc;
        cachedResonance = r;
        const double gd = std::tan (pi * (double) fc / fs);
        g = (float) gd;
        // k1 is the damping: 2 without resonance, down to about 0.128 at the limit of 0.97. It
        // never reaches zero, so the stage keeps some damping at full resonance.
        k1 = 2.0f - 1.93f * r;
        a1 = (float) (1.0 / (1.0 + gd * (gd + (double) k1)));
        a2 = g * a1;
        a3 = g * a2;
        // The second stage is damped more heavily, with k2 no lower than about 0.72, so the
        // resonant peak comes mainly from the first stage.
        k2 = 2.0f - 1.35f * std::min (r, 0.95f);
        b1 = (float) (1.0 / (1.0 + gd * (gd + (double) k2)));
        b2 = g * b1;
        b3 = g * b2;
    }

    if (std::abs (d - cachedDrive) > 0.0005f)
    {
        cachedDrive = d;
        driveOn = d > 0.005f;
        // The gain runs from 1 up to 4.2 at full drive. The makeup is the inverse of tanh of that
        // gain, so a full-scale input comes out near full scale: at drive 0.5 the gain is 2.6 and
        // the makeup about 1.01.
        driveGain = driveOn ? 1.0f + 3.2f * d : 1.0f;
        driveMakeup = driveOn ? 1.0f / std::tanh (driveGain) : 1.0f;
    }

    // The thresholds differ from driveOn's: a drive of 0.003 saturates the integrators but leaves
    // the input undriven.
    saturate = r > 0.05f || d > 0.002f;
    // With an open low-pass and practically no drive or resonance, the output fades over to the
    // unfiltered input. It uses the cutoff as requested, not the limited fc: 19000 Hz gives 0,
    // 19475 gives 0.5, and 19950 or more gives 1.
    dryMixOn = (filterMode == filterLowPass24 || filterMode == filterLowPass12) && d <= 0.002f && r <= 0.005f &&
               cutoffHz >= 19000.0f;
    dryMix = dryMixOn ? std::clamp ((cutoffHz - 19000.0f) / 950.0f, 0.0f, 1.0f) : 0.0f;
}

// filterMode is a parameter rather than the member because the 24 mode runs this stage as a plain
// low-pass and feeds the result to its second stage.
float VoiceFilter::processStage (float x, float& ic1, float& ic2, int filterMode) noexcept
{
    const float v3 = x - ic2;
    // Both outputs come from the integrators as the last sample left them, so they must be worked
    // out before ic1 and ic2 are overwritten. Saturation therefore acts on the next sample, not on
    // this one.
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
    // Beyond 3 the curve would rise again, so the input is held to that range, where it meets
    // exactly 1: 3 * 36 / 108. An input of 1 gives 28 / 36, about 0.78.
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
    // The sums are grouped as in processStage. Float addition is not associative, so another
    // grouping, or a fused multiply-add, could change the last bits and break the match with the
    // scalar stage.
    lp = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (c2, ic1)), _mm_mul_ps (c3, v3));
    ic1 = _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (2.0f), bp), ic1);
    if (saturate)
        ic1 = _mm_mul_ps (softClipLanes (_mm_mul_ps (_mm_set1_ps (0.9f), ic1)), _mm_set1_ps (1.111111f));
    ic2 = _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (2.0f), lp), ic2);
}
/** Pairs of lanes: lanes 0 and 1 take a, lanes 2 and 3 take b. */
inline __m128 pairOf (float a, float b) noexcept
{
    return _mm_setr_ps (a, a, b, b);
}

/** Filters samples[0] and samples[1] (left, right) with `first` and, with a `second` of the
    same mode and switches, samples[2] and samples[3] with `second`, in one set of lanes; the
    same float steps as the scalar stages, so each output is bit for bit theirs. */
void filterLanes (VoiceFilter& first, VoiceFilter* second, float* samples) noexcept
{
    // Without a second filter, lanes 2 and 3 repeat the first one's coefficients and integrators,
    // and their results are never stored back into a filter.
    VoiceFilter& other = second != nullptr ? *second : first;
    const __m128 dry = _mm_loadu_ps (samples);
    __m128 x = dry;
    if (first.driveOn)
        x = _mm_mul_ps (softClipLanes (_mm_mul_ps (pairOf (first.driveGain, other.driveGain), x)),
                        pairOf (first.driveMakeup, other.driveMakeup));

    // Lanes run first left, first right, other left, other right, whereas state keeps ic1 and ic2
    // of a channel side by side; hence the indices 0 and 2 here, 1 and 3 below.
    __m128 ic1 = _mm_setr_ps (first.state[0], first.state[2], other.state[0], other.state[2]);
    __m128 ic2 = _mm_setr_ps (first.state[1], first.state[3], other.state[1], other.state[3]);
    __m128 bp, lp;
    stageLanes (x, ic1, ic2, pairOf (first.a1, other.a1), pairOf (first.a2, other.a2), pairOf (first.a3, other.a3),
                first.saturate, bp, lp);
    alignas (16) float stage1[2][4];
    _mm_store_ps (stage1[0], ic1);
    _mm_store_ps (stage1[1], ic2);
    // Serves both stages: at is 0 or 4, and stage1 is captured by reference, so it must be
    // refilled with the new integrators before each call.
    const auto storeStage = [&stage1, second, &first] (int at)
    {
        first.state[at] = stage1[0][0];
        first.state[at + 2] = stage1[0][1];
        first.state[at + 1] = stage1[1][0];
        first.state[at + 3] = stage1[1][1];
        if (second != nullptr)
        {
            second->state[at] = stage1[0][2];
            second->state[at + 2] = stage1[0][3];
            second->state[at + 1] = stage1[1][2];
            second->state[at + 3] = stage1[1][3];
        }
    };
    storeStage (0);

    __m128 y;
    if (first.mode == filterLowPass24)
    {
        // Second stage: its own damping (b coefficients), no saturation.
        ic1 = _mm_setr_ps (first.state[4], first.state[6], other.state[4], other.state[6]);
        ic2 = _mm_setr_ps (first.state[5], first.state[7], other.state[5], other.state[7]);
        __m128 bp2;
        stageLanes (lp, ic1, ic2, pairOf (first.b1, other.b1), pairOf (first.b2, other.b2), pairOf (first.b3, other.b3),
                    false, bp2, y);
        _mm_store_ps (stage1[0], ic1);
        _mm_store_ps (stage1[1], ic2);
        storeStage (4);
    }
    else if (first.mode == filterBandPass)
        y = bp;
    else if (first.mode == filterHighPass)
        y = _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (pairOf (first.k1, other.k1), bp)), lp);
    else
        y = lp;

    if (first.dryMixOn)
        y = _mm_add_ps (_mm_mul_ps (pairOf (1.0f - first.dryMix, 1.0f - other.dryMix), y),
                        _mm_mul_ps (pairOf (first.dryMix, other.dryMix), dry));
    _mm_storeu_ps (samples, y);
}
} // namespace

void VoiceFilter::process (float& left, float& right) noexcept
{
    float samples[4] = {left, right, 0.0f, 0.0f};
    filterLanes (*this, nullptr, samples);
    left = samples[0];
    right = samples[1];
}

void VoiceFilter::processPair (VoiceFilter& a, VoiceFilter& b, float& aLeft, float& aRight, float& bLeft,
                               float& bRight) noexcept
{
    // One set of lanes takes a single path through the branches, chosen by a's switches, so these
    // four must agree. Coefficients, gains and mix amounts may differ, as they are loaded per
    // lane.
    if (a.mode != b.mode || a.driveOn != b.driveOn || a.saturate != b.saturate || a.dryMixOn != b.dryMixOn)
    {
        a.process (aLeft, aRight);
        b.process (bLeft, bRight);
        return;
    }
    float samples[4] = {aLeft, aRight, bLeft, bRight};
    filterLanes (a, &b, samples);
    aLeft = samples[0];
    aRight = samples[1];
    bLeft = samples[2];
    bRight = samples[3];
}

// Each row of samples holds a's left and right, then b's. Bit 0 of heard[i] lets a run at sample i
// and bit 1 lets b run; a filter that is not heard leaves both its samples and its integrators as
// they were. Settings are read once, so they hold for the whole run.
void VoiceFilter::processPairRun (VoiceFilter& a, VoiceFilter& b, float (*samples)[4], const unsigned char* heard,
                                  int count) noexcept
{
    if (a.mode != b.mode || a.driveOn != b.driveOn || a.saturate != b.saturate || a.dryMixOn != b.dryMixOn)
    {
        for (int i = 0; i < count; ++i)
        {
            if ((heard[i] & 1) != 0)
                a.process (samples[i][0], samples[i][1]);
            if ((heard[i] & 2) != 0)
                b.process (samples[i][2], samples[i][3]);
        }
        return;
    }

    // filterLanes' steps over the run, the integrators held in lanes (a's left and right, then
    // b's); a filter not heard at a sample keeps its integrators.
    const __m128 driveGain = pairOf (a.driveGain, b.driveGain), driveMakeup = pairOf (a.driveMakeup, b.driveMakeup);
    const __m128 c1 = pairOf (a.a1, b.a1), c2 = pairOf (a.a2, b.a2), c3 = pairOf (a.a3, b.a3);
    const __m128 d1 = pairOf (a.b1, b.b1), d2 = pairOf (a.b2, b.b2), d3 = pairOf (a.b3, b.b3);
    const __m128 k = pairOf (a.k1, b.k1);
    const __m128 wet = pairOf (1.0f - a.dryMix, 1.0f - b.dryMix), dryPart = pairOf (a.dryMix, b.dryMix);
    // Indexed by the two heard bits: 1 selects a's lanes, 2 selects b's, 3 selects both.
    const __m128 heardMasks[4] = {_mm_setzero_ps(), _mm_castsi128_ps (_mm_setr_epi32 (-1, -1, 0, 0)),
                                  _mm_castsi128_ps (_mm_setr_epi32 (0, 0, -1, -1)),
                                  _mm_castsi128_ps (_mm_set1_epi32 (-1))};
    const auto keep = [] (__m128 mask, __m128 updated, __m128 old) noexcept
    { return _mm_or_ps (_mm_and_ps (mask, updated), _mm_andnot_ps (mask, old)); };
    const bool lowPass24 = a.mode == filterLowPass24;

    __m128 s1 = _mm_setr_ps (a.state[0], a.state[2], b.state[0], b.state[2]);
    __m128 s2 = _mm_setr_ps (a.state[1], a.state[3], b.state[1], b.state[3]);
    __m128 s3 = _mm_setr_ps (a.state[4], a.state[6], b.state[4], b.state[6]);
    __m128 s4 = _mm_setr_ps (a.state[5], a.state[7], b.state[5], b.state[7]);
    for (int i = 0; i < count; ++i)
    {
        const int which = heard[i] & 3;
        if (which == 0)
            continue;
        const __m128 mask = heardMasks[which];
        const __m128 dry = _mm_loadu_ps (samples[i]);
        __m128 x = dry;
        if (a.driveOn)
            x = _mm_mul_ps (softClipLanes (_mm_mul_ps (driveGain, x)), driveMakeup);
        // The stage works on copies, since it updates all four lanes; keep then takes over only
        // those of the filters heard.
        __m128 ic1 = s1, ic2 = s2, bp, lp;
        stageLanes (x, ic1, ic2, c1, c2, c3, a.saturate, bp, lp);
        s1 = keep (mask, ic1, s1);
        s2 = keep (mask, ic2, s2);
        __m128 y;
        if (lowPass24)
        {
            ic1 = s3;
            ic2 = s4;
            __m128 bp2;
            stageLanes (lp, ic1, ic2, d1, d2, d3, false, bp2, y);
            s3 = keep (mask, ic1, s3);
            s4 = keep (mask, ic2, s4);
        }
        else if (a.mode == filterBandPass)
            y = bp;
        else if (a.mode == filterHighPass)
            y = _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (k, bp)), lp);
        else
            y = lp;
        if (a.dryMixOn)
            y = _mm_add_ps (_mm_mul_ps (wet, y), _mm_mul_ps (dryPart, dry));
        _mm_storeu_ps (samples[i], keep (mask, y, dry));
    }

    alignas (16) float lanes[4][4];
    _mm_store_ps (lanes[0], s1);
    _mm_store_ps (lanes[1], s2);
    _mm_store_ps (lanes[2], s3);
    _mm_store_ps (lanes[3], s4);
    // Stage 0 writes s1 and s2 to indices 0 to 3, stage 1 writes s3 and s4 to 4 to 7. Outside the
    // 24 mode s3 and s4 still hold what was loaded, so that write changes nothing.
    for (int stage = 0; stage < 2; ++stage)
    {
        const int at = 4 * stage;
        a.state[at] = lanes[2 * stage][0];
        a.state[at + 2] = lanes[2 * stage][1];
        a.state[at + 1] = lanes[2 * stage + 1][0];
        a.state[at + 3] = lanes[2 * stage + 1][1];
        b.state[at] = lanes[2 * stage][2];
        b.state[at + 2] = lanes[2 * stage][3];
        b.state[at + 1] = lanes[2 * stage + 1][2];
        b.state[at + 3] = lanes[2 * stage + 1][3];
    }
}
#else
void VoiceFilter::process (float& left, float& right) noexcept
{
    // The dry mix needs the input from before the drive, so it is kept here.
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

void VoiceFilter::processPair (VoiceFilter& a, VoiceFilter& b, float& aLeft, float& aRight, float& bLeft,
                               float& bRight) noexcept
{
    a.process (aLeft, aRight);
    b.process (bLeft, bRight);
}
void VoiceFilter::processPairRun (VoiceFilter& a, VoiceFilter& b, float (*samples)[4], const unsigned char* heard,
                                  int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        if ((heard[i] & 1) != 0)
            a.process (samples[i][0], samples[i][1]);
        if ((heard[i] & 2) != 0)
            b.process (samples[i][2], samples[i][3]);
    }
}
#endif

// Silences what the filter remembers of earlier sound. Coefficients and cached settings stay, so
// no update is needed afterwards.
void VoiceFilter::clearStates() noexcept
{
    std::fill (std::begin (state), std::end (state), 0.0f);
}
} // namespace deze::sampler
