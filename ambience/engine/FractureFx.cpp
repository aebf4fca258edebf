/*
 * Gates a stereo signal with a repeating shape, then crushes it if asked, filters it and mixes it
 * with the dry input. processSample advances one phase at a free or tempo-derived rate, offsets it
 * for the right side and smooths both gate levels before multiplying; process and processBlock run
 * that same code on the same state. prepare stores the rate and then resets, and the cached knob
 * values rely on that reset to be discarded.
 */
#include "ambience/engine/FractureFx.h"

#include "ambience/engine/EffectUnitCommon.h"

namespace deze::ambience
{
using namespace fxunit;

double fractureSyncBeats (float rate)
{
    // divisionIndex cuts 0..1 into eight equal steps: a rate of 0.5 picks index 4, half a beat,
    // which at 120 BPM is 4 cycles a second.
    static constexpr double beats[8]{8.0, 4.0, 2.0, 1.0, 0.5, 1.0 / 3.0, 0.25, 0.125};
    return beats[divisionIndex (rate)];
}

void FractureFx::prepare (double newSampleRate, int layerIndex)
{
    sampleRate = std::max (newSampleRate, 8000.0);
    reset (layerIndex);
}

void FractureFx::reset (int layerIndex)
{
    // Clearing the struct also returns the cached knobs to NaN. That matters for crushStep, whose
    // cache compares the knob alone and would otherwise keep a step made for another rate.
    const double rate = sampleRate;
    *this = FractureFx{};
    sampleRate = rate;
    rng.seed (unitSeed (4172055431u, 4999u, layerIndex));
}

forcedinline float FractureFx::processSample (float& left, float& right, const FractureParams& params, double bpm)
{
    const double fs = sampleRate;
    const auto& coefficients = smoothing.at (fs, {0.004, 0.0018});
    if (!advanceEnvelope (env, params.enabled, coefficients[0]))
    {
        if (++meterCounter >= 64)
        {
            meterCounter = 0;
            gateMeterLeft = gateMeterRight = 1.0f;
        }
        return bypassedOutput;
    }

    const float rate = params.rate;
    const double hz = params.sync
                          ? clampBpm (bpm) / 60.0 / fractureSyncBeats (rate)
                          : freeRateHz.get (rate, [] (float knob)
                                            { return 0.25 * std::pow (96.0, (double) std::clamp (knob, 0.0f, 1.0f)); });
    phase = wrap (phase + std::clamp (hz, 0.05, 48.0) / fs);

    const float spread = std::clamp ((float) params.spread, 0.0f, 1.0f);
    double phaseRight = phase + 0.5 * spread;
    if (phaseRight >= 1.0)
        phaseRight -= 1.0;

    const auto drawRandomGate = [this]
    {
        const float u = rng.uniform();
        return u > 0.28f ? 0.2f + 0.8f * rng.uniform() : 0.0f;
    };
    // A phase lower than the last one marks a new cycle. The left value is drawn first because the
    // right copies it when spread is below 0.02.
    if (phase < prevPhaseLeft)
        randomLeft = drawRandomGate();
    if (phaseRight < prevPhaseRight)
        randomRight = spread < 0.02f ? randomLeft : drawRandomGate();
    prevPhaseLeft = phase;
    prevPhaseRight = phaseRight;

    const int mode = params.mode;
    const auto shapeAt = [mode] (double p, float heldRandom) -> float
    {
        switch (mode)
        {
            case 1:
                return (float) (0.5 * (1.0 - std::cos (twoPi * p)));
            case 2:
                return (float) (1.0 - p);
            case 3:
                return heldRandom;
            default:
                return p < 0.5 ? 1.0f : 0.0f;
        }
    };
    const float depth = std::clamp ((float) params.depth, 0.0f, 1.0f);
    const float gateCoef = coefficients[1];
    // Depth sets how far the gate closes: a shape of 0 at depth 0.65 aims for 0.35. The one-pole
    // then rounds off the jumps of the square and held shapes.
    gateLeft += (1.0f - (1.0f - shapeAt (phase, randomLeft)) * depth - gateLeft) * gateCoef;
    gateRight += (1.0f - (1.0f - shapeAt (phaseRight, randomRight)) * depth - gateRight) * gateCoef;
    if (++meterCounter >= 32)
    {
        meterCounter = 0;
        gateMeterLeft = gateLeft;
        gateMeterRight = gateRight;
    }

    float wetLeft = left * gateLeft;
    float wetRight = right * gateRight;

    const float shatter = std::clamp ((float) params.shatter, 0.0f, 1.0f);
    if (shatter > 0.002f)
    {
        // The hold rate falls from once a sample towards 1400 a second: shatter 0.25 at 44100 Hz
        // steps about 0.42 of a turn, or 18600 holds a second.
        crushPhase += crushStep.get (shatter, [fs] (float knob)
                                     { return std::clamp (std::pow (1400.0 / fs, (double) knob), 0.001, 1.0); });
        if (crushPhase >= 1.0)
        {
            crushPhase -= std::floor (crushPhase);
            holdOldLeft = holdNewLeft;
            holdOldRight = holdNewRight;
            holdNewLeft = wetLeft;
            holdNewRight = wetRight;
            holdBlend = 0.0f;
        }
        // A new hold fades in over two samples: the blend is 0.5 on the sample that takes it and 1
        // on the next, unless another hold comes first.
        holdBlend = std::min (holdBlend + 0.5f, 1.0f);
        // The level count falls from 32768 near shatter 0 to 16 at 1; 0.25 gives about 4871.
        const auto steps = (float) crushSteps.get (shatter, [] (float knob)
                                                   { return (double) std::pow (2.0f, 15.0f - 11.0f * knob); });
        // Fades the crusher in over the knob's first 0.08, so 0.04 gives half of it.
        const float amount = std::clamp (shatter / 0.08f, 0.0f, 1.0f);
        const auto crush = [&] (float oldValue, float newValue)
        { return std::round ((oldValue + (newValue - oldValue) * holdBlend) * steps) / std::max (steps, 1.0f); };
        wetLeft += (crush (holdOldLeft, holdNewLeft) - wetLeft) * amount;
        wetRight += (crush (holdOldRight, holdNewRight) - wetRight) * amount;
    }

    if (updateCountdown < 1)
    {
        updateCountdown = 16;
        tone.update (SvfCoefficients::lowpass, fs,
                     1200.0 * std::pow (15.0, (double) std::clamp ((float) params.tone, 0.0f, 1.0f)), 0.72, 0.0);
    }
    --updateCountdown;
    tone.processStereo (wetLeft, wetRight);

    left = mixWet (left, wetLeft, params.mix, env);
    right = mixWet (right, wetRight, params.mix, env);
    return right;
}
float FractureFx::process (float& left, float& right, const FractureParams& params, double bpm)
{
    return runOne ([&]() __attribute__ ((always_inline)) { return processSample (left, right, params, bpm); });
}

void FractureFx::processBlock (float* left, float* right, int count, const FractureParams& params, double bpm) noexcept
{
    runBlock (
        count, [&](int j) __attribute__ ((always_inline)) { processSample (left[j], right[j], params, bpm); });
}
} // namespace deze::ambience
