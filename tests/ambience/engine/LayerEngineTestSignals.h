#pragma once

// Fixtures and measurements shared by the layer engine tests: generated sounds, a
// frequency estimate and onset times taken on an engine's output.

#include "tests/common/CrossingFrequency.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace deze::ambience::test
{
constexpr double twoPi = 6.283185307179586476925286766559;

/** A sine of `hz` (at `rate`) of `numSamples` samples on `channels` channels. */
inline juce::AudioBuffer<float> makeSine (int numSamples, double hz, double rate, int channels = 2, float level = 0.8f)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, level * (float) std::sin (twoPi * hz * i / rate));
    return buffer;
}

/** White noise in -level..level from a fixed seed, independent per channel. */
inline juce::AudioBuffer<float> makeNoise (int numSamples, int channels = 2, float level = 0.5f,
                                           std::uint32_t seed = 12345u)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    std::uint32_t x = seed;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            x = x * 1664525u + 1013904223u;
            buffer.setSample (c, i, level * ((float) (x >> 8) / 8388608.0f - 1.0f));
        }
    return buffer;
}

/** Frequency of a periodic signal from its rising zero crossings (linearly interpolated),
    from sample `from` on. */
inline double measureFrequency (const std::vector<float>& signal, double rate, size_t from = 0)
{
    return deze::test::crossingFrequency (signal, rate, from);
}

/** Sample indices where |signal| rises above `threshold` after at least `quietGap` samples
    at or below it. */
inline std::vector<int> findOnsets (const std::vector<float>& signal, float threshold, int quietGap)
{
    std::vector<int> onsets;
    int quiet = quietGap;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        if (std::abs (signal[i]) > threshold)
        {
            if (quiet >= quietGap)
                onsets.push_back ((int) i);
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }
    return onsets;
}
} // namespace deze::ambience::test
