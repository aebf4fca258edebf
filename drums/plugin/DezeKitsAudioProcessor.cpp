/*
 * Sets up and tears down the drum plug-in's processor: its output buses, host parameters, start
 * values and playback buffers. The constructor builds the parameter tree first, then binds raw
 * pointers into it, so that later reads of a pad or master value need no search by name. Those
 * reads prefer the host parameter and fall back to the kit's own field, while edits from the page
 * or a preset are sent the other way, to the host. Preparing for playback resizes shared buffers
 * under the engine lock and converts lane sounds after leaving it. The destructor stops the
 * background jobs before the members they use are destroyed.
 */
#include "drums/plugin/DezeKitsAudioProcessor.h"

#include "drums/editor/DezeKitsAudioProcessorEditor.h"
#include "drums/engine/KitSettings.h"
#include "suite/state/SuiteState.h"

#include "suite/plugin/ParameterUnits.h"

#include <cmath>

using namespace deze::drums;

// Static because its result feeds the base class's constructor, before the members of this class
// exist.
juce::AudioProcessor::BusesProperties DezeKitsAudioProcessor::makeOutputBuses()
{
    // Bus n is the lane output setting's value n, named as the setting names it.
    auto buses = BusesProperties().withOutput (outputBusNames[0], juce::AudioChannelSet::stereo(), true);
    // Lane buses start disabled, so a host that enables nothing sees one stereo output. The loop
    // runs to numLanes inclusive because index 0 is the master.
    for (int i = 1; i <= numLanes; ++i)
        buses = buses.withOutput (outputBusNames[i], juce::AudioChannelSet::stereo(), false);
    return buses;
}

namespace
{
// The unit a master or pad parameter's value reads in, by its id or pad suffix.
deze::ParameterUnit unitOf (const juce::String& key)
{
    using U = deze::ParameterUnit;
    // Names are compared whole and with case, so the pad suffix "Gain" never matches a longer id
    // that ends in it. A parameter missing from this table reads as a percentage, so a new one in
    // another unit needs a row here.
    static const std::pair<const char*, U> units[] = {{"punchAttack", U::signedPercent},
                                                      {"punchSustain", U::signedPercent},
                                                      {"busEqLow", U::decibels},
                                                      {"busEqMid", U::decibels},
                                                      {"busEqHigh", U::decibels},
                                                      {"lofiBits", U::number},
                                                      {"masterOutput", U::gainDecibels},
                                                      {"Gain", U::gainDecibels},
                                                      {"Pan", U::pan},
                                                      {"Pitch", U::semitones},
                                                      {"Fine", U::cents},
                                                      {"FilterCutoff", U::hertz},
                                                      {"Attack", U::milliseconds},
                                                      {"Hold", U::milliseconds},
                                                      {"Decay", U::milliseconds}};
    for (const auto& [name, unit] : units)
        if (key == name)
            return unit;
    return U::percent;
}
} // namespace

void DezeKitsAudioProcessor::addFloatParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                                const juce::String& id, const juce::String& name, float minValue,
                                                float maxValue, float defaultValue, float skew,
                                                const juce::String& unitKey)
{
    // The 0.0f interval means no snapping: the parameter takes any value in its range.
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{id, 1}, name, juce::NormalisableRange<float> (minValue, maxValue, 0.0f, skew), defaultValue,
        deze::parameterUnitAttributes (unitOf (unitKey))));
}

