/*
 * Measures how loud a sound is by filtering each channel through a shelf and a high-pass in
 * series, averaging the squares that pass a threshold, and converting the channel sum to decibels.
 * The coefficients are computed once per call, while each channel gets fresh filter state.
 */
#include "suite/dsp/KWeightedLoudness.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace deze
{
KWeightingCoefficients kWeightingCoefficients (double sampleRate) noexcept
{
    // The fallback also keeps both corner frequencies below half the rate, where the tangent used
    // for them stays finite and positive.
    const double fs = sampleRate < 8000.0 ? 44100.0 : sampleRate;
    const double pi = juce::MathConstants<double>::pi;
    KWeightingCoefficients c;

    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan (pi * f0 / fs);
        // The shelf has gain 1 at 0 Hz and vh, about 1.585 (4 dB), at half the sample rate; vb,
        // about 1.259, shapes the transition.
        const double vh = std::pow (10.0, gainDb / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        c.shelfB[0] = (vh + vb * k / q + k * k) / a0;
        c.shelfB[1] = 2.0 * (k * k - vh) / a0;
        c.shelfB[2] = (vh - vb * k / q + k * k) / a0;
        c.shelfA[0] = 1.0;
        c.shelfA[1] = 2.0 * (k * k - 1.0) / a0;
        c.shelfA[2] = (1.0 - k / q + k * k) / a0;
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (pi * f0 / fs);
        const double a0 = 1.0 + k / q + k * k;
        // The three values sum to zero, which blocks a constant offset; dividing by a0 makes the
        // gain at half the sample rate 1.
        c.highpassB[0] = 1.0 / a0;
        c.highpassB[1] = -2.0 / a0;
        c.highpassB[2] = 1.0 / a0;
        c.highpassA[0] = 1.0;
        c.highpassA[1] = 2.0 * (k * k - 1.0) / a0;
        c.highpassA[2] = (1.0 - k / q + k * k) / a0;
    }
    return c;
}

namespace
{
/** Direct form I biquad with a normalised a0. */
struct Biquad
{
    // Borrowed pointers: the coefficient arrays must outlive the filter.
    const double* b;
    const double* a;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b[0] * x + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
} // namespace

float measureLoudnessBs1770 (const juce::AudioBuffer<float>& buffer, double sampleRate,
                             const std::function<bool()>& stopped) noexcept
{
    constexpr int stopCheckSamples = 1 << 16;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numSamples <= 0 || numChannels <= 0)
        return -70.0f;

    const double fs = sampleRate < 8000.0 ? 44100.0 : sampleRate;
    const KWeightingCoefficients c = kWeightingCoefficients (fs);
    // At 48000 Hz this is 3840 samples, so a click with 100 counted samples is averaged over 3840
    // and does not read as a loud sound. A shorter buffer uses its own length.
    const double minimumDivisor = (double) std::min (numSamples, (int) (0.08 * fs));

    double total = 0.0;
    for (int channel = 0; channel < std::min (numChannels, 2); ++channel)
    {
        Biquad shelf{c.shelfB, c.shelfA};
        Biquad highpass{c.highpassB, c.highpassA};
        const float* samples = buffer.getReadPointer (channel);
        double sum = 0.0;
        std::int64_t counted = 0;
        for (int chunk = 0; chunk < numSamples; chunk += stopCheckSamples)
        {
            // Chunks only space out these checks; filter state and sums carry on across them.
            if (stopped && stopped())
                return -70.0f;
            const int chunkEnd = std::min (numSamples, chunk + stopCheckSamples);
            for (int i = chunk; i < chunkEnd; ++i)
            {
                const double y = highpass.process (shelf.process ((double) samples[i]));
                const double square = y * y;
                if (square > 1.0e-7)
                {
                    sum += square;
                    ++counted;
                }
            }
        }
        total += sum / std::max ({1.0, (double) counted, minimumDivisor});
    }

    // Equals the same signal played in both channels, which adds about 3 dB.
    if (numChannels == 1)
        total *= 2.0;

    // Keeps zero away from the logarithm and catches NaN too. A total of 0.01 gives -20.691.
    if (!(total >= 1.0e-12))
        return -70.0f;
    return (float) (-0.691 + 10.0 * std::log10 (total));
}
} // namespace deze
