#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace deze::loops
{
/** The point count a waveform request gets: 10 to 1000. */
int clampWaveformPointCount (int pointCount) noexcept;

/** Waveform overview of a sound: point i of n covers samples floor(i*L/n) up to
    floor((i+1)*L/n) (at least one sample) and holds the largest absolute sample of any
    channel there. The points are divided by the largest one when it exceeds 0.0001, so
    silence stays all zeros. `pointCount` is clamped with clampWaveformPointCount; an empty
    buffer gives an empty array, and so does one whose `cancelled` said so (asked every
    million samples or so). Loading and worker threads.
*/
juce::Array<float> computePeakPoints (const juce::AudioBuffer<float>& audio, int pointCount,
                                      const std::function<bool()>& cancelled = {});
} // namespace deze::loops