juce::AudioProcessorValueTreeState::ParameterLayout DezeKitsAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& spec : masterParameterSpecs())
        addFloatParameter (layout, spec.id, spec.name, spec.minValue, spec.maxValue, spec.defaultValue, spec.skew,
                           spec.id);
    // The order of these calls is the order the host sees. With 21 master parameters and 13 per
    // pad, parameter p of a pad has index 21 + 13 x pad + p, so p = 3 of pad 2, all counted from
    // 0, is index 50.
    for (int pad = 0; pad < numPads; ++pad)
    {
        for (int p = 0; p < numPadParams; ++p)
        {
            const auto param = static_cast<PadParam> (p);
            // The table is indexed by the enum's value, so its rows must stay in the order of
            // PadParam.
            const auto& spec = padParameterSpecs()[(size_t) p];
            // The default is asked for per pad, not taken from the spec, so the same parameter can
            // start differently on different pads.
            addFloatParameter (layout, padParameterId (pad, param), padParameterName (pad, param), spec.minValue,
                               spec.maxValue, padParameterDefault (pad, param), spec.skew, spec.id);
        }
    }
    return layout;
}

DezeKitsAudioProcessor::DezeKitsAudioProcessor()
    : AudioProcessor (makeOutputBuses())
    , parameterTree (*this, nullptr, "DezeDrumsState", createParameterLayout())
    , parameterBridge (parameterTree)
{
    masterParamPointers.fill (nullptr);
    clearPadParamPointers();

    // The tree is already complete here: its layout was passed to its constructor, and it is
    // declared before the bridge that refers to it.
    parameterBridge.rebuild();
    bindParameterPointers();
    formatManager.registerBasicFormats();

    globalSwing = 0.14f;
    for (int i = 0; i < numLanes; ++i)
        applyLaneStartValues (lanes[(size_t) i], i);

    auto& suite = deze::SuiteState::instance();
    // Comes before the snapshot, so that the settings applied below are read from an initialised
    // state.
    suite.initialise();
    applyStartSettings (suite.getSettingsSnapshot());
}

DezeKitsAudioProcessor::~DezeKitsAudioProcessor()
{
    // Jobs look at the flag between their steps; then every one is stopped and joined before
    // the lanes, locks, format manager and parameters they use go.
    alive->store (false);
    pageTransfers.cancel(); // a stalled download ends within a fraction of a second
    // Must come before decodeMutex is taken below: load jobs take that mutex themselves, and
    // waiting for them while holding it would never end.
    workers.stopAndWait();

    // A decode started outside the workers and still holding the mutex finishes first.
    const std::lock_guard<std::mutex> decodeHold (decodeMutex);
}

void DezeKitsAudioProcessor::clearPadParamPointers() noexcept
{
    for (auto& row : padParamPointers)
        row.fill (nullptr);
}

void DezeKitsAudioProcessor::bindParameterPointers()
{
    masterParamPointers.fill (nullptr);
    clearPadParamPointers();

    const auto& masters = masterParameterSpecs();
    // getRawParameterValue gives the address of an atomic owned by the tree, or null for an
    // unknown id. The address stays good as long as the tree does, so the audio thread can load it
    // directly.
    for (size_t i = 0; i < masters.size(); ++i)
        masterParamPointers[i] = parameterTree.getRawParameterValue (masters[i].id);

    for (int pad = 0; pad < numPads; ++pad)
        for (int p = 0; p < numPadParams; ++p)
            padParamPointers[(size_t) pad][(size_t) p] =
                parameterTree.getRawParameterValue (padParameterId (pad, static_cast<PadParam> (p)));
}

void DezeKitsAudioProcessor::mirrorToHostParameter (const juce::String& id, float value, bool fromPreset)
{
    // The two sources use different tests for "unchanged": a preset leaves the comparison to the
    // bridge, while a page edit is compared here in the parameter's own units.
    if (fromPreset)
    {
        parameterBridge.setParameterValueIfChanged (id, value);
        return;
    }

    // While a gesture is open the comparison is skipped and each value is sent on, even an
    // unchanged one. Otherwise, at a current 0.5, a value of 0.500005 is dropped and 0.5001 is
    // sent. An unknown id has no raw value and a NaN fails the comparison, so both reach the
    // bridge call below.
    if (!parameterBridge.isGestureOpen (id))
    {
        if (auto* raw = parameterTree.getRawParameterValue (id))
            if (std::abs (raw->load() - value) <= 1.0e-5f)
                return;
    }
    parameterBridge.setParameterValue (id, value);
}

