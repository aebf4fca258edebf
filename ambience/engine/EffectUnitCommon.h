#pragma once

#include "ambience/engine/AmbienceDsp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace deze::ambience::fxunit
{
/** Small per-sample helpers shared by the fracture, corrode, vortex, gravity and void units.
    All run on the audio thread (or a stem render's thread) and never allocate. */

constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

/** Value a unit's process returns while it is bypassed. */
constexpr float bypassedOutput = 1.0e-4f;

/** Generator seed of a unit for a layer index: base + step x index modulo 2^32, with 0
    replaced by 2654435769 so the generator never sticks at 0. */
inline std::uint32_t unitSeed (std::uint32_t base, std::uint32_t step, int layerIndex) noexcept
{
    const std::uint32_t seed = base + step * (std::uint32_t) layerIndex;
    return seed != 0 ? seed : XorShift32::zeroSeedReplacement;
}

/** One-pole coefficient for a time constant in seconds at a rate. */
inline float onePole (double seconds, double sampleRate) noexcept
{
    return (float) (1.0 - std::exp (-1.0 / (seconds * sampleRate)));
}

/** A unit's one-pole coefficients for fixed time constants, computed again only when the rate
    changes instead of an exp per sample. A default-constructed set (rate 0) computes on its
    first use, so a unit that resets itself to its defaults needs no extra step. */
template <size_t count> struct OnePoleSet
{
    double rate = 0.0;
    std::array<float, count> values{};

    /** The coefficients of `seconds` at `sampleRate`. Audio thread, per sample. */
    const std::array<float, count>& at (double sampleRate, const std::array<double, count>& seconds) noexcept
    {
        if (sampleRate != rate)
        {
            rate = sampleRate;
            for (size_t i = 0; i < count; ++i)
                values[i] = onePole (seconds[i], sampleRate);
        }
        return values;
    }
};

/** A value derived from one knob by a costly formula, computed again only when the knob
    moves (a knob that is not a number computes every time). Audio thread, per sample. */
struct KnobDerived
{
    float knob = std::numeric_limits<float>::quiet_NaN();
    double value = 0.0;

    template <typename Formula> double get (float newKnob, Formula&& formula) noexcept
    {
        if (!(newKnob == knob))
        {
            knob = newKnob;
            value = formula (newKnob);
        }
        return value;
    }
};

/** The fractional part, in [0, 1) also for negative values. A phase stepped on by less than
    a turn from [0, 1) takes a comparison or two and at most one exact addition, the very value
    phase - floor(phase) gives (floor is a call or a long sequence without SSE4.1); any other
    phase takes floor. */
inline double wrap (double phase) noexcept
{
    if (phase > 0.0 && phase < 1.0)
        return phase;
    if (phase >= 1.0 && phase < 2.0)
        return phase - 1.0;
    if (phase >= -1.0 && phase < 0.0)
        return phase + 1.0;
    return phase - std::floor (phase);
}

/** Tempo used by synced rates. */
inline double clampBpm (double bpm) noexcept
{
    return std::clamp (std::isfinite (bpm) ? bpm : 120.0, 30.0, 300.0);
}

/** Moves the enable envelope one sample towards 1 (enabled) or 0. Returns false when the unit
    is disabled and the envelope has died out: it is then set to 0 and the unit must leave the
    signal untouched. */
inline bool advanceEnvelope (float& env, bool enabled, float coefficient) noexcept
{
    env += ((enabled ? 1.0f : 0.0f) - env) * coefficient;
    if (!enabled && env < 1.0e-4f)
    {
        env = 0.0f;
        return false;
    }
    return true;
}

/** Flushes a wet sample, bends it under the units' ceiling and mixes it linearly with the
    dry sample by mix x envelope. */
inline float mixWet (float dry, float wet, float mix, float env) noexcept
{
    const float shaped = softClip (flushState (wet), effectClipCeiling);
    return dry + (shaped - dry) * std::clamp (mix, 0.0f, 1.0f) * env;
}

/** The loop of a unit's block: step (j) for j = 0..count in order. The AVX2 build is chosen
    where the processor has it; `step` must be always inline (and inline the unit's sample), so
    that the whole sample is compiled for the loop's instruction set. Audio thread. */
template <typename Step> __attribute__ ((target ("avx2,fma"))) void runBlockAvx2 (int count, Step& step) noexcept
{
    for (int j = 0; j < count; ++j)
        step (j);
}

template <typename Step> void runBlockPlain (int count, Step& step) noexcept
{
    for (int j = 0; j < count; ++j)
        step (j);
}

template <typename Step> void runBlock (int count, Step&& step) noexcept
{
    if (unitsUseAvx2())
        runBlockAvx2 (count, step);
    else
        runBlockPlain (count, step);
}

/** One sample of a unit through runBlock's choice of build, so that process gives the very
    bits processBlock gives on this processor: `sample` (always inline) returns the unit's
    output. Audio thread. */
template <typename Sample> float runOne (Sample&& sample) noexcept
{
    float output = bypassedOutput;
    runBlock (
        1, [&](int) __attribute__ ((always_inline)) { output = sample(); });
    return output;
}

/** A block of `count` samples in stretches of at most `longest`, in order, through runBlock's
    choice of build: `stretch (start, n)` (always inline) runs samples start..start + n. For
    units that run a part of each stretch ahead of the rest. Audio thread. */
template <typename Stretch> void runStretches (int count, int longest, Stretch&& stretch) noexcept
{
    runBlock (
        1, [&](int) __attribute__ ((always_inline)) {
            for (int done = 0; done < count;)
            {
                const int n = std::min (longest, count - done);
                stretch (done, n);
                done += n;
            }
        });
}

/** Index 0..7 of a rate or time knob that selects one of eight synced divisions. */
inline int divisionIndex (float knob) noexcept
{
    if (!(knob > 0.0f))
        return 0; // also a NaN knob, which the clamp would pass through to the index
    return (int) (std::clamp (knob, 0.0f, 0.9999f) * 8.0f);
}
} // namespace deze::ambience::fxunit
