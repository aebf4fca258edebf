#include "sampler/engine/SamplePlayback.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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

void VoiceFilter::clearStates() noexcept
{
    std::fill (std::begin (state), std::end (state), 0.0f);
}
} // namespace deze::sampler
