// The offline exports behind the page's drag-out: the patch riff as WAV and the arpeggio as
// MIDI. Both work on private data; the engine lock is held only to take references to the
// layers' samples or to copy the held notes.

#include "sampler/engine/ArpMidiExport.h"
#include "sampler/engine/PatchRiffRender.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "suite/state/JsonFile.h"

#include <cmath>

using deze::sampler::LayerParam;
using deze::sampler::OfflineLayerCopy;
using deze::sampler::SamplerLayerInput;

namespace
{
constexpr int riffBitsPerSample = 24;

double clampedTempo (double bpm)
{
    return std::isfinite (bpm) ? std::clamp (bpm, 40.0, 260.0) : 122.0;
}

// The layer record as the riff's voices read it: the live settings (atomics) around the
// sample reference taken under the lock.
SamplerLayerInput offlineInput (const deze::sampler::SamplerLayer& layer, const OfflineLayerCopy& copy)
{
    SamplerLayerInput in;
    const auto& sample = *copy.sample;
    const int channels = sample.getNumChannels();
    in.loaded = copy.loaded && channels > 0 && sample.getNumSamples() >= 8;
    in.muted = copy.muted;
    in.reverse = layer.reverse.load();
    in.left = channels > 0 ? sample.getReadPointer (0) : nullptr;
    in.right = channels > 1 ? sample.getReadPointer (1) : in.left;
    in.length = channels > 0 ? sample.getNumSamples() : 0;
    in.sourceRate = copy.sampleRate;
    in.rootMidiNote = layer.rootMidiNote.load();
    in.autoFineCents = layer.autoFineCents.load();
    in.pitchMode = layer.pitchMode.load();
    in.loopMode = layer.loopMode.load();
    in.loopStartNorm = layer.loopStartNorm.load();
    in.loopEndNorm = layer.loopEndNorm.load();
    in.loopXfadeNorm = layer.loopXfadeNorm.load();
    in.filterMode = layer.filterMode.load();
    in.normGain = layer.normGain.load();
    return in;
}

bool encodeWav (const juce::AudioBuffer<float>& audio, double rate, juce::MemoryBlock& bytes)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        new juce::MemoryOutputStream (bytes, false), rate, juce::AudioChannelSet::stereo(), riffBitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
} // namespace

bool DezeSamplerAudioProcessor::renderPatchRiffToWav (const juce::File& target)
{
    const double bpm = clampedTempo (hostBpm.load());
    const bool arpeggiated = engineSettings.arpEnabled.load();

    OfflineLayerCopy copies[numLayers];
    deze::sampler::resetLayerPlayers (copies);
    double liveRate = 44100.0;
    {
        // References only: the lock is held as long as a load holds it for its swap.
        const deze::sampler::ScopedEngineLock lock (engineSpinLock);
        liveRate = sampleRate;
        for (int l = 0; l < numLayers; ++l)
        {
            const auto& layer = layers[(size_t) l];
            auto& copy = copies[l];
            copy.loaded = layer.isLoaded.load();
            copy.muted = layer.muted.load();
            copy.sampleRate = layer.sampleRate;
            if (copy.loaded && !copy.muted && layer.sample->getNumSamples() >= 8)
                copy.sample = layer.sample;
        }
    }
    const double rate = liveRate > 8000.0 ? liveRate : 44100.0;

    const SamplerLayerInput inputs[numLayers] = {offlineInput (layers[0], copies[0]),
                                                 offlineInput (layers[1], copies[1])};
    juce::AudioBuffer<float> audio;
    if (!deze::sampler::renderPatchRiff (voiceEngine, audioBlock, inputs, rate, bpm, arpeggiated, audio))
        return false;

    juce::MemoryBlock bytes;
    if (!encodeWav (audio, rate, bytes))
        return false;
    return deze::JsonFile::writeBytesAtomically (target, bytes.getData(), bytes.getSize());
}

bool DezeSamplerAudioProcessor::writeArpMidiFile (const juce::File& target)
{
    const int scaleMode = engineSettings.scaleMode.load();
    const int scaleRoot = engineSettings.scaleRoot.load();

    // Built on a private copy, so the live step counter, direction and random state stay.
    auto privateArp = std::make_unique<deze::sampler::ArpState>();
    {
        const deze::sampler::ScopedEngineLock lock (engineSpinLock);
        if (arpState.heldCount > 0)
            *privateArp = arpState;
    }
    deze::sampler::prepareExportArpeggiator (*privateArp, scaleMode, scaleRoot);

    deze::sampler::ArpExportSettings settings;
    settings.mode = engineSettings.arpMode.load();
    settings.octaves = engineSettings.arpOctaves.load();
    settings.division = engineSettings.arpDivision.load();
    settings.swing = globalParameterValue (deze::sampler::GlobalParam::arpSwing, 0.1f);
    settings.gate = globalParameterValue (deze::sampler::GlobalParam::arpGate, 0.65f);
    settings.bpm = hostBpm.load();

    juce::MemoryBlock bytes;
    if (!deze::sampler::buildArpMidiFile (*privateArp, settings, bytes))
        return false;
    return deze::JsonFile::writeBytesAtomically (target, bytes.getData(), bytes.getSize());
}
