/*
 * Drives, dirties and filters a stereo signal: a modulated curve feeds a paired saturator, then
 * come a DC blocker, noise that follows the input, a low-pass and the mix with the dry signal.
 * processSample holds that whole chain; process and processBlock wrap it and advance the same
 * state, so samples must arrive in time order. prepare derives the DC coefficient from the rate
 * and then calls reset, which keeps those two values and returns the rest to their defaults.
 */
#include "ambience/engine/CorrodeFx.h"

#include "ambience/engine/EffectUnitCommon.h"

namespace deze::ambience
{
using namespace fxunit;

void CorrodeFx::prepare (double newSampleRate, int layerIndex)
{
    sampleRate = std::max (newSampleRate, 8000.0);
    // Per-sample decay for an 18 Hz corner: at 44100 Hz, exp (-113.1 / 44100) is about 0.9974. It
    // needs the floored rate, so sampleRate is set first.
    dcCoef = (float) std::exp (-twoPi * 18.0 / sampleRate);
    reset (layerIndex);
}

void CorrodeFx::reset (int layerIndex)
{
    // The assignment below replaces the whole struct, so the rate and the coefficient are carried
    // across it by hand, and another field that must outlive a reset needs the same. The fresh
    // smoothing set has rate 0 and updateCountdown is 0, so the one-pole coefficients and the tone
    // filter are computed afresh before they are used.
    const double rate = sampleRate;
    const float blocker = dcCoef;
    *this = CorrodeFx{};
    sampleRate = rate;
    dcCoef = blocker;
    rng.seed (unitSeed (3230148053u, 6133u, layerIndex));
}

forcedinline float CorrodeFx::processSample (float& left, float& right, const CorrodeParams& params)
{
    const double fs = sampleRate;
    const auto& coefficients = smoothing.at (fs, {0.004, 0.005, 0.18});
    // After a switch-off the unit keeps running while env falls from 1 to 1e-4, about 9.2 time
    // constants of 4 ms or 37 ms, so the effect fades out. Once bypassed, left and right stay
    // untouched and the audio states freeze where they were.
    if (!advanceEnvelope (env, params.enabled, coefficients[0]))
        return bypassedOutput;

    // Input level follower: 5 ms up, 180 ms down; the noise follows it.
    const float power = 0.5f * (left * left + right * right);
    inputPower += (power - inputPower) * (power > inputPower ? coefficients[1] : coefficients[2]);
    // The negated comparison clears a NaN as well as a tiny value; a NaN would otherwise stay in
    // this recursive state.
    if (!(inputPower >= 1.0e-18f))
        inputPower = 0.0f;
    const float rms = std::sqrt (inputPower);
    // Opens linearly with level: an rms of 0.0005 gives 0, 0.0095 gives 0.5 and 0.0185 gives 1.
    const float gate = std::clamp ((rms - 0.0005f) / 0.018f, 0.0f, 1.0f);

    const float chaos = std::clamp ((float) params.chaos, 0.0f, 1.0f);
    slowPhase = wrap (slowPhase + 0.37 / fs);
    fastPhase = wrap (fastPhase + 0.89 / fs);
    float driveMod = 1.0f, biasLeft = 0.0f, biasRight = 0.0f;
    if (chaos > 0.001f)
    {
        const auto a = (float) sinTwoPi (slowPhase);
        const auto b = (float) sinTwoPi (fastPhase);
        walkLeft = std::clamp (walkLeft + 0.008f * rng.bipolar() - 0.0008f * walkLeft, -1.0f, 1.0f);
        walkRight = std::clamp (walkRight + 0.008f * rng.bipolar() - 0.0008f * walkRight, -1.0f, 1.0f);
        // At full chaos the two sines move the gain between 0.6 and 1.4 times its set value.
        driveMod = 1.0f + (0.14f * b + 0.26f * a) * chaos;
        biasLeft = (0.14f * walkLeft + 0.22f * a) * chaos;
        biasRight = (0.14f * walkRight + 0.22f * b) * chaos;
    }

    const float amount = std::clamp ((float) params.drive, 0.0f, 1.0f);
    const float gain = (15.0f * amount * amount + 1.0f) * driveMod;
    // Modulation can take the gain below 1, and this floor keeps the compensation from becoming a
    // boost. Drive 1 without modulation gives gain 16, which the default curve later divides by
    // 16^0.56, about 4.72.
    const float base = std::max (gain, 1.0f);
    const int driveMode = std::clamp ((int) params.driveMode, 0, 3);
    // The output level compensation depends on the drive only: once per sample for both sides.
    const float compensation = driveMode == 1   ? 1.0f
                               : driveMode == 2 ? std::pow (base, 0.64f)
                               : driveMode == 3 ? std::sqrt (base)
                                                : std::pow (base, 0.56f);
    // Each side's curve gives the saturator's input; both saturate as a pair.
    const auto shape = [&] (float x, float bias) -> float
    {
        switch (driveMode)
        {
            case 1:
            {
                const float k = (5.2f * amount + 1.0f) * driveMod;
                // At full drive k is 6.2 before modulation, so x = 1 reaches a sine argument of
                // about 9, past a full turn: the wave folds back instead of flattening.
                const float fold = std::sin ((k * x + 0.55f * bias) * 1.45f);
                const float blend = std::clamp (0.75f * amount + 0.25f, 0.0f, 1.0f);
                return 1.15f * ((1.0f - blend) * x + blend * fold);
            }
            case 2:
            {
                const float u = gain * x + 0.6f * bias;
                // Steeper above 0 than below: u = 1 gives 1.45, u = -1 gives -0.82 - 0.11 = -0.93.
                // The branches meet at 0, so the curve has no jump.
                return u >= 0.0f ? 1.45f * u : 0.82f * u - 0.22f * u * u / (u * u + 1.0f);
            }
            case 3:
            {
                const float u = gain * x + 0.35f * bias;
                // A rounded absolute value: the root is 0.05 at u = 0, and subtracting 0.05 below
                // brings that back to 0.
                const float r = std::sqrt (u * u + 0.0025f);
                const float k = std::clamp (0.65f * amount + 0.35f, 0.0f, 1.0f);
                return (1.0f - k) * u + k * (r - 0.05f);
            }
            default:
                return gain * x + 0.45f * bias;
        }
    };
    float drivenLeft = shape (left, biasLeft);
    float drivenRight = shape (right, biasRight);
    tanhAdaaPair (saturatorLeft, saturatorRight, drivenLeft, drivenRight);
    if (driveMode == 1)
    {
        drivenLeft *= 0.9f;
        drivenRight *= 0.9f;
    }
    else
    {
        drivenLeft /= compensation;
        drivenRight /= compensation;
    }

    // 18 Hz DC blocker.
    dcOutLeft = flushState (dcCoef * dcOutLeft + drivenLeft - dcInLeft);
    // Stored after the output formula, which needs the previous input for its difference.
    dcInLeft = drivenLeft;
    dcOutRight = flushState (dcCoef * dcOutRight + drivenRight - dcInRight);
    dcInRight = drivenRight;
    float wetLeft = dcOutLeft, wetRight = dcOutRight;

    const float noise = std::clamp ((float) params.noise, 0.0f, 1.0f);
    if (noise > 0.001f && gate > 1.0e-4f)
    {
        const float w[2]{rng.bipolar(), rng.bipolar()};
        float colour[2]{};
        auto& n = noiseState;
        switch (std::clamp ((int) params.noiseMode, 0, 2))
        {
            case 1: // crackle: rumble and sparse decaying clicks
            {
                const float threshold = 0.9994f - 0.0014f * noise;
                for (size_t ch = 0; ch < 2; ++ch)
                {
                    n[6 + ch] = 0.992f * n[6 + ch] + 0.032f * w[ch];
                    const float impulse = rng.uniform() > threshold ? 1.15f * rng.bipolar() : 0.0f;
                    n[8 + ch] = 0.82f * n[8 + ch] + 0.55f * impulse;
                    colour[ch] = 0.28f * n[6 + ch] + 0.65f * n[8 + ch];
                }
                break;
            }
            case 2: // dust: bursts with their slow average removed
            {
                const float threshold = 0.998f - 0.0038f * noise;
                for (size_t ch = 0; ch < 2; ++ch)
                {
                    const float impulse = rng.uniform() > threshold ? 1.45f * rng.bipolar() : 0.025f * w[ch];
                    n[6 + ch] = 0.52f * n[6 + ch] + 0.48f * impulse;
                    // Uses the follower as the previous sample left it; the next line then moves
                    // it 22% of the way.
                    colour[ch] = 0.68f * (n[6 + ch] - n[8 + ch]);
                    n[8 + ch] += 0.22f * (n[6 + ch] - n[8 + ch]);
                }
                break;
            }
            default: // hiss: three leaky integrators of white noise
                for (size_t ch = 0; ch < 2; ++ch)
                {
                    auto& s = n[ch * 3];
                    auto& m = n[ch * 3 + 1];
                    auto& f = n[ch * 3 + 2];
                    s = 0.996f * s + 0.055f * w[ch];
                    m = 0.96f * m + 0.095f * w[ch];
                    f = 0.72f * f + 0.21f * w[ch];
                    colour[ch] = 0.22f * (s + m + f + 0.08f * w[ch]);
                }
                break;
        }
        for (auto& state : n)
            state = flushState (state);
        const float level = (0.55f * rms + 0.28f) * noise * gate;
        wetLeft += colour[0] * level;
        wetRight += colour[1] * level;
    }

    if (updateCountdown < 1)
    {
        updateCountdown = 16;
        // Exponential sweep from 350 Hz to 16000 Hz; tone 0.5 lands on about 2366 Hz.
        const double cutoff =
            350.0 * std::pow (45.714285714285715, (double) std::clamp ((float) params.tone, 0.0f, 1.0f));
        tone.update (SvfCoefficients::lowpass, fs, cutoff, 0.78, 0.0);
    }
    --updateCountdown;
    tone.processStereo (wetLeft, wetRight);

    const float outGain = std::clamp ((float) params.outGain, 0.0f, 1.5f);
    left = mixWet (left, wetLeft * outGain, params.mix, env);
    right = mixWet (right, wetRight * outGain, params.mix, env);
    return right;
}
float CorrodeFx::process (float& left, float& right, const CorrodeParams& params)
{
    return runOne ([&]() __attribute__ ((always_inline)) { return processSample (left, right, params); });
}

void CorrodeFx::processBlock (float* left, float* right, int count, const CorrodeParams& params) noexcept
{
    runBlock (
        count, [&](int j) __attribute__ ((always_inline)) { processSample (left[j], right[j], params); });
}
} // namespace deze::ambience
