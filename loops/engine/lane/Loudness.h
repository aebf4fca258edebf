#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace deze::loops
{
/** Loudness of a whole sound in LUFS: K-weighted (the two-stage pre-filter and high-pass of
    ITU-R BS.1770, coefficients for `sampleRate`, 44100 below 8000 Hz) mean square, summed
    over the first two channels (a mono sound counts twice), without gating. Silence and
    empty buffers measure -70 LUFS. `cancelled` is asked every few milliseconds of work; once
    it says so the measure ends (-70, which the caller discards). Loading threads.
*/
float measureLoudnessLufs (const juce::AudioBuffer<float>& audio, double sampleRate,
                           const std::function<bool()>& cancelled = {});

/** Largest absolute sample of any channel; 0 when empty. `cancelled` as for the loudness. */
float measurePeakLevel (const juce::AudioBuffer<float>& audio, const std::function<bool()>& cancelled = {});

/** Gain that brings a sound to the target of a loudness mode (1: -14 LUFS, 2: -18 LUFS;
    anything else: off, gain 1). The change is limited to +10/-24 dB, the peak after it to
    0.95, and the gain to 0.01..4. Sounds at -69 LUFS or quieter keep gain 1. Pure.
*/
float normalisationGainFor (int loudnessMode, float loudnessLufs, float peakLevel);
} // namespace deze::loops
