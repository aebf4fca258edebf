#include "sampler/plugin/DezeSamplerAudioProcessor.h"

using namespace deze::sampler;

namespace
{
// The voice engine reads the patch-wide values it needs by its own names; these are their
// host parameters.
constexpr GlobalParam voiceParams[] = {GlobalParam::abMix,        GlobalParam::glideTime, GlobalParam::unisonDetune,
                                       GlobalParam::unisonSpread, GlobalParam::lfoRate,   GlobalParam::lfoDepth,
                                       GlobalParam::analogDrift};
static_assert (std::size (voiceParams) == (size_t) VoiceValue::count);

constexpr GlobalParam masterParams[] = {
    GlobalParam::arpSwing,    GlobalParam::arpGate,     GlobalParam::masterDrive,   GlobalParam::masterCrush,
    GlobalParam::masterTone,  GlobalParam::stereoWidth, GlobalParam::chorusMix,     GlobalParam::chorusRate,
    GlobalParam::chorusDepth, GlobalParam::delayMix,    GlobalParam::delayFeedback, GlobalParam::reverbMix,
    GlobalParam::reverbSize,  GlobalParam::reverbDamp,  GlobalParam::reverbShimmer, GlobalParam::masterVolume};
static_assert (std::size (masterParams) == (size_t) MasterValue::count);

// A layer's parameters sit in the same order in the engine's view and in the processor's
// value pointers.
static_assert ((int) LayerValue::count == kLayerParamCount);
} // namespace

void DezeSamplerAudioProcessor::connectVoiceEngine()
{
    auto& engine = voiceEngine;
    for (int l = 0; l < numLayers; ++l)
        for (int p = 0; p < kLayerParamCount; ++p)
            engine.params.layer[l][p] = parameterValues[(size_t) parameterValueIndex (l, (LayerParam) p)];
    for (size_t i = 0; i < std::size (voiceParams); ++i)
        engine.params.voice[i] = parameterValues[(size_t) parameterValueIndex (voiceParams[i])];
    for (size_t i = 0; i < std::size (masterParams); ++i)
        audioBlock.master[i] = parameterValues[(size_t) parameterValueIndex (masterParams[i])];

    engine.settings = &engineSettings;
    engine.smoothed = &smoothedValues;
    engine.renderContext = &renderContext;
    engine.published = {&activeVoices, &activeNoteMask[0], &activeNoteMask[1], &playheadA, &playheadB};
    engine.arp = &arpState;
    audioBlock.arp = &arpState;

    audioBlock.colour = &colourStage;
    audioBlock.chorus = &chorus;
    audioBlock.delay = &syncedDelay;
    audioBlock.reverb = &reverb;
    audioBlock.limiter = &outputLimiter;
    audioBlock.audition = &auditionVoice;
    audioBlock.hostBpm = &hostBpm;
    audioBlock.hostIsPlaying = &hostIsPlaying;
    audioBlock.arpResetRequest = &arpResetRequest;
    audioBlock.arpUnlatchRequest = &arpUnlatchRequest;
}

void DezeSamplerAudioProcessor::prepareVoiceEngine (double rate)
{
    refreshLayerInputs();
    voiceEngine.prepare (rate);
    audioBlock.prepare (rate);
}

void DezeSamplerAudioProcessor::refreshLayerInputs() noexcept
{
    for (int l = 0; l < numLayers; ++l)
    {
        const auto& layer = layers[(size_t) l];
        auto& in = voiceEngine.layers[l];
        const auto& sample = *layer.sample;
        const int channels = sample.getNumChannels();
        in.loaded = layer.isLoaded.load (std::memory_order_acquire) && channels > 0;
        in.muted = layer.muted.load (std::memory_order_relaxed);
        in.reverse = layer.reverse.load (std::memory_order_relaxed);
        in.left = channels > 0 ? sample.getReadPointer (0) : nullptr;
        in.right = channels > 1 ? sample.getReadPointer (1) : in.left;
        in.length = channels > 0 ? sample.getNumSamples() : 0;
        in.sourceRate = layer.sampleRate;
        in.rootMidiNote = layer.rootMidiNote.load (std::memory_order_relaxed);
        in.autoFineCents = layer.autoFineCents.load (std::memory_order_relaxed);
        in.pitchMode = layer.pitchMode.load (std::memory_order_relaxed);
        in.loopMode = layer.loopMode.load (std::memory_order_relaxed);
        in.loopStartNorm = layer.loopStartNorm.load (std::memory_order_relaxed);
        in.loopEndNorm = layer.loopEndNorm.load (std::memory_order_relaxed);
        in.loopXfadeNorm = layer.loopXfadeNorm.load (std::memory_order_relaxed);
        in.filterMode = layer.filterMode.load (std::memory_order_relaxed);
        in.normGain = layer.normGain.load (std::memory_order_relaxed);
    }
}

bool DezeSamplerAudioProcessor::queueUiNote (bool noteOn, int note, float velocity) noexcept
{
    return audioBlock.uiNotes.push (noteOn ? 0 : 1, note, velocity);
}

void DezeSamplerAudioProcessor::resetVoicesLocked() noexcept
{
    arpState.reset();
    voiceEngine.resetAllVoices();
}

void DezeSamplerAudioProcessor::finishLayerReadersLocked (int layerIndex) noexcept
{
    if (layerIndex < 0 || layerIndex > 1)
        return;
    auto finish = [layerIndex] (SamplerVoice& voice)
    {
        for (auto& reader : voice.readers[layerIndex])
            reader.finished = true;
    };
    for (auto& voice : voiceEngine.voices)
        finish (voice);
    for (auto& voice : voiceEngine.tailVoices)
        finish (voice);
}

void DezeSamplerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A host's offline render waits here for the sounds a restore is still bringing back
    // (bounded); a real-time block never waits.
    if (isNonRealtime())
        loadGate.waitForLoads();

    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    buffer.clear();
    if (n <= 0 || buffer.getNumChannels() < 2)
        return;

    SamplerHostPosition position;
    position.present = false;
    if (auto* head = getPlayHead())
        if (const auto info = head->getPosition())
        {
            position.present = true;
            if (const auto bpm = info->getBpm())
            {
                position.hasTempo = true;
                position.bpm = *bpm;
            }
            position.isPlaying = info->getIsPlaying();
            if (const auto ppq = info->getPpqPosition())
            {
                position.hasPpq = true;
                position.ppq = *ppq;
            }
        }
    audioBlock.takeHostPosition (position);

    // One try: a loader holding the lock leaves this block silent. Its MIDI is kept, with its
    // places, for the next block that gets the lock, which renders through this one first and
    // drops its sound: no note-off or pedal lift is lost, and a note played here is heard from
    // where it would have been, not a block late.
    if (!engineSpinLock.tryLock())
    {
        audioBlock.keepBlockMidi (midi, n);
        return;
    }

    refreshLayerInputs();
    voiceEngine.sampleRate = sampleRate;
    audioBlock.process (buffer.getWritePointer (0), buffer.getWritePointer (1), n, midi);
    engineSpinLock.unlock();
}
