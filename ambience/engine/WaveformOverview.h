#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

namespace deze::ambience
{
/** Display overview of a loaded sound: per bin (640 after computation) the peak magnitude,
    the lowest and highest sample value and the RMS, normalised to the loudest bin. Built on
    the loading thread and swapped into a layer under the engine spin lock. */
struct WaveformOverview
{
    static constexpr int numBins = 640;

    std::vector<float> peaks;    // 0..1
    std::vector<float> peaksMin; // -1..0
    std::vector<float> peaksMax; // 0..1
    std::vector<float> peaksRms; // 0..1
};

/** Fills `overview` with 640 bins of `buffer` (every channel counts) and returns the sound's
    duration in seconds: samples / sampleRate, or 0 when the rate is 1000 Hz or less or the
    buffer is empty (the bins are computed either way; an empty buffer gives zeros). Bin k
    covers samples floor(k N / 640) up to max(that + 1, floor((k + 1) N / 640)), so a sound
    shorter than 640 samples repeats samples across bins. Peaks, maxima and RMS are scaled by
    the loudest bin's peak (at least 1e-4) into 0..1, minima into -1..0.

    `stopped`, when given, is asked before each bin: once it answers true the bins are left
    unfinished and 0 is returned (a load that has been superseded).

    Any thread (the layer load's worker); allocates the four vectors. */
double computeWaveformOverview (const juce::AudioBuffer<float>& buffer, double sampleRate, WaveformOverview& overview,
                                const std::function<bool()>& stopped = {});
} // namespace deze::ambience
