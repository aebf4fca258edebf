#pragma once

// Generated sounds and scenes for the "Deze Zevir" processor's tests and benchmarks: sine
// and noise buffers, the same as WAV bytes in memory or as files, MP3 bytes made by the
// lame encoder, a play head the test moves by hand, and the worst scene of the block
// benchmark, written straight into the layers and the host parameters.

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "ambience/plugin/ZevirParameters.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

namespace deze::ambience::fixtures
{
/** A sine of `hz` at `level` on every channel. */
inline juce::AudioBuffer<float> sineBuffer (double seconds, double rate, int channels = 2, double hz = 440.0,
                                            float level = 0.5f)
{
    const int samples = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    return buffer;
}

/** White noise in -level..level from a fixed seed, independent per channel. */
inline juce::AudioBuffer<float> noiseBuffer (double seconds, double rate, int channels = 2, float level = 0.5f,
                                             std::uint32_t seed = 12345u)
{
    const int samples = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, samples);
    std::uint32_t x = seed;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            x = x * 1664525u + 1013904223u;
            buffer.setSample (c, i, level * ((float) (x >> 8) / 8388608.0f - 1.0f));
        }
    return buffer;
}

/** `buffer` as the bytes of a PCM WAV file (`bits` 16 or 24). */
inline juce::MemoryBlock wavBytes (const juce::AudioBuffer<float>& buffer, double rate, int bits = 16)
{
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            new juce::MemoryOutputStream (block, false), rate, (unsigned) buffer.getNumChannels(), bits, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    return block;
}

inline juce::MemoryBlock sineWav (double seconds, double rate, int channels = 2, double hz = 440.0, float level = 0.5f)
{
    return wavBytes (sineBuffer (seconds, rate, channels, hz, level), rate);
}

inline juce::MemoryBlock noiseWav (double seconds, double rate, int channels = 2, float level = 0.5f)
{
    return wavBytes (noiseBuffer (seconds, rate, channels, level), rate);
}

/** Writes `bytes` to `file` (replacing it) and returns the file. */
inline juce::File writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.deleteFile();
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

/** `buffer` encoded as MP3 by the lame encoder (installed with the suite's packages); empty
    when lame is missing or fails, which the caller must treat as a failure. */
inline juce::MemoryBlock mp3Bytes (const juce::AudioBuffer<float>& buffer, double rate)
{
    juce::TemporaryFile wav (".wav"), mp3 (".mp3");
    writeFile (wav.getFile(), wavBytes (buffer, rate));
    juce::StringArray command{
        "lame", "--quiet", "-b", "128", wav.getFile().getFullPathName(), mp3.getFile().getFullPathName()};
    juce::ChildProcess lame;
    juce::MemoryBlock result;
    if (lame.start (command) && lame.waitForProcessToFinish (60000) && lame.getExitCode() == 0)
        mp3.getFile().loadFileAsData (result);
    return result;
}

/** A play head the test sets by hand. */
class ManualPlayHead : public juce::AudioPlayHead
{
public:
    bool givesPosition = true; // false: the host gives no position at all
    bool givesPpq = true;
    bool playing = false;
    double bpm = 120.0;
    double ppq = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!givesPosition)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        if (givesPpq)
            info.setPpqPosition (ppq);
        return info;
    }
};

