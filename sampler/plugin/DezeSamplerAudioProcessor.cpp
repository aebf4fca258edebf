#include "sampler/plugin/DezeSamplerAudioProcessor.h"

#include "sampler/editor/DezeSamplerAudioProcessorEditor.h"
#include "sampler/engine/SamplePlayback.h"
#include "suite/state/SuiteState.h"

#include <cmath>

using namespace deze::sampler;

juce::AudioProcessor::BusesProperties DezeSamplerAudioProcessor::makeOutputBuses()
{
    return BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

juce::AudioProcessorValueTreeState::ParameterLayout DezeSamplerAudioProcessor::createParameterLayout()
{
    return createSamplerParameterLayout();
}

DezeSamplerAudioProcessor::DezeSamplerAudioProcessor()
    : AudioProcessor (makeOutputBuses())
    , parameters (*this, nullptr, "DezeSamplerParams", createParameterLayout())
    , parameterBridge (parameters)
{
    resetArpeggiatorState();
    formatManager.registerBasicFormats();
    cacheParameterPointers();
    parameterBridge.rebuild();
    connectVoiceEngine();

    layers[0].title = "Layer A - Body / Sustain";
    layers[1].title = "Layer B - Transient / Texture";

    // The interpolation table is built once per module, before any voice reads it.
    getSincTable();

    auto& suite = deze::SuiteState::instance();
    suite.initialise();
    applyStartSettings (suite.getSettingsSnapshot());
}

DezeSamplerAudioProcessor::~DezeSamplerAudioProcessor()
{
    // Jobs that still hold the token stop at their next long step, and a restore's download
    // ends within a slice of its wait on the network ...
    aliveToken->store (false);
    cancelLayerRestores();
    editorTransfers.cancel();

    // ... and every job of the processor has returned before anything it uses goes.
    workers.stopAndWait();

    // A decode still holding the mutex (a caller outside the workers) finishes first.
    const std::lock_guard<std::mutex> decodeLock (decodeMutex);
}

void DezeSamplerAudioProcessor::cacheParameterPointers()
{
    const auto& ids = parameterValueIds();
    for (size_t i = 0; i < ids.size(); ++i)
        parameterValues[i] = parameters.getRawParameterValue (ids[i]);
}

int DezeSamplerAudioProcessor::loudnessModeFromSetting (const juce::String& text)
{
    if (text == "-14")
        return 1;
    if (text == "-18")
        return 2;
    return 0;
}

void DezeSamplerAudioProcessor::applyStartSettings (const deze::PluginSettings& settings)
{
    engineSettings.luftsMode = loudnessModeFromSetting (settings.luftsMode);
    engineSettings.visualLatencyMs = juce::jlimit (0, 250, settings.visualLatencyMs);
    engineSettings.pitchBendRange = settings.pitchBendRange < 12 ? 2 : 12;
}

void DezeSamplerAudioProcessor::resetArpeggiatorState()
{
    arpState = ArpState{};
}

void DezeSamplerAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    // A host prepares before it bounces: an offline render that follows may wait for sounds
    // still loading with a whole budget, whatever an earlier render spent.
    loadGate.renderStarts();

    // The rate and everything sized or tuned for it change together, under the lock the
    // audio thread tries once per block.
    double rate = 0.0;
    {
        const ScopedEngineLock lock (engineSpinLock);
        sampleRate = newSampleRate > 8000.0 ? newSampleRate : 44100.0;
        rate = sampleRate;
        resetEngineLocked();
    }
    // The layers' sounds follow the rate: each converted from its file's rate (band-limited)
    // here, outside the lock, before the host's next block.
    conversionRate.store (rate);
    convertLayerSoundsTo (rate);
}

void DezeSamplerAudioProcessor::resetEngineLocked()
{
    masterGain.wasNonRealtime = false;
    masterGain.step = 1.0f / (float) std::max (16.0, 0.05 * sampleRate);
    masterGain.gain = isNonRealtime() ? 0.0f : 1.0f;

    const double rate = std::max (8000.0, sampleRate);
    renderContext.sampleRate = rate;
    renderContext.randomSmoothing = (float) (1.0 - std::exp (-1.0 / (0.006 * rate)));
    renderContext.lfoPhase = 0.0;
    renderContext.randomTarget = 0.0f;
    renderContext.randomValue = 0.0f;
    renderContext.randomCounter = 0;

    colourStage.prepare (rate);
    chorus.prepare (sampleRate);
    syncedDelay.prepare (sampleRate);
    reverb.prepare (sampleRate);

    outputLimiter.attackCoeff = (float) std::exp (-1.0 / (0.0008 * rate));
    outputLimiter.releaseCoeff = (float) std::exp (-1.0 / (0.085 * rate));
    outputLimiter.envelope = 0.0f;

    auto& s = smoothedValues;
    s.smoothingCoeff = (float) (1.0 - std::exp (-1.0 / (0.012 * sampleRate)));
    s.smoothedMix = globalParameterValue (GlobalParam::abMix, 0.5f);
    s.chorusMix = globalParameterValue (GlobalParam::chorusMix, 0.0f);
    s.delayMix = globalParameterValue (GlobalParam::delayMix, 0.0f);
    s.delayFeedback = globalParameterValue (GlobalParam::delayFeedback, 0.0f);
    s.reverbMix = globalParameterValue (GlobalParam::reverbMix, 0.0f);
    s.reverbShimmer = globalParameterValue (GlobalParam::reverbShimmer, 0.0f);
    s.masterVolume = globalParameterValue (GlobalParam::masterVolume, 0.9f);

    for (int l = 0; l < numLayers; ++l)
    {
        auto& smoothed = s.layers[(size_t) l];
        const float pan = layerParameterValue (l, LayerParam::pan, 0.0f);
        const float level = layers[(size_t) l].normGain.load() * layerParameterValue (l, LayerParam::gain, 0.85f);
        const float angle = (0.5f * pan + 0.5f) * juce::MathConstants<float>::halfPi;
        smoothed.smoothedGainLeft = std::cos (angle) * level;
        smoothed.smoothedGainRight = std::sin (angle) * level;
        smoothed.smoothedCutoff = layerParameterValue (l, LayerParam::filterCutoff, 20000.0f);
        smoothed.smoothedResonance = layerParameterValue (l, LayerParam::filterResonance, 0.0f);
        smoothed.smoothedDrive = layerParameterValue (l, LayerParam::filterDrive, 0.0f);
    }

    colourStage.setCurrentValues (globalParameterValue (GlobalParam::masterDrive, 0.0f),
                                  globalParameterValue (GlobalParam::masterTone, 0.0f),
                                  globalParameterValue (GlobalParam::stereoWidth, 1.0f));

    prepareVoiceEngine (sampleRate);
}

bool DezeSamplerAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* DezeSamplerAudioProcessor::createEditor()
{
    return new DezeSamplerAudioProcessorEditor (*this);
}
