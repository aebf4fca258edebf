/*
 * Does the setup work of the reverb primitives: it sizes and clears delay lines and turns
 * frequencies into the filter and phasor coefficients that the inline per-sample methods then use.
 */
#include "suite/dsp/ReverbBlocks.h"

#include <algorithm>

namespace deze
{
int nextPowerOfTwoAtLeast (int minimum) noexcept
{
    int length = 1;
    while (length < minimum)
        length <<= 1;
    return length;
}

void DelayLine::setMinimumLength (int minimumLength)
{
    const int length = nextPowerOfTwoAtLeast (std::max (4, minimumLength));
    buffer.assign ((size_t) length, 0.0f);
    // With a power-of-two length, & mask wraps negative indices too: for 8 slots the mask is 7,
    // and -1 & 7 gives 7.
    mask = length - 1;
    writeIndex = 0;
}

void DelayLine::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writeIndex = 0;
}

void LowpassBiquad::setCutoff (double sampleRate, double cutoffHz) noexcept
{
    const double rate = std::max (sampleRate, 8000.0);
    double cutoff = cutoffHz;
    if (cutoff > 0.45 * rate)
        cutoff = 0.45 * rate;
    // Negated so that a NaN cutoff, which the test above lets through, also ends at 80.
    if (!(cutoff >= 80.0))
        cutoff = 80.0;

    const double k = std::tan (3.14159265358979323846 * cutoff / rate);
    const double sqrt2 = 1.4142135623730950488;
    const double norm = 1.0 / (1.0 + sqrt2 * k + k * k);
    const double b0d = k * k * norm;
    b0 = (float) b0d;
    b1 = (float) (2.0 * b0d);
    b2 = (float) b0d;
    a1 = (float) (2.0 * (k * k - 1.0) * norm);
    a2 = (float) ((1.0 - sqrt2 * k + k * k) * norm);
}

void Phasor::setFrequency (double hz, double sampleRate) noexcept
{
    const double angle = kTwoPi * hz / sampleRate;
    stepC = std::cos (angle);
    stepS = std::sin (angle);
}
} // namespace deze