/** Sets a host parameter to a plain value (message thread). */
inline void setParameter (DezeZevirAudioProcessor& processor, const juce::String& id, float value)
{
    if (auto* parameter = processor.parameterTree.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Sets a per-layer host parameter ("layerA" .. "layerD" + suffix) to a plain value. */
inline void setLayerParameter (DezeZevirAudioProcessor& processor, int layer, const juce::String& suffix, float value)
{
    setParameter (processor, layerParameterId (layer, suffix), value);
}

/** Puts a sound into a layer as a load does: the reference swapped in under the engine lock,
    the layer marked loaded last. The previous sound is released after the lock. Message
    thread; holds the engine lock only for the swap. */
inline void placeSound (DezeZevirAudioProcessor& processor, int layerIndex, juce::AudioBuffer<float> sound, double rate)
{
    auto& layer = processor.layers[(size_t) layerIndex];
    SharedSound fresh = std::make_shared<const juce::AudioBuffer<float>> (std::move (sound));
    SharedSound old;
    {
        const juce::SpinLock::ScopedLockType lock (processor.engineLock);
        old = std::exchange (layer.sampleBuffer, fresh);
        layer.sourceSampleRate = rate;
        layer.isLoaded = true;
    }
}

/** Loads `seconds` of stereo noise at `rate` into every layer; true when all four loaded. */
inline bool loadNoiseIntoAllLayers (DezeZevirAudioProcessor& processor, double seconds = 8.0, double rate = 48000.0)
{
    bool ok = true;
    for (int i = 0; i < DezeZevirAudioProcessor::numLayers; ++i)
    {
        const auto bytes = wavBytes (noiseBuffer (seconds, rate, 2, 0.5f, 1000u + (std::uint32_t) i), rate);
        ok = processor.loadLayerFromAudio (i, bytes, false, "noise" + juce::String (i), "Noise", {}, {}, {}, {}, {}, 60,
                                           false, nullptr, nullptr, 0.0) &&
             ok;
    }
    return ok;
}

/** The block benchmark's worst scene, on a prepared processor: four loaded noise layers, the
    first `granularLayers` (A and B by default; all four in the costliest scene the page can
    reach) granular (density 40, 600 ms grains, full shimmer, half reversed), the others
    scattering every 0.15..0.2 s, every unit of every chain on at its costliest (resonator
    with ring and crush, fracture, corrode, 12 vortex stages with full flutter, gravity mode
    2 with its sub, void with full smear), tape age 1, a convolution reverb, an orbit, the
    scene playing at the pad's centre and a 30-second audition. Message thread, while no
    block is processed. False when a sound did not load. */
inline bool enterWorstScene (DezeZevirAudioProcessor& processor, double auditionRate = 48000.0, int granularLayers = 2)
{
    if (!loadNoiseIntoAllLayers (processor))
        return false;
    for (int i = 0; i < DezeZevirAudioProcessor::numLayers; ++i)
    {
        auto& layer = processor.layers[(size_t) i];
        const bool granular = i < granularLayers;
        layer.engineMode = granular ? 1 : 2;
        layer.grainFreeze = false;
        layer.barSyncMode = 0;
        layer.filterEnabled = true;
        layer.ringModEnabled = true;
        layer.downsampleEnabled = true;
        layer.fractureParams.enabled = true;
        layer.fractureParams.mode = 3;
        layer.corrodeParams.enabled = true;
        layer.corrodeParams.noiseMode = 2;
        layer.vortexParams.enabled = true;
        layer.vortexParams.stages = 2;
        layer.gravityParams.enabled = true;
        layer.gravityParams.mode = 2;
        layer.gravityParams.subOct = 1;
        layer.voidParams.enabled = true;
        layer.voidParams.freeze = false;
        layer.resonatorLevels.fill (0.8f);
        layer.fxOrder = defaultFxOrder;

        setLayerParameter (processor, i, "GrainDensity", 40.0f);
        setLayerParameter (processor, i, "GrainSize", 600.0f);
        setLayerParameter (processor, i, "GrainShimmer", 1.0f);
        setLayerParameter (processor, i, "GrainReverse", 0.5f);
        setLayerParameter (processor, i, "GrainSpray", 1.0f);
        setLayerParameter (processor, i, "ScatterMin", 0.15f);
        setLayerParameter (processor, i, "ScatterMax", 0.2f);
        setLayerParameter (processor, i, "ResoMix", 1.0f);
        setLayerParameter (processor, i, "ResoWave", 1.0f);
        setLayerParameter (processor, i, "ResoChar", 1.0f);
        setLayerParameter (processor, i, "VortexFlutter", 1.0f);
        setLayerParameter (processor, i, "VortexMix", 1.0f);
        setLayerParameter (processor, i, "GravityShiftHz", 120.0f);
        setLayerParameter (processor, i, "GravitySub", 1.0f);
        setLayerParameter (processor, i, "GravityMix", 1.0f);
        setLayerParameter (processor, i, "VoidSmear", 1.0f);
        setLayerParameter (processor, i, "VoidMix", 1.0f);
        setLayerParameter (processor, i, "FractureMix", 1.0f);
        setLayerParameter (processor, i, "CorrodeMix", 1.0f);
    }
    setParameter (processor, "tapeAge", 1.0f);
    setParameter (processor, "shimmerMix", 1.0f);
    setParameter (processor, "morphX", 0.5f);
    setParameter (processor, "morphY", 0.5f);
    processor.reverbMode = 5;
    processor.orbitShape = 5;
    processor.orbitBars = 1.0;
    processor.syncToHost = false;
    processor.midiGateMode = false;
    processor.scenePlaying = true;
    processor.playAudition (noiseBuffer (30.0, auditionRate, 2, 0.3f), auditionRate, 0.8f);
    return true;
}
} // namespace deze::ambience::fixtures
