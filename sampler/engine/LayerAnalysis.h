#pragma once

#include "sampler/engine/SamplerLayer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace deze::sampler
{
/** Drops a short leading silence: over the first 45 ms (and at most the first quarter),
    the first frame whose louder channel exceeds 0.0025 is found; the sound then starts 4
    frames before it, when that cuts at least 17 frames and leaves at least 129. A sound
    whose first loud frame comes later is left as it is. Loading threads; allocates the
    shorter copy (and keeps the sound as it was when that fails). */
void trimLeadingSilence (juce::AudioBuffer<float>& sample, double sampleRate);

/** Loudness estimate in dB (-50..0): the mean square over the channels on about 8192 evenly
    spaced frames, frames of near silence (mean square 1e-7 or less) left out, minus 0.691.
    -18 for fewer than 64 frames or no rate; -40 when every frame is near silence. The same
    sound gives the same figure at any rate. Loading threads; pure. */
float measureLoudnessDb (const juce::AudioBuffer<float>& sample, double sampleRate);

/** The largest absolute sample over all channels, at least 0.001. Loading threads; pure. */
float measurePeakLevel (const juce::AudioBuffer<float>& sample);

/** Fills the 640-bin waveform overview of `sample` and returns its duration in seconds (0
    for a rate of 1000 Hz or less or an empty sample). Two channels are drawn as one: per
    frame the mid value pushed out to 0.92 of the louder side, so a wide stereo sound does
    not look thin. Values are normalised to the loudest bin. Loading threads; allocates the
    four arrays. */
double computeSamplePeaks (const juce::AudioBuffer<float>& sample, double sampleRate, SamplePeaks& peaks);

/** Loudness normalisation gain for a loudness mode (0 off, 1 towards -14 dB, 2 towards
    -18 dB): the dB difference, limited to -14..+10, as a factor; a boost never lifts the
    peak above 0.98. 1 when off or for a sound at -65 dB or below. Any thread; pure. */
float computeLoudnessGain (int luftsMode, float loudnessDb, float peakLevel);

/** `count` values, each the largest of an equal stretch of `peaks` (an empty list for no
    peaks): the small overview of the layer JSON. Any thread; allocates the result. */
std::vector<float> reducePeaks (const std::vector<float>& peaks, int count);

/** A layer's root note as the page names it, with C3 for note 60 ("C-2" for 0, "G8" for
    127); notes outside 0..127 are clamped first. Any thread; pure. */
juce::String layerRootNoteName (int midiNote);
} // namespace deze::sampler