float DezeKitsAudioProcessor::effectiveLaneValue (int lane, PadParam param) const noexcept
{
    // A lane or parameter out of range reads as 0, so callers cannot tell a bad index from a real
    // 0.
    if (lane < 0 || lane >= numLanes || param < 0 || param >= numPadParams)
        return 0.0f;
    // Lane 3 reads its host parameter, so automation takes effect without being copied into the
    // lane. Lane 9 has no host parameter and reads its own field.
    if (lane < numPads)
        if (auto* raw = padParamPointers[(size_t) lane][(size_t) param])
            return raw->load();
    return padField (lanes[(size_t) lane], param).load();
}

float DezeKitsAudioProcessor::effectiveMasterValue (MasterParam param, float field) const noexcept
{
    // The caller's field value counts only when no parameter is bound or the index is out of
    // range.
    if (param >= 0 && param < numMasterParams)
        if (auto* raw = masterParamPointers[(size_t) param])
            return raw->load();
    return field;
}

float DezeKitsAudioProcessor::loudnessNormalisationGain (float loudnessLufs) const noexcept
{
    return loudnessGainForMode (luftsMode.load(), loudnessLufs);
}

void DezeKitsAudioProcessor::applyStartSettings (const deze::PluginSettings& settings)
{
    // Stores the mode only; loudness gains that lanes already hold are not recomputed here.
    luftsMode = loudnessModeFromSetting (settings.luftsMode);
    visualLatencyMs = juce::jlimit (0, 250, settings.visualLatencyMs);
}

void DezeKitsAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // A host prepares before it bounces: an offline render that follows may wait for sounds
    // still loading with a whole budget, whatever an earlier render spent.
    loadGate.renderStarts();

    // Written so that 0, a negative rate and NaN all fail the test and become 44100. Exactly 8000
    // does too.
    const double rate = sampleRate > 8000.0 ? sampleRate : 44100.0;
    // A block of 512 gives 8192, the minimum; a block of 6000 gives 12000. A negative block size
    // counts as 0.
    const auto sendLength = (size_t) std::max (2 * std::max (maximumBlockSize, 0), 8192);

    {
        // The audio thread writes to the send buses under this lock, and assign may move their
        // memory, so resizing must exclude it. A real-time block that arrives meanwhile comes out
        // silent.
        const EngineLock::ScopedHold hold (engineLock);
        hostSampleRate = rate;
        reverb.prepare (rate);
        prepareMasterUnits (rate);
        for (auto* bus : {&reverbSendBus, &delaySendBus})
            for (auto& channel : *bus)
                channel.assign (sendLength, 0.0f);
    }
    // Lane sounds follow the rate: each converted from its file's rate (band-limited) here,
    // outside the lock, before the host's next block.
    conversionRate = rate;
    // Runs after the hold above has ended, so the length of the conversion does not keep the audio
    // thread from the lock.
    convertLaneSoundsTo (rate);
}

bool DezeKitsAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A disabled main bus is refused as well, since its empty channel set is not stereo.
    if (layouts.outputBuses.isEmpty() || layouts.outputBuses.getReference (0) != juce::AudioChannelSet::stereo())
        return false;
    for (int i = 1; i < layouts.outputBuses.size(); ++i)
    {
        // Lane buses may be switched off one by one: a stereo main with all lanes disabled passes,
        // while one mono lane refuses the whole layout.
        const auto& set = layouts.outputBuses.getReference (i);
        if (!set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

juce::AudioProcessorEditor* DezeKitsAudioProcessor::createEditor()
{
    // The caller takes ownership, as JUCE expects. The editor keeps working on this processor, so
    // it must be deleted first.
    return new DezeKitsAudioProcessorEditor (*this);
}
