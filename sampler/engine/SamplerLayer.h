#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace deze::sampler
{
/** A decoded layer sound, shared read-only by its layer and by offline renders that take a
    reference to it under the engine spin lock. A sound is never changed once shared: a load
    or a clear replaces the layer's pointer under the lock and the replacing thread drops the
    old one after it has left the lock, so neither the audio thread nor the lock holder frees
    audio. Never null. */
using LayerSound = std::shared_ptr<const juce::AudioBuffer<float>>;

/** The one empty sound (no channels, no samples) that unloaded layers hold. Any thread. */
inline const LayerSound& emptyLayerSound()
{
    static const LayerSound empty = std::make_shared<const juce::AudioBuffer<float>>();
    return empty;
}

/** The waveform overview of a layer's sound: per bin the largest absolute value (0..1), the
    lowest and highest value (-1..1) and the RMS (0..1). 640 bins each after a load. */
struct SamplePeaks
{
    static constexpr int binCount = 640;

    std::vector<float> peaks;
    std::vector<float> peaksMin;
    std::vector<float> peaksMax;
    std::vector<float> peaksRms;
};

/** One of the sampler's two sample layers: flags, catalog texts, the decoded sample, its
    overview, the results of root-note and loop detection, loudness and play modes.

    Threads: the settings the page writes while the audio thread plays (flags, modes, loop
    fractions, root note and tuning, loudness gain) are atomics, stored and loaded one by
    one without a lock. The texts, the overview and `duration` are guarded by the
    processor's layer mutex. `sample` and `sampleRate` are replaced only under the engine
    spin lock (the audio thread reads them while it holds that lock). The measured values
    (`detectedFreqHz` .. `peakLevel`) are written by a load and read by the page's
    settings code, so they are atomics too.

    The layer's playing parameters (gain, pan, tuning, sample range, filter, envelopes) are
    host parameters of the processor, not fields of the layer. */
struct SamplerLayer
{
    SamplerLayer() = default;
    SamplerLayer (const SamplerLayer&) = delete;
    SamplerLayer& operator= (const SamplerLayer&) = delete;

    std::atomic<bool> isLoaded{false};
    std::atomic<bool> isExternalWav{false}; // cleared by every load and by clearing the layer
    std::atomic<bool> locked{false};        // the user's lock, kept across loads
    std::atomic<bool> muted{false};
    std::atomic<bool> reverse{false};
    std::atomic<bool> isChordStab{false};
    std::atomic<bool> manualRootOverride{false}; // the root note was given, not detected

    // Under the layer mutex.
    juce::String soundId; // catalog sound id (decimal digits) or empty
    juce::String title{"Empty Layer"};
    juce::String packTitle, labelName, audioUrl, localWavPath, dbKey, tagsStr;
    juce::String pitchSource{"Default"}; // "YIN", "Filename", "Metadata", "Default" or "Manual"

    // Replaced under the engine spin lock; two channels after a load. `sample` is what the
    // voices play: `fileSample` converted to the engine's rate (band-limited) once the
    // processor is prepared, or `fileSample` itself at that rate; a new rate converts again
    // from `fileSample`, the sound as decoded.
    LayerSound sample = emptyLayerSound();
    double sampleRate = 44100.0; // the rate of `sample`
    LayerSound fileSample = emptyLayerSound();
    double fileRate = 44100.0; // the rate of `fileSample`, the file's

    // Under the layer mutex.
    SamplePeaks overview;
    double duration = 0.0; // seconds

    std::atomic<int> rootMidiNote{60};      // 12..108
    std::atomic<float> autoFineCents{0.0f}; // the detected tuning correction
    std::atomic<int> pitchMode{0};          // 0 resample, 1 grains
    std::atomic<int> loopMode{0};           // 0 one-shot, 1 forward loop, 2 ping-pong
    std::atomic<float> loopStartNorm{0.38f};
    std::atomic<float> loopEndNorm{0.84f};
    std::atomic<float> loopXfadeNorm{0.16f};
    std::atomic<float> detectedFreqHz{261.63f};
    std::atomic<float> pitchConfidence{0.0f};
    std::atomic<float> loudnessDb{-18.0f}; // measured loudness of the sample
    std::atomic<float> peakLevel{0.85f};   // absolute peak, at least 0.001 after a load
    std::atomic<float> normGain{1.0f};     // loudness normalisation gain
    std::atomic<int> filterMode{0};        // 0..3

    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
                   "the audio thread reads layer settings without a lock");
};
} // namespace deze::sampler
