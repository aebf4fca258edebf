/*
 * Per-sample building blocks of a drum voice: a drive stage with four curves, a modulation source
 * and an attack-hold-decay envelope. Each keeps its own state between calls, so one object serves
 * one voice and is stepped once per output sample. The envelope is started by `trigger`, read with
 * `next` and cut short by `release`, after which `next` must go on being called until it reaches
 * idle.
 */
#include "drums/engine/DrumVoiceUnits.h"

namespace deze::drums
{
namespace
{
/** `value` held to [low, high]; a value that is not a number reads as `low`. */
inline float clampOrLow (float value, float low, float high) noexcept
{
    // Written as comparisons because std::clamp would pass a NaN through.
    return value >= low ? (value <= high ? value : high) : low;
}

/** Rounds half away from zero. */
inline float roundHalfAway (float value) noexcept
{
    return std::round (value);
}
} // namespace

void VoiceDrive::process (float& left, float& right, int mode, float amount, float mix) noexcept
{
    // The negated comparisons also catch NaN, so a bad amount or mix leaves the pair dry.
    if (mode == 0 || !(amount > 0.001f) || !(mix > 0.001f))
        return;

    const float a = std::min (amount, 1.0f);
    const float m = std::min (mix, 1.0f);
    const float inLeft = left;
    const float inRight = right;
    float wetLeft = inLeft;
    float wetRight = inRight;

    switch (mode)
    {
        case 1:
        {
            const float g = 1.0f + 7.5f * a;
            // The floor of 1 keeps the divisor at tanh(1), about 0.76, or above, which limits the
            // boost at low drive.
            const float n = std::tanh (std::max (0.65f * g, 1.0f));
            const float bias = 0.06f * a;
            wetLeft = std::tanh (g * inLeft + bias) / n * 0.88f;
            wetRight = std::tanh (g * inRight + bias) / n * 0.88f;
            break;
        }
        case 2:
        {
            const float d = 1.0f + 9.0f * a;
            const float scale = 1.0f / std::sqrt (1.0f + 2.2f * a) * 1.25f;
            const auto clip = [d, scale] (float s)
            {
                const float u = d * s;
                // Negative halves flatten earlier. At full amount an input of 0.5 gives about 0.58
                // and -0.5 about -0.45.
                return (u >= 0.0f ? u / (std::abs (u) + 1.0f) : u / (1.35f * std::abs (u) + 1.0f)) * scale;
            };
            wetLeft = clip (inLeft);
            wetRight = clip (inRight);
            break;
        }
        case 3:
        {
            const float g = 1.0f + 11.0f * a;
            const float norm = 1.0f + 1.6f * a;
            wetLeft = std::clamp (g * inLeft, -0.95f, 0.95f) / norm;
            wetRight = std::clamp (g * inRight, -0.95f, 0.95f) / norm;
            break;
        }
        case 4:
        {
            const float q = std::exp2 (std::max (14.0f - 9.5f * a, 2.0f));
            // The hold length grows with the square of the amount: 0.5 gives 6 + 1 = 7 samples, 1
            // gives 23. Both channels share the counter and are renewed together.
            const auto hold = (std::int32_t) roundHalfAway (22.0f * a * a) + 1;
            if (++holdCounter >= hold)
            {
                holdCounter = 0;
                heldLeft = roundHalfAway (q * inLeft) / q;
                heldRight = roundHalfAway (q * inRight) / q;
            }
            wetLeft = heldLeft;
            wetRight = heldRight;
            break;
        }
        // An unknown mode keeps wet equal to dry, so the mix below returns the input.
        default:
            break;
    }

    left = (1.0f - m) * inLeft + m * wetLeft;
    right = (1.0f - m) * inRight + m * wetRight;
}

float ModLfo::next (double sampleRate, int shape, float rateHz, float followerInput) noexcept
{
    const double rate = std::max (sampleRate, 8000.0);

    // Shape 4 follows the input level instead of oscillating and leaves the phase untouched.
    if (shape == 4)
    {
        if (followerInput > followerLevel)
        {
            followerLevel += (followerInput - followerLevel) * 0.15f;
        }
        else
        {
            // A higher rate shortens the fall: 1 Hz gives a time constant of 0.44 s, or 21120
            // samples at 48 kHz.
            const double seconds = 0.4 / (double) std::max (rateHz, 0.2f) + 0.04;
            followerLevel *= (float) std::exp (-1.0 / std::max (seconds * rate, 10.0));
        }
        // Without this an infinite input would stay in the level for good.
        if (!std::isfinite (followerLevel))
            followerLevel = 0.0f;
        return std::min (1.0f, 2.0f * followerLevel);
    }

    phase += (double) clampOrLow (rateHz, 0.05f, 40.0f) / rate;
    if (phase >= 1.0)
    {
        phase -= std::floor (phase);
        // A xorshift step, taken once per cycle whatever the shape. A state of zero would stay
        // zero, so the seed must not be zero.
        randomState ^= randomState << 13;
        randomState ^= randomState >> 17;
        randomState ^= randomState << 5;
        heldValue = (float) (randomState & 0xFFFFu) / 32767.5f - 1.0f;
    }

    switch (shape)
    {
        case 0:
            return (float) std::sin (2.0 * unitPi * phase);
        case 1:
            return (float) (phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase);
        case 2:
            return (float) (1.0 - 2.0 * phase);
        case 3:
            return heldValue;
        default:
            return 0.0f;
    }
}

void AhdEnvelope::trigger (double sampleRate, float attackMs, float holdMs, float decayMs) noexcept
{
    const double rate = sampleRate >= 8000.0 ? sampleRate : 44100.0;
    // Sample counts are held below 2^30 so that absurd times cannot overflow the counters.
    const auto samplesFor = [rate] (float ms)
    { return std::round (std::min ((double) clampOrLow (ms, 0.0f, 1.0e30f) * 0.001 * rate, 1.0e9)); };

    const double attackSamples = samplesFor (attackMs);
    holdCounter = (std::int32_t) samplesFor (holdMs);
    // At least 5 ms and 64 samples; at 8 kHz, 5 ms would be only 40.
    const double decaySamples = std::max ((double) clampOrLow (decayMs, 5.0f, 1.0e30f) * 0.001 * rate, 64.0);
    // The exponent is -ln 1000, so the level falls to a thousandth over the decay time.
    decayCoefficient = std::exp (-6.90775527898 / decaySamples);

    if (attackSamples > 1.0)
    {
        attackIncrement = 1.0 / attackSamples;
        level = 0.0;
        stage = stageAttack;
    }
    else
    {
        level = 1.0;
        stage = holdCounter <= 0 ? stageDecay : stageHold;
    }
}

float AhdEnvelope::next() noexcept
{
    switch (stage)
    {
        case stageAttack:
            level += attackIncrement;
            if (level >= 1.0)
            {
                level = 1.0;
                stage = holdCounter <= 0 ? stageDecay : stageHold;
            }
            return (float) level;
        case stageHold:
            // A count of 3 returns full level three times, the last while switching to decay.
            if (--holdCounter <= 0)
                stage = stageDecay;
            return 1.0f;
        case stageDecay:
            level *= decayCoefficient;
            // The cut-off lies below a thousandth, so the tail lasts about 1.27 times the decay
            // time.
            if (level < 1.5e-4)
            {
                level = 0.0;
                stage = stageIdle;
            }
            return (float) level;
        case stageRelease:
            level -= releaseStep;
            if (level <= 1.0e-4)
            {
                level = 0.0;
                stage = stageIdle;
            }
            return (float) level;
        default:
            return 0.0f;
    }
}

void AhdEnvelope::release (double sampleRate) noexcept
{
    if (stage == stageIdle || level <= 1.0e-4)
    {
        level = 0.0;
        stage = stageIdle;
        return;
    }
    // A straight ramp from the current level, so releasing in mid-attack makes no jump: 2.5 ms is
    // 120 samples at 48 kHz. A repeated call starts a new full-length ramp from the level reached.
    releaseStep = level / std::max (0.0025 * std::max (sampleRate, 8000.0), 16.0);
    stage = stageRelease;
}
} // namespace deze::drums
