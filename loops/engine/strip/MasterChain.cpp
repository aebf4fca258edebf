#include "loops/engine/strip/MasterChain.h"

#include "loops/engine/strip/StripSanitise.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
namespace
{
constexpr double kDjQ = 0.95;
constexpr float kReverbSize = 0.56f;
constexpr float kReverbDamping = 0.38f;

float clampControl (float value, float low, float high) noexcept
{
    if (std::isnan (value))
        return low < 0.0f && high > 0.0f ? 0.0f : low;
    return std::clamp (value, low, high);
}

/** One step of a control smoother that settles on its target within a tolerance. */
void glide (float& smoothed, float target, float coefficient, float tolerance) noexcept
{
    if (std::fabs (target - smoothed) > tolerance)
        smoothed += (target - smoothed) * coefficient;
    else
        smoothed = target;
}
} // namespace

MasterChain::MasterChain()
    : reverb (std::make_unique<SuiteReverb>())
{
    computeTimeConstants();
}

MasterChain::~MasterChain() = default;

void MasterChain::computeTimeConstants() noexcept
{
    attackCoefficient = 1.0 - std::exp (-1.0 / (0.01 * sampleRate));
    releaseCoefficient = 1.0 - std::exp (-1.0 / (0.12 * sampleRate));
    smoothingCoefficient = (float) (1.0 - std::exp (-1.0 / (0.008 * sampleRate)));
}

void MasterChain::prepare (double rate)
{
    sampleRate = stripSampleRate (rate);
    computeTimeConstants();
    reverb->prepare (sampleRate);
    reverb->prepareSteadySize (kReverbSize);
    reset();
}

void MasterChain::reset() noexcept
{
    djFilter.clearMemories();
    reverb->reset();
    glueEnvelope = 0.0;
    djCutoffHz = 20000.0;
    djFilterActive = false;
    cachedDjValue = 0.0f;
    smoothersStarted = false;
}

void MasterChain::applyGlue (float& left, float& right, float a) noexcept
{
    if (std::fabs (a - cachedGlueAmount) > 1.0e-4f)
    {
        cachedGlueAmount = a;
        glueDrive = 1.0f + 0.45f * a;
        glueNormaliser = 1.0f / std::tanh (glueDrive);
    }

    const double level = std::max (std::fabs (left), std::fabs (right));
    const double coefficient = level > glueEnvelope ? attackCoefficient : releaseCoefficient;
    glueEnvelope = flushStripMemory (glueEnvelope + (level - glueEnvelope) * coefficient);

    // Threshold from -4 dB (a = 0) to -22 dB (a = 1), ratio from 1:1 to 4:1 with a 6 dB
    // soft knee, and 3.2 a dB of make-up.
    const double over = 20.0 * std::log10 (std::max (glueEnvelope, 1.0e-5)) - (-4.0 - 18.0 * a);
    const double slope = 1.0 - 1.0 / (1.0 + 3.0 * a);
    double reduction = 0.0;
    if (over > 3.0)
        reduction = slope * over;
    else if (over > -3.0)
        reduction = slope * (over + 3.0) * (over + 3.0) / 12.0;
    const float gain = (float) std::pow (10.0, (3.2 * a - reduction) / 20.0);

    left = std::tanh (gain * glueDrive * left) * glueNormaliser;
    right = std::tanh (gain * glueDrive * right) * glueNormaliser;
}

void MasterChain::applyDjFilter (float& left, float& right) noexcept
{
    const float d = smoothedDj;
    if (d < -0.02f)
    {
        if (!djFilterActive || std::fabs (d - cachedDjValue) > 1.0e-4f)
        {
            // 20000 Hz at the edge of the dead zone down to 180 Hz at -1.
            djCutoffHz = 20000.0 * std::exp ((-d - 0.02) / 0.98 * -4.710530701645918);
            djFilterActive = true;
            cachedDjValue = d;
        }
        djFilter.processLowpass (left, right, djCutoffHz, kDjQ, sampleRate);
    }
    else if (d > 0.02f)
    {
        if (!djFilterActive || std::fabs (d - cachedDjValue) > 1.0e-4f)
        {
            // 20 Hz at the edge of the dead zone up to 1800 Hz at +1.
            djCutoffHz = 20.0 * std::exp ((d - 0.02) / 0.98 * 4.499809670330265);
            djFilterActive = true;
            cachedDjValue = d;
        }
        djFilter.processHighpass (left, right, djCutoffHz, kDjQ, sampleRate);
    }
    else if (djFilterActive)
    {
        djFilter.clearMemories();
        djFilterActive = false;
        cachedDjValue = 0.0f;
    }
}

void MasterChain::process (float& left, float& right, float glue, float djFilterValue, float width, float output,
                           float reverbMix, std::int32_t reverbMode) noexcept
{
    left = sanitiseStripSample (left);
    right = sanitiseStripSample (right);

    const float djTarget = clampControl (djFilterValue, -1.0f, 1.0f);
    const float widthTarget = clampControl (width, 0.0f, 2.0f);
    const float outputTarget = clampControl (output, 0.0f, 1.5f);

    if (!smoothersStarted)
    {
        smoothedDj = djTarget;
        smoothedWidth = widthTarget;
        smoothedOutput = outputTarget;
        smoothersStarted = true;
    }
    else
    {
        glide (smoothedDj, djTarget, smoothingCoefficient, 1.0e-4f);
        glide (smoothedWidth, widthTarget, smoothingCoefficient, 1.0e-4f);
        glide (smoothedOutput, outputTarget, smoothingCoefficient, 1.0e-5f);
    }

    if (glue >= 0.0f)
    {
        const float a = std::min (glue, 1.0f);
        if (a > 0.005f)
            applyGlue (left, right, a);
    }

    applyDjFilter (left, right);

    reverb->processSample (left, right, reverbMode, clampControl (reverbMix, 0.0f, 1.0f), kReverbSize, kReverbDamping,
                           0.0f);

    const float w = smoothedWidth;
    if (std::fabs (w - 1.0f) > 0.003f)
    {
        const float mid = (left + right) * 0.5f;
        const float side = (left - right) * 0.5f * w;
        left = mid + side;
        right = mid - side;
    }

    left = softClip (left * smoothedOutput);
    right = softClip (right * smoothedOutput);
}

float MasterChain::softClip (float x) noexcept
{
    if (!std::isfinite (x))
        return 0.0f;
    const float magnitude = std::fabs (x);
    if (magnitude <= 0.85f)
        return x;
    const float u = magnitude - 0.85f;
    return std::copysign (0.85f + 0.11605f * u / (u + 0.11605f), x);
}
} // namespace deze::loops
