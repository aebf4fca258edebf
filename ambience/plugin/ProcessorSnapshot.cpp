// The page's two read-mostly services: tuning a layer's resonator bank to its own sound, and
// the engine-state object the editor's timer sends to the page.

#include "ambience/plugin/DezeZevirAudioProcessor.h"

#include "ambience/engine/ResonatorTuning.h"

#include <cmath>

using namespace deze::ambience;

namespace
{
// The error is a short code such as "invalid_layer", set beside success = false. The raw object
// needs no delete: the returned var takes a reference count on it and frees it with its last copy.
juce::var failureReply (const char* error)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("success", false);
    reply->setProperty ("error", error);
    return juce::var (reply);
}

// A level as the page shows it: three decimals, halves away from zero.
double roundedLevel (float level)
{
    // 0.1237f scales to about 123.7, rounds to 124 and comes back as 0.124.
    return std::round ((double) level * 1000.0) * 0.001;
}

// A parameter whose pointer was not set reads as 0.0, so a snapshot can be built without it.
double rawValue (const std::atomic<float>* value)
{
    return value != nullptr ? (double) value->load() : 0.0;
}
} // namespace

// Works in three steps: copy the inputs under engineLock, analyse with the lock released, then
// take it again to store the result. Each failure returns before the second lock, so a failed call
// leaves the layer's levels and filter as they were.
juce::var DezeZevirAudioProcessor::analyzeLayerSpectrum (int layerIndex)
{
    // Must come before the indexing below, as the layer number is the caller's.
    if (layerIndex < 0 || layerIndex >= numLayers)
        return failureReply ("invalid_layer");
    auto& layer = layers[(size_t) layerIndex];

    // The sound is shared and never changed once shared: the lock is held only to take the
    // pointer and the settings the analysis reads.
    SharedSound sound;
    double sourceRate = 44100.0, centre = 0.0, trimStart = 0.0, trimEnd = 1.0, transpose = 0.0;
    int scaleMode = 0, scaleRoot = 0;
    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        // A sound under 256 samples is treated like an unloaded layer: the pointer stays null and
        // the reply is "no_buffer".
        if (layer.isLoaded && layer.sampleBuffer->getNumSamples() >= 256)
        {
            // This copy shares ownership, so the samples outlive the lock even if the layer is
            // given another sound during the analysis.
            sound = layer.sampleBuffer;
            sourceRate = layer.sourceSampleRate;
            centre = layer.meterPlayhead;
            trimStart = layer.trimStart;
            trimEnd = layer.trimEnd;
            scaleMode = layer.scaleMode;
            scaleRoot = layer.scaleRoot;
            // Semitones from note 60: with pitch tracking on, note 67 gives 7 and note 48 gives
            // -12; with it off the shift is 0.
            transpose = layer.midiPitchTrack ? activeMidiNote.load() - 60 : 0;
        }
    }
    if (sound == nullptr)
        return failureReply ("no_buffer");

    // A buffer flagged as silent may hold stale samples: it is analysed as the silence it
    // stands for.
    juce::AudioBuffer<float> silence;
    if (sound->hasBeenCleared())
    {
        silence.setSize (sound->getNumChannels(), sound->getNumSamples());
        silence.clear();
    }
    const auto& audio = sound->hasBeenCleared() ? silence : *sound;

    std::array<float, numResonators> levels{};
    int peakBand = 0;
    float peakFreqHz = 440.0f;
    // A stored rate of 8000 Hz or less is replaced by 44100, while 22050 is passed on as it is.
    if (!analyseBandLevels (audio, sourceRate > 8000.0 ? sourceRate : 44100.0, centre, trimStart, trimEnd, scaleMode,
                            scaleRoot, transpose, levels.data(), peakBand, peakFreqHz))
        return failureReply ("analysis_failed");

    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        // The old levels must be kept before they are overwritten two lines below; a second
        // analysis therefore leaves the first one's levels here.
        layer.flipGhostLevels = layer.resonatorLevels;
        layer.hasFlipGhost = true;
        layer.resonatorLevels = levels;
        layer.curvePreset = 0;
        layer.filterEnabled = true;
    }

    // Only the reply is rounded; the layer keeps the full float values.
    juce::Array<juce::var> replied;
    for (const auto level : levels)
        replied.add (roundedLevel (level));
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("success", true);
    reply->setProperty ("levels", replied);
    reply->setProperty ("peakBand", peakBand);
    reply->setProperty ("peakFreqHz", (double) peakFreqHz);
    return juce::var (reply);
}

