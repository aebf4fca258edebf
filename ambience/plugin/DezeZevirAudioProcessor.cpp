#include "ambience/plugin/DezeZevirAudioProcessor.h"

#include "ambience/editor/DezeZevirAudioProcessorEditor.h"
#include "ambience/plugin/ZevirLayerDefaults.h"
#include "ambience/plugin/ZevirParameters.h"
#include "suite/plugin/InstrumentBuses.h"
#include "suite/state/SuiteState.h"

#include <cmath>

using namespace deze::ambience;

juce::AudioProcessor::BusesProperties DezeZevirAudioProcessor::makeOutputBuses()
{
    auto buses = BusesProperties().withOutput ("Main Mix", juce::AudioChannelSet::stereo(), true);
    for (const auto* name : {"Layer A Out", "Layer B Out", "Layer C Out", "Layer D Out"})
        buses = buses.withOutput (name, juce::AudioChannelSet::stereo(), true);
    return buses;
}

juce::AudioProcessorValueTreeState::ParameterLayout DezeZevirAudioProcessor::createParameterLayout()
{
    return createZevirParameterLayout();
}

DezeZevirAudioProcessor::DezeZevirAudioProcessor()
    : AudioProcessor (makeOutputBuses())
    // The motion speed's text reads the orbit length, which nobody asks for before the
    // processor is built.
    , parameterTree (*this, nullptr, "DezeZevirParameters",
                     createZevirParameterLayout ([this] { return orbitBars.load(); }))
    , parameterBridge (parameterTree)
{
    formatManager.registerBasicFormats();

    cacheParameterPointers();
    for (int i = 0; i < numLayers; ++i)
        applyLayerStartValues (layers[(size_t) i], i);

    parameterBridge.rebuild();

    auto& suite = deze::SuiteState::instance();
    suite.initialise();
    applyStartSettings (suite.getSettingsSnapshot());

    masterChain.prepare (44100.0);
}

DezeZevirAudioProcessor::~DezeZevirAudioProcessor()
{
    // A restore's reload job or a page's load that is downloading ends at its next network
    // slice, a restore's load in the middle of a decode at its next read block or analysis
    // step; none loads anything more.
    supersedeLayerReloads();
    pageTransfers.cancel();

    // Workers use the layers, the locks, the format manager and the parameters: they stop
    // at their next long step and are joined before any of these goes.
    workers.stopAndWait();

    // A decode still holding the mutex (a caller outside the workers) finishes first.
    const std::lock_guard<std::mutex> decodeLock (decodeMutex);
}

void DezeZevirAudioProcessor::cacheParameterPointers()
{
    auto lookUp = [this] (const juce::String& id) { return parameterTree.getRawParameterValue (id); };

    const auto& globalIds = globalParameterIds();
    jassert ((size_t) globalIds.size() == parameterValues.global.size());
    for (int i = 0; i < std::min (globalIds.size(), (int) parameterValues.global.size()); ++i)
        parameterValues.global[(size_t) i] = lookUp (globalIds[i]);

    for (int layer = 0; layer < numLayers; ++layer)
    {
        auto& table = parameterValues.layers[(size_t) layer].values;
        table.fill (nullptr);
        parameterValues.layerGain[(size_t) layer] = table[0] = lookUp (layerParameterId (layer, "Gain"));
        parameterValues.layerCutoff[(size_t) layer] = table[1] = lookUp (layerParameterId (layer, "Cutoff"));
        size_t slot = 2;
        for (const auto& spec : layerParameterTemplate())
            table[slot++] = lookUp (layerParameterId (layer, spec.suffix));
    }
}

int DezeZevirAudioProcessor::loudnessModeFromSetting (const juce::String& text)
{
    if (text == "-14")
        return 1;
    if (text == "-18")
        return 2;
    return 0;
}

void DezeZevirAudioProcessor::applyStartSettings (const deze::PluginSettings& settings)
{
    luftsMode = loudnessModeFromSetting (settings.luftsMode);
    visualLatencyMs = juce::jlimit (0, 250, settings.visualLatencyMs);
}

float DezeZevirAudioProcessor::loudnessNormalisationGain (float measuredLufs) const
{
    const int mode = luftsMode.load();
    if (mode == 0)
        return 1.0f;
    const float target = mode == 2 ? -18.0f : -14.0f;
    // Silence, no measurement, or a value that is not a number.
    if (!(measuredLufs > -65.0f))
        return 1.0f;
    const float db = juce::jlimit (-14.0f, 10.0f, target - measuredLufs);
    return std::pow (10.0f, db / 20.0f);
}

const juce::String DezeZevirAudioProcessor::getProgramName (int)
{
    // Hosts and validators expect every program to have a name.
    return "Default";
}

void DezeZevirAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    // A host prepares before it bounces: an offline render that follows may wait for sounds
    // still loading with a whole budget, whatever an earlier render spent.
    loadGate.renderStarts();

    double rate = 0.0;
    {
        const juce::SpinLock::ScopedLockType lock (engineLock);
        sampleRate = newSampleRate > 8000.0 ? newSampleRate : 44100.0;
        rate = sampleRate;
        masterChain.prepare (sampleRate, true);
        for (int i = 0; i < numLayers; ++i)
            prepareLayerUnits (layers[(size_t) i], i, sampleRate);
    }
    // The layers' sounds follow the rate: each converted from its file's rate (band-limited)
    // here, outside the lock, before the host's next block.
    conversionRate.store (rate);
    convertLayerSoundsTo (rate);
}

// Filters, delay lines, smoothers and engines start again from rest at the rate they were
// prepared for, so nothing an earlier state left in them (NaN from a damaged one, for
// instance) is heard after this one. The master chain keeps the reverb responses it was
// prepared with (the rate is the same), which a restore would otherwise transform again.
void DezeZevirAudioProcessor::resetAudioStateAfterRestore()
{
    const juce::SpinLock::ScopedLockType lock (engineLock);
    masterChain.restart();
    for (int i = 0; i < numLayers; ++i)
        prepareLayerUnits (layers[(size_t) i], i, sampleRate);
}

bool DezeZevirAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return deze::isInstrumentLayoutSupported (layouts);
}

juce::AudioProcessorEditor* DezeZevirAudioProcessor::createEditor()
{
    return new DezeZevirAudioProcessorEditor (*this);
}
