#pragma once

#include "sampler/engine/SamplerAudioBlock.h"
#include "sampler/engine/SamplerLayer.h"
#include "sampler/engine/SamplerVoices.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace deze::sampler
{
/** What an offline render takes of one live layer under the engine spin lock: its flags,
    a reference to its sample (shared, never copied: the lock is held for a pointer copy,
    not for the audio) and the sample's rate. The sample is the empty sound unless the
    layer was loaded, not muted and at least 8 frames long. */
struct OfflineLayerCopy
{
    bool loaded = false;
    bool muted = false;
    LayerSound sample = emptyLayerSound();
    double sampleRate = 44100.0;
};

void resetLayerPlayer (OfflineLayerCopy& copy) noexcept;
void resetLayerPlayers (OfflineLayerCopy (&copies)[2]) noexcept;

/** The riff's length in samples: arpeggiated, 8 beats plus one second; otherwise the longer
    amp release of the two layers plus 3.4 s, at most 8 s; at least 2048 samples. */
int patchRiffLength (bool arpeggiated, double rate, double bpm, float releaseMsA, float releaseMsB) noexcept;

/** Renders the riff of the current patch into `out` (2 channels, patchRiffLength samples)
    with private voices, render context, effects, reverb and limiter: one held note (36 when
    layer A is loaded with its root at 45 or lower, else 60) released after at most two
    seconds, or with `arpeggiated` the four-note phrase (root, minor third, fifth, octave of
    the scale root above middle C, scale-quantised) on the arpeggiator's division and gate
    for eight beats. `layers` are whole layer records whose samples the caller keeps alive;
    the engine lends only its parameter views, settings and note starting (nothing of its
    own is written) and `master` its master parameter values. False, with `out` untouched,
    when no layer is loaded with at least 8 frames. Any thread but the audio thread;
    allocates (the context, the effects' lines, the reverb, the output).
*/
bool renderPatchRiff (SamplerVoiceEngine& engine, const SamplerAudioBlock& master, const SamplerLayerInput (&layers)[2],
                      double rate, double bpm, bool arpeggiated, juce::AudioBuffer<float>& out);
} // namespace deze::sampler
