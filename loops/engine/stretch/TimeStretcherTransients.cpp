// Blocks that one transient explains: how far to move them so the transient lands where
// the stretch puts it, and the move itself.

#include "loops/engine/stretch/StretchComplex.h"
#include "loops/engine/stretch/TimeStretcher.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
using namespace stretch_complex;

float TimeStretcher::transientOffset (float stretch)
{
    // An impulse at n samples from the window's centre turns the phase of band b by
    // -2 pi n (b + 0.5) / fftLength: the same step from each band to the next, all across the
    // spectrum. The sum of X(b) x conj (X(b - 1)) points along that step. The same sums over
    // distances of 3 and 8 bands, wider than a partial's main lobe and with no common
    // divisor (a harmonic comb lines up at one distance, never at both), against the bands'
    // energy tell whether one impulse explains the block: near 1 for a lone click, near 0
    // for noise or steady partials.
    float re = 0.0f, im = 0.0f, nearRe = 0.0f, nearIm = 0.0f, farRe = 0.0f, farIm = 0.0f;
    float energy = 0.0f, nearEnergy = 0.0f, farEnergy = 0.0f;
    for (int channel = 0; channel < config.channels; ++channel)
    {
        const auto* state = states (channel);
        for (int b = 8; b < config.bands; ++b)
        {
            const auto x = state[b].current;
            const auto step = multiplyConjugate (x, state[b - 1].current);
            re += step.real();
            im += step.imag();
            const auto near = multiplyConjugate (x, state[b - 3].current);
            nearRe += near.real();
            nearIm += near.imag();
            const auto far = multiplyConjugate (x, state[b - 8].current);
            farRe += far.real();
            farIm += far.imag();
            energy += squaredMagnitude (x);
            nearEnergy += squaredMagnitude (state[b - 3].current);
            farEnergy += squaredMagnitude (state[b - 8].current);
        }
    }
    // Each sum against the energy of both bands it joins (the mean of the two sums).
    const float nearLine = std::sqrt (nearRe * nearRe + nearIm * nearIm) / (0.5f * (energy + nearEnergy) + 1e-15f);
    const float farLine = std::sqrt (farRe * farRe + farIm * farIm) / (0.5f * (energy + farEnergy) + 1e-15f);
    const float coherence = std::min (nearLine, farLine);
    if (!(coherence >= 0.3f))
        return 0.0f;

    // The offset that puts the transient at H x n. Where that lies beyond the window's edge
    // the transient belongs to other blocks, whose windows cover its place: this one places it
    // at its edge and drops the transient's share of its sound, rather than let the transform
    // wrap it around to a wrong time.
    transientStep = std::atan2 (im, re);
    const float samples = std::fabs (transientStep) * (float) config.fftLength / 6.2831855f;
    const float edge = 0.5f * (float) config.blockLength;
    if (samples * stretch > edge)
    {
        blockOutputGain = std::max (0.0f, 1.0f - coherence);
        return edge / samples;
    }
    return stretch;
}

void TimeStretcher::placeTransient (int first, int end, float offset)
{
    // The block's sound moved as a whole from n to offset x n samples off the window's
    // centre: every band turns by the difference between the phase an impulse there has at
    // the band and the one it had at the band's source position. Every block that holds the
    // transient puts it at the same place with the same phase, so their overlaps add up.
    // The phase predictions are not used: the previous block's output carries the transient
    // where that block put it.
    const int channels = config.channels;
    const auto* map = frequencyMap.data();
    const float step = transientStep;
    for (int b = first; b < end; ++b)
    {
        const float angle = step * (offset * ((float) b + 0.5f) - (map[b].sourceBin + 0.5f));
        const Complex turn{std::cos (angle), std::sin (angle)};
        for (int c = 0; c < channels; ++c)
        {
            const auto& C = predictionsOf (c)[b];
            const Complex v = multiply (C.spectrum, turn);
            const float n = squaredMagnitude (v);
            states (c)[b].output = n > 1e-15f ? v * std::sqrt (C.energy / n) : Complex{};
        }
    }
}
} // namespace deze::loops