// Takes no engineLock: the values are read one after another, so a snapshot can mix neighbouring
// moments.
juce::var DezeZevirAudioProcessor::buildEngineSnapshot (const juce::var& hostParams)
{
    const auto& global = parameterValues.global;
    auto* snapshot = new juce::DynamicObject();
    snapshot->setProperty ("scenePlaying", scenePlaying.load());
    snapshot->setProperty ("hostIsPlaying", hostIsPlaying.load());
    snapshot->setProperty ("bpm", bpm.load());
    // The index into the global parameters alone ties a key to its value, so a reordering of that
    // array must be matched here.
    snapshot->setProperty ("morphX", rawValue (global[0]));
    snapshot->setProperty ("morphY", rawValue (global[1]));
    snapshot->setProperty ("effectiveX", (double) effectiveX.load());
    snapshot->setProperty ("effectiveY", (double) effectiveY.load());
    snapshot->setProperty ("motionSpeed", rawValue (global[2]));
    snapshot->setProperty ("masterFilterTilt", rawValue (global[3]));
    snapshot->setProperty ("shimmerMix", rawValue (global[5]));
    snapshot->setProperty ("reverbMode", reverbMode.load());
    snapshot->setProperty ("tapeAge", rawValue (global[6]));
    snapshot->setProperty ("stereoWidth", rawValue (global[7]));
    snapshot->setProperty ("masterVolume", rawValue (global[8]));
    snapshot->setProperty ("activeMidiNote", activeMidiNote.load());
    snapshot->setProperty ("orbitShape", orbitShape.load());
    // The orbit's length is part of Motion Speed's text (cycles per bar): a page asks for the
    // text again when it changes.
    snapshot->setProperty ("orbitBars", orbitBars.load());
    // With a void argument the key is absent, not null.
    if (!hostParams.isVoid())
        snapshot->setProperty ("hostParams", hostParams);

    juce::Array<juce::var> levels, playheads, gains, cutoffs, grains, wavePhases, fractureGates;
    // Each pass adds exactly one entry to every list, so the same index means the same layer in
    // all of them.
    for (int i = 0; i < numLayers; ++i)
    {
        const auto& layer = layers[(size_t) i];
        levels.add ((double) layer.meterLevel.load());
        playheads.add ((double) layer.meterPlayhead.load());
        gains.add (rawValue (parameterValues.layerGain[(size_t) i]));
        cutoffs.add (rawValue (parameterValues.layerCutoff[(size_t) i]));

        juce::Array<juce::var> positions;
        // The clamp keeps the reads inside meterGrains whatever count is stored; a count of 0
        // sends an empty list, which still holds the layer's place.
        const int count = juce::jlimit (0, numMeterGrains, (int) layer.meterGrainCount.load());
        for (int g = 0; g < count; ++g)
            positions.add ((double) layer.meterGrains[(size_t) g].load());
        grains.add (positions);

        wavePhases.add ((double) layer.meterWavePhase.load());
        fractureGates.add (juce::Array<juce::var>{(double) layer.fractureFx.gateMeterLeft.load(),
                                                  (double) layer.fractureFx.gateMeterRight.load()});
    }
    snapshot->setProperty ("layerLevels", levels);
    snapshot->setProperty ("layerPlayheads", playheads);
    snapshot->setProperty ("layerGains", gains);
    snapshot->setProperty ("layerCutoffs", cutoffs);
    snapshot->setProperty ("layerGrains", grains);
    snapshot->setProperty ("layerWavePhases", wavePhases);
    snapshot->setProperty ("layerFractureGates", fractureGates);
    return juce::var (snapshot);
}
