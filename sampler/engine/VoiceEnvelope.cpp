/*
 * Resets envelopes and turns their times into per-step coefficients, recomputing the exponentials
 * only when a time or the rate has changed.
 */
#include "sampler/engine/SamplePlayback.h"

#include <algorithm>
#include <cmath>

namespace deze::sampler
{
void EnvelopeState::clear() noexcept
{
    // The cached times and coefficients survive, so a restart with the same settings skips the
    // recalculation.
    stage = stageIdle;
    level = 0.0f;
    gate = false;
    pedalHeld = false;
}

void computeEnvelopeCoefficients (EnvelopeState& envelope, double sampleRate, float attackMs, float decayMs,
                                  float sustain, float releaseMs) noexcept
{
    // Set ahead of the early return, so a sustain change takes effect even when the times are
    // unchanged.
    envelope.sustain = std::clamp (sustain, 0.0f, 1.0f);

    const double rate = std::max (sampleRate, 8000.0);
    const float attack = std::max (attackMs, 1.5f);
    const float decay = std::max (decayMs, 1.0f);
    const float release = std::max (releaseMs, 2.0f);

    if (envelope.cachedSampleRate == rate && std::abs (envelope.cachedAttackMs - attack) < 0.01f &&
        std::abs (envelope.cachedDecayMs - decay) < 0.01f && std::abs (envelope.cachedReleaseMs - release) < 0.01f)
        return;

    envelope.cachedSampleRate = rate;
    envelope.cachedAttackMs = attack;
    envelope.cachedDecayMs = decay;
    envelope.cachedReleaseMs = release;
    const auto coefficient = [rate] (double amount, float ms)
    { return (float) (1.0 - std::exp (-amount / std::max ((double) ms * 0.001 * rate, 1.0))); };
    // exp(-3.5) is about 0.03 and exp(-4.6) about 0.01, so an attack covers 97 % of its distance
    // in the given time, decay and release 99 %.
    envelope.attackCoef = coefficient (3.5, attack);
    envelope.decayCoef = coefficient (4.6, decay);
    envelope.releaseCoef = coefficient (4.6, release);
}
} // namespace deze::sampler
