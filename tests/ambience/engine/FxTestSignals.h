/*
 * Makes sine waves and measures level and frequency in rendered audio for the effect tests. The
 * functions keep no state, and those reading a stretch of a vector do no range check: from plus
 * the length must stay within it.
 */
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <vector>

namespace deze::ambience::test
{
constexpr double testPi = 3.14159265358979323846;

inline std::vector<float> sineWave (double hz, double sampleRate, int samples, float amplitude = 0.5f)
{
    std::vector<float> out ((size_t) samples);
    for (int n = 0; n < samples; ++n)
        out[(size_t) n] = amplitude * (float) std::sin (2.0 * testPi * hz * n / sampleRate);
    return out;
}

/** Amplitude of the component at hz over a Hann-windowed stretch (a single-bin DFT). */
inline double toneAmplitude (const float* x, int count, double hz, double sampleRate)
{
    // Correlates the signal with a rotating phasor at hz. A real sine puts half its amplitude at
    // the positive frequency, hence the factor 2: amplitude 0.5 gives a sum near 0.25 * windowSum
    // and returns 0.5. count must be at least 2, as the window divides by count - 1.
    std::complex<double> sum{};
    double windowSum = 0.0;
    for (int n = 0; n < count; ++n)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * testPi * n / (count - 1));
        sum += w * (double) x[n] * std::polar (1.0, -2.0 * testPi * hz * n / sampleRate);
        windowSum += w;
    }
    return 2.0 * std::abs (sum) / windowSum;
}

inline double toneAmplitude (const std::vector<float>& x, int from, int count, double hz, double sampleRate)
{
    return toneAmplitude (x.data() + from, count, hz, sampleRate);
}

/** Frequency of the strongest FFT bin (Hann window, 2^order samples from `from`), refined by
    parabolic interpolation of the log magnitudes; bins below minHz are ignored. */
inline double peakFrequency (const std::vector<float>& x, int from, int order, double sampleRate, double minHz = 0.0)
{
    // The transform works in place and needs twice as many floats as samples.
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) size * 2, 0.0f);
    for (int n = 0; n < size; ++n)
        data[(size_t) n] = x[(size_t) (from + n)] * (float) (0.5 - 0.5 * std::cos (2.0 * testPi * n / (size - 1)));
    fft.performFrequencyOnlyForwardTransform (data.data());
    // Starting at bin 1 and stopping short of size / 2 - 1 keeps both neighbours of the best bin
    // available for the interpolation.
    const int firstBin = std::max (1, (int) std::ceil (minHz * size / sampleRate));
    int best = firstBin;
    for (int k = firstBin; k < size / 2 - 1; ++k)
        if (data[(size_t) k] > data[(size_t) best])
            best = k;
    // The small addend keeps the logarithm finite for empty bins.
    const double a = std::log (data[(size_t) best - 1] + 1e-12), b = std::log (data[(size_t) best] + 1e-12),
                 c = std::log (data[(size_t) best + 1] + 1e-12);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (best + offset) * sampleRate / size;
}

inline double rms (const std::vector<float>& x, int from, int count)
{
    double sum = 0.0;
    for (int n = from; n < from + count; ++n)
        sum += (double) x[(size_t) n] * x[(size_t) n];
    return std::sqrt (sum / count);
}

inline double decibels (double ratio)
{
    // Expects an amplitude ratio, not a power ratio: 2 gives about 6.02.
    return 20.0 * std::log10 (ratio);
}
} // namespace deze::ambience::test
