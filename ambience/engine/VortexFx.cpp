#include "ambience/engine/VortexFx.h"

#include "ambience/engine/EffectUnitCommon.h"

#include <limits>

namespace deze::ambience
{
using namespace fxunit;

double vortexSyncBeats (float rate)
{
    static constexpr double beats[8]{32.0, 16.0, 8.0, 4.0, 2.0, 1.0, 2.0 / 3.0, 0.5};
    return beats[divisionIndex (rate)];
}

void VortexFx::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 8000.0);
    const auto length = (size_t) std::max (1024.0, std::ceil (0.03 * sampleRate));
    flutterLineLeft.assign (length, 0.0f);
    flutterLineRight.assign (length, 0.0f);
    reset();
}

void VortexFx::reset()
{
    lfoPhase = 0.0;
    flutterPhaseLeft = 0.0;
    flutterPhaseRight = 0.25;
    env = 0.0f;
    stageIn.fill (Float2{});
    stageOut.fill (Float2{});
    coefLeft = coefRight = 0.0f;
    lastLeft = lastRight = 0.0f;
    updateCountdown = 0;
    std::fill (flutterLineLeft.begin(), flutterLineLeft.end(), 0.0f);
    std::fill (flutterLineRight.begin(), flutterLineRight.end(), 0.0f);
    writeIndex = 0;
}

float VortexFx::process (float& left, float& right, const VortexParams& params, double bpm)
{
    const double fs = sampleRate;
    if (!advanceEnvelope (env, params.enabled, smoothing.at (fs, {0.004})[0]))
        return bypassedOutput;

    const float rate = params.rate;
    const double hz =
        params.sync ? clampBpm (bpm) / 60.0 / vortexSyncBeats (rate)
                    : freeRateHz.get (rate, [] (float knob)
                                      { return 0.05 * std::pow (120.0, (double) std::clamp (knob, 0.0f, 1.0f)); });
    lfoPhase = wrap (lfoPhase + std::clamp (hz, 0.005, 16.0) / fs);

    if (updateCountdown < 1)
    {
        updateCountdown = 8;
        const double centre = centreHz.get (
            params.center, [] (float knob) { return 120.0 * std::pow (40.0, (double) std::clamp (knob, 0.0f, 1.0f)); });
        const double span = 2.35 * std::clamp ((float) params.depth, 0.0f, 1.0f);
        const auto coefficientAt = [&] (double sweepPhase)
        {
            const double f = std::clamp (centre * std::pow (2.0, span * sinTwoPi (sweepPhase)), 32.0, 0.42 * fs);
            const double t = std::tan (pi * f / fs);
            return (float) ((t - 1.0) / (t + 1.0));
        };
        coefLeft = coefficientAt (lfoPhase);
        coefRight = coefficientAt (lfoPhase + 0.25);
    }
    --updateCountdown;

    const float feedback = std::clamp ((float) params.feedback, -0.88f, 0.88f);
    const int stageParam = params.stages;
    const size_t stageCount = stageParam <= 0 ? 4 : (stageParam == 1 ? 8 : 12);
    // Both chains side by side, lane by lane the operations of a one-channel loop: each
    // stage's output is coef (x - out) + in, flushed as flushState does (a NaN fails both
    // comparisons and becomes 0).
    using Mask2 = std::int32_t __attribute__ ((vector_size (8)));
    const Float2 coefficient{coefLeft, coefRight};
    const Float2 tiny{(float) stateFlushThreshold, (float) stateFlushThreshold};
    const Float2 largest{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    Float2 x{left + floatTanh (1.15f * lastLeft) * feedback, right + floatTanh (1.15f * lastRight) * feedback};
    for (size_t s = 0; s < stageCount; ++s)
    {
        Float2 y = coefficient * (x - stageOut[s]) + stageIn[s];
        const Float2 magnitude = (Float2) ((Mask2) y & (Mask2){0x7fffffff, 0x7fffffff});
        y = (Float2) ((Mask2) y & ((magnitude >= tiny) & (magnitude <= largest)));
        stageIn[s] = x;
        stageOut[s] = y;
        x = y;
    }
    lastLeft = x[0];
    lastRight = x[1];

    float wetLeft = 0.5f * (lastLeft + left);
    float wetRight = 0.5f * (lastRight + right);

    const float flutter = std::clamp ((float) params.flutter, 0.0f, 1.0f);
    const int length = (int) flutterLineLeft.size();
    if (length > 0)
    {
        flutterLineLeft[(size_t) writeIndex] = wetLeft;
        flutterLineRight[(size_t) writeIndex] = wetRight;
        if (flutter > 0.002f)
        {
            const double speed = 4.5 + 4.5 * flutter;
            flutterPhaseLeft = wrap (flutterPhaseLeft + speed / fs);
            flutterPhaseRight = wrap (flutterPhaseRight + 1.07 * speed / fs);
            const double msToSamples = 0.001 * fs;
            const float readLeft = readCatmullRomCircular (
                flutterLineLeft, writeIndex, (8.0 + 5.8 * flutter * sinTwoPi (flutterPhaseLeft)) * msToSamples);
            const float readRight = readCatmullRomCircular (
                flutterLineRight, writeIndex, (8.0 + 5.8 * flutter * sinTwoPi (flutterPhaseRight)) * msToSamples);
            const float amount = std::clamp (flutter / 0.06f, 0.0f, 1.0f);
            wetLeft += (readLeft - wetLeft) * amount;
            wetRight += (readRight - wetRight) * amount;
        }
        if (++writeIndex >= length)
            writeIndex = 0;
    }

    left = mixWet (left, wetLeft, params.mix, env);
    right = mixWet (right, wetRight, params.mix, env);
    return right;
}
} // namespace deze::ambience
