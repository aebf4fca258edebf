#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace deze::drums::test
{
constexpr double pi = 3.14159265358979323846;

/** Deterministic white noise in [-1, 1). */
struct TestNoise
{
    std::uint32_t state = 0x9E3779B9u;

    float next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (float) (state >> 8) / 8388608.0f - 1.0f;
    }
};

/** A stereo unit under test: overwrites the pair it is given. */
using StereoStep = std::function<void (float&, float&)>;

/** Amplitude of the component at `frequency` in `samples` (sine and cosine correlation over a
    whole number of periods as far as the length allows). */
inline double amplitudeAt (const std::vector<float>& samples, double frequency, double rate)
{
    double s = 0.0, c = 0.0;
    const double w = 2.0 * pi * frequency / rate;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        s += samples[i] * std::sin (w * (double) i);
        c += samples[i] * std::cos (w * (double) i);
    }
    return 2.0 * std::sqrt (s * s + c * c) / (double) samples.size();
}

/** Gain in dB of a unit for a sine of `frequency` on both channels (right inverted when
    `opposite`), measured on the left output after `settleSeconds`, over `measureSeconds`. */
inline double sineGainDb (const StereoStep& unit, double frequency, double rate, bool opposite = false,
                          double settleSeconds = 0.5, double measureSeconds = 1.0)
{
    const auto settle = (size_t) (settleSeconds * rate);
    const auto measure = (size_t) (measureSeconds * rate);
    std::vector<float> out;
    out.reserve (measure);
    const double amplitude = 0.25;
    for (size_t i = 0; i < settle + measure; ++i)
    {
        const auto x = (float) (amplitude * std::sin (2.0 * pi * frequency * (double) i / rate));
        float left = x, right = opposite ? -x : x;
        unit (left, right);
        if (i >= settle)
            out.push_back (left);
    }
    // The reference phase starts at the first measured sample; the amplitude does not depend on it.
    return 20.0 * std::log10 (amplitudeAt (out, frequency, rate) / amplitude);
}
} // namespace deze::drums::test
