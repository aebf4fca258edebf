#pragma once

// Generated signals and measurements for the sampler's DSP primitive tests: sines and noise,
// the level of one frequency in a signal, and the strongest frequency of a range.

#include <cmath>
#include <cstdint>
#include <vector>

namespace deze::sampler::test
{
constexpr double twoPi = 6.283185307179586476925286766559;

inline std::vector<float> makeSine (int numSamples, double hz, double rate, float level = 0.8f)
{
    std::vector<float> signal ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        signal[(size_t) i] = level * (float) std::sin (twoPi * hz * i / rate);
    return signal;
}

/** White noise in -level..level from a fixed seed. */
inline std::vector<float> makeNoise (int numSamples, float level = 1.0f, std::uint32_t seed = 12345u)
{
    std::vector<float> signal ((size_t) numSamples);
    std::uint32_t x = seed;
    for (auto& value : signal)
    {
        x = x * 1664525u + 1013904223u;
        value = level * ((float) (x >> 8) / 8388608.0f - 1.0f);
    }
    return signal;
}

/** Amplitude of the component at hz in signal[from, from + count) (a correlation with a sine
    and a cosine; exact for whole periods). */
inline double amplitudeAt (const std::vector<float>& signal, double hz, double rate, size_t from, size_t count)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const double phase = twoPi * hz * (double) i / rate;
        re += signal[from + i] * std::cos (phase);
        im += signal[from + i] * std::sin (phase);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) count;
}

/** The frequency between lowHz and highHz with the largest amplitude in
    signal[from, from + count): a scan in steps of stepHz, refined to a twentieth of a step
    around the best one. */
inline double strongestFrequency (const std::vector<float>& signal, double rate, size_t from, size_t count,
                                  double lowHz, double highHz, double stepHz)
{
    double best = lowHz;
    for (const double step : {stepHz, stepHz / 20.0})
    {
        const double low = step == stepHz ? lowHz : best - stepHz, high = step == stepHz ? highHz : best + stepHz;
        double bestAmplitude = -1.0;
        for (double hz = low; hz <= high; hz += step)
        {
            const double amplitude = amplitudeAt (signal, hz, rate, from, count);
            if (amplitude > bestAmplitude)
            {
                bestAmplitude = amplitude;
                best = hz;
            }
        }
    }
    return best;
}
} // namespace deze::sampler::test
