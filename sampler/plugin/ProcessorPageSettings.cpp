#include "sampler/engine/SamplerSettingChoices.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"

#include <cmath>

using namespace deze::sampler;

namespace
{
// Typed reads of the keys of one settings object; a key that is absent is not read.
struct SettingsObject
{
    const juce::DynamicObject& object;

    // A value whose number is not finite (the texts "nan" and "inf" read as numbers) counts as
    // absent: it is of the wrong shape, and no clamp would keep it from the audio thread.
    bool has (const char* key) const
    {
        return object.hasProperty (key) && std::isfinite (static_cast<double> (object.getProperty (key)));
    }
    const juce::var& get (const char* key) const { return object.getProperty (key); }
    // Numbers are narrowed to single precision; integers truncate a fractional number and
    // saturate at the ends of the integer range.
    float number (const char* key) const
    {
        return static_cast<float> (juce::jlimit (-1.0e30, 1.0e30, static_cast<double> (get (key))));
    }
    int integer (const char* key) const
    {
        return static_cast<int> (juce::jlimit (-2147483648.0, 2147483647.0, static_cast<double> (get (key))));
    }
    bool flag (const char* key) const { return static_cast<bool> (get (key)); }
};

const juce::DynamicObject* asObject (const juce::var& value)
{
    return value.isArray() ? nullptr : value.getDynamicObject();
}

// The caller's silent mode, or the object's own "_silentPreset" when the caller's is off.
bool isSilent (const SettingsObject& settings, bool silent)
{
    if (silent)
        return true;
    return settings.has ("_silentPreset") && settings.flag ("_silentPreset");
}

// The loudness mode a settings value names, compared as text: a whole number converts to
// its digits, so -14 counts as "-14"; texts such as "-14 LUFS" select off.
int loudnessModeOf (const juce::var& value)
{
    juce::String text;
    if (value.isDouble())
    {
        const double d = static_cast<double> (value);
        text = std::isfinite (d) && d == std::trunc (d) && std::abs (d) < 1.0e15 ? juce::String ((juce::int64) d)
                                                                                 : value.toString();
    }
    else
    {
        text = value.toString();
    }
    return DezeSamplerAudioProcessor::loudnessModeFromSetting (text);
}

// A number key with its clamp and its host parameter.
struct NumberKey
{
    const char* key;
    float low, high;
    LayerParam param;
};

// The layer object's host-parameter keys in the order they are applied, split around the
// sample range, which has rules of its own.
const NumberKey layerTuningKeys[] = {
    {"gain", 0.0f, 1.25f, LayerParam::gain},
    {"pan", -1.0f, 1.0f, LayerParam::pan},
};

const NumberKey layerFilterKeys[] = {
    {"filterCutoffHz", 20.0f, 20000.0f, LayerParam::filterCutoff},
    {"filterResonance", 0.0f, 0.96f, LayerParam::filterResonance},
    {"filterEnvAmt", -1.0f, 1.0f, LayerParam::filterEnvAmt},
    {"filterDrive", 0.0f, 1.0f, LayerParam::filterDrive},
    {"filterKeyTrack", 0.0f, 1.0f, LayerParam::filterKeyTrack},
    {"velToFilter", 0.0f, 1.0f, LayerParam::velToFilter},
    {"ampAttackMs", 0.5f, 5000.0f, LayerParam::ampAttack},
    {"ampDecayMs", 5.0f, 8000.0f, LayerParam::ampDecay},
    {"ampSustain", 0.0f, 1.0f, LayerParam::ampSustain},
    {"ampReleaseMs", 5.0f, 8000.0f, LayerParam::ampRelease},
    {"velToVol", 0.0f, 1.0f, LayerParam::velToVol},
    {"filterAttackMs", 0.5f, 5000.0f, LayerParam::filterAttack},
    {"filterDecayMs", 5.0f, 8000.0f, LayerParam::filterDecay},
    {"filterSustain", 0.0f, 1.0f, LayerParam::filterSustain},
    {"filterReleaseMs", 5.0f, 8000.0f, LayerParam::filterRelease},
};

// The synth object's keys for global host parameters, in the order they are applied.
struct GlobalKey
{
    const char* key;
    float low, high;
    GlobalParam param;
};

const GlobalKey synthGlobalKeys[] = {
    {"abMix", 0.0f, 1.0f, GlobalParam::abMix},
    {"glideTimeMs", 0.0f, 1000.0f, GlobalParam::glideTime},
    {"unisonDetune", 0.0f, 1.0f, GlobalParam::unisonDetune},
    {"unisonSpread", 0.0f, 1.0f, GlobalParam::unisonSpread},
    {"arpSwing", 0.0f, 0.65f, GlobalParam::arpSwing},
    {"arpGate", 0.1f, 1.0f, GlobalParam::arpGate},
    {"lfoRateHz", 0.1f, 18.0f, GlobalParam::lfoRate},
    {"lfoDepth", 0.0f, 1.0f, GlobalParam::lfoDepth},
    {"analogDrift", 0.0f, 1.0f, GlobalParam::analogDrift},
    {"masterDrive", 0.0f, 1.0f, GlobalParam::masterDrive},
    {"masterCrush", 0.0f, 1.0f, GlobalParam::masterCrush},
    {"masterTone", -1.0f, 1.0f, GlobalParam::masterTone},
    {"stereoWidth", 0.0f, 2.0f, GlobalParam::stereoWidth},
    {"chorusMix", 0.0f, 1.0f, GlobalParam::chorusMix},
    {"chorusRateHz", 0.1f, 5.0f, GlobalParam::chorusRate},
    {"chorusDepth", 0.0f, 1.0f, GlobalParam::chorusDepth},
    {"delayMix", 0.0f, 1.0f, GlobalParam::delayMix},
    {"delayFeedback", 0.0f, 0.88f, GlobalParam::delayFeedback},
    {"reverbMix", 0.0f, 1.0f, GlobalParam::reverbMix},
    {"reverbSize", 0.1f, 0.98f, GlobalParam::reverbSize},
    {"reverbDamping", 0.0f, 1.0f, GlobalParam::reverbDamp},
    {"reverbShimmer", 0.0f, 1.0f, GlobalParam::reverbShimmer},
    {"masterVolume", 0.0f, 1.25f, GlobalParam::masterVolume},
};
} // namespace

void DezeSamplerAudioProcessor::setHostParameter (const juce::String& paramId, float value, bool silent)
{
    if (silent)
        parameterBridge.setParameterValueIfChanged (paramId, value);
    else
        parameterBridge.setParameterValue (paramId, value);
}

void DezeSamplerAudioProcessor::applyLayerParams (int layerIndex, const juce::var& layerValue, bool silentArgument)
{
    const auto* object = asObject (layerValue);
    if (layerIndex < 0 || layerIndex >= numLayers || object == nullptr)
        return;

    const SettingsObject in{*object};
    const bool silent = isSilent (in, silentArgument);
    auto& layer = layers[(size_t) layerIndex];
    auto setParam = [&] (LayerParam p, float value)
    { setHostParameter (layerParameterId (layerIndex, p), value, silent); };
    auto currentParam = [&] (LayerParam p, float fallback) { return layerParameterValue (layerIndex, p, fallback); };

    if (in.has ("locked"))
        layer.locked = in.flag ("locked");
    if (in.has ("muted"))
        layer.muted = in.flag ("muted");
    if (in.has ("reverse"))
        layer.reverse = in.flag ("reverse");

    for (const auto& k : layerTuningKeys)
        if (in.has (k.key))
            setParam (k.param, juce::jlimit (k.low, k.high, in.number (k.key)));
    if (in.has ("octaveOffset"))
        setParam (LayerParam::octave, (float) juce::jlimit (-2, 2, in.integer ("octaveOffset")));
    if (in.has ("semitoneOffset"))
        setParam (LayerParam::tune, (float) juce::jlimit (-12, 12, in.integer ("semitoneOffset")));
    if (in.has ("manualFineCents"))
        setParam (LayerParam::fine, juce::jlimit (-100.0f, 100.0f, in.number ("manualFineCents")));

    // The sample range keeps its start and end at least 0.02 apart; each bound reads the
    // other back from the parameter tree, so a start and an end in one object both count.
    if (in.has ("sampleStart"))
    {
        const float start = juce::jlimit (0.0f, 0.95f, in.number ("sampleStart"));
        setParam (LayerParam::sampleStart, start);
        if (start + 0.02f > currentParam (LayerParam::sampleEnd, 1.0f))
            setParam (LayerParam::sampleEnd, juce::jlimit (0.05f, 1.0f, start + 0.02f));
    }
    if (in.has ("sampleEnd"))
    {
        const float value = in.number ("sampleEnd");
        const float low = std::max (currentParam (LayerParam::sampleStart, 0.0f) + 0.02f, 0.05f);
        setParam (LayerParam::sampleEnd, value < low ? low : std::min (value, 1.0f));
    }

    if (in.has ("pitchMode"))
        layer.pitchMode = juce::jlimit (0, 1, in.integer ("pitchMode"));
    if (in.has ("loopMode"))
        layer.loopMode = juce::jlimit (0, 2, in.integer ("loopMode"));

    // The loop region keeps its points at least 0.03 of the sample apart.
    if (in.has ("loopStartNorm"))
    {
        const float start = juce::jlimit (0.01f, 0.94f, in.number ("loopStartNorm"));
        layer.loopStartNorm = start;
        if (layer.loopEndNorm.load() < start + 0.03f)
            layer.loopEndNorm = juce::jlimit (0.05f, 0.995f, start + 0.03f);
    }
    if (in.has ("loopEndNorm"))
    {
        const float value = in.number ("loopEndNorm");
        const float low = std::max (layer.loopStartNorm.load() + 0.03f, 0.05f);
        layer.loopEndNorm = value < low ? low : std::min (value, 0.995f);
    }
    if (in.has ("loopXfadeNorm"))
        layer.loopXfadeNorm = juce::jlimit (0.02f, 0.45f, in.number ("loopXfadeNorm"));
    if (in.has ("filterMode"))
        layer.filterMode = juce::jlimit (0, filterModeCount - 1, in.integer ("filterMode"));

    for (const auto& k : layerFilterKeys)
        if (in.has (k.key))
            setParam (k.param, juce::jlimit (k.low, k.high, in.number (k.key)));

    // A root chosen by the user takes the detector's cent offset away with it.
    if (in.has ("rootMidiNote"))
    {
        layer.rootMidiNote = juce::jlimit (lowestRootNote, highestRootNote, in.integer ("rootMidiNote"));
        if (in.has ("manualRootOverride") && in.flag ("manualRootOverride"))
        {
            layer.manualRootOverride = true;
            layer.autoFineCents = 0.0f;
        }
    }
}

void DezeSamplerAudioProcessor::applySynthParams (const juce::var& settingsValue, bool silentArgument)
{
    const auto* object = asObject (settingsValue);
    if (object == nullptr)
        return;

    const SettingsObject in{*object};
    const bool silent = isSilent (in, silentArgument);

    for (const auto& k : synthGlobalKeys)
        if (in.has (k.key))
            setHostParameter (globalParameterId (k.param), juce::jlimit (k.low, k.high, in.number (k.key)), silent);

    // Envelope and filter values stand for both layers: layer A's parameter first.
    auto setBothLayers = [&] (LayerParam p, float value)
    {
        setHostParameter (layerParameterId (0, p), value, silent);
        setHostParameter (layerParameterId (1, p), value, silent);
    };
    const char* cutoffKey = in.has ("filterCutoffHz") ? "filterCutoffHz" : "filterCutoff";
    if (in.has (cutoffKey))
        setBothLayers (LayerParam::filterCutoff, juce::jlimit (20.0f, 20000.0f, in.number (cutoffKey)));
    for (const auto& k : layerFilterKeys)
        if (k.param != LayerParam::filterCutoff && in.has (k.key))
            setBothLayers (k.param, juce::jlimit (k.low, k.high, in.number (k.key)));

    auto& e = engineSettings;
    if (in.has ("splitMode"))
        e.splitMode.exchange (juce::jlimit (0, splitModeCount - 1, in.integer ("splitMode")));
    if (in.has ("splitMidiNote"))
        e.splitMidiNote.exchange (juce::jlimit (lowestSplitNote, highestSplitNote, in.integer ("splitMidiNote")));
    if (in.has ("splitVelocity"))
        e.splitVelocity.exchange (
            juce::jlimit (lowestSplitVelocity, highestSplitVelocity, in.number ("splitVelocity")));
    if (in.has ("filterMode"))
    {
        const int mode = juce::jlimit (0, filterModeCount - 1, in.integer ("filterMode"));
        for (auto& layer : layers)
            layer.filterMode.exchange (mode);
    }
    if (in.has ("voiceMode"))
        e.voiceMode.exchange (juce::jlimit (0, 2, in.integer ("voiceMode")));
    if (in.has ("parallelChordMode"))
        e.parallelChordMode.exchange (in.flag ("parallelChordMode"));
    if (in.has ("unisonVoices"))
    {
        const int voices = in.integer ("unisonVoices");
        e.unisonVoices.exchange (voices < 2 ? 1 : (voices < 4 ? 2 : 4));
    }
    if (in.has ("arpEnabled"))
    {
        // Only switching a running arpeggiator off clears it and releases its notes.
        const bool wasEnabled = e.arpEnabled.exchange (in.flag ("arpEnabled"));
        if (wasEnabled && !in.flag ("arpEnabled"))
            arpResetRequest.store (true);
    }
    if (in.has ("arpMode"))
        e.arpMode.exchange (juce::jlimit (0, 5, in.integer ("arpMode")));
    if (in.has ("arpOctaves"))
        e.arpOctaves.exchange (juce::jlimit (1, 4, in.integer ("arpOctaves")));
    if (in.has ("arpDivision"))
        e.arpDivision.exchange (juce::jlimit (0, 8, in.integer ("arpDivision")));
    if (in.has ("arpLatch"))
    {
        // Every release of the latch drops the keys that are no longer down.
        const bool latch = in.flag ("arpLatch");
        e.arpLatch.exchange (latch);
        if (!latch)
            arpUnlatchRequest.store (true);
    }
    if (in.has ("scaleMode"))
        e.scaleMode.exchange (juce::jlimit (0, 5, in.integer ("scaleMode")));
    if (in.has ("scaleRoot"))
        e.scaleRoot.exchange (juce::jlimit (0, 11, in.integer ("scaleRoot")));
    if (in.has ("lfoShape"))
        e.lfoShape.exchange (juce::jlimit (0, 3, in.integer ("lfoShape")));
    if (in.has ("lfoTarget"))
        e.lfoTarget.exchange (juce::jlimit (0, 3, in.integer ("lfoTarget")));
    if (in.has ("delayDivision"))
        e.delayDivision.exchange (juce::jlimit (0, 4, in.integer ("delayDivision")));
    if (in.has ("reverbMode"))
        e.reverbMode.exchange (juce::jlimit (0, 5, in.integer ("reverbMode")));
    // The page's tempo counts only while the host plays without reporting one.
    if (in.has ("bpm") && !hostIsPlaying.load())
        hostBpm.exchange (juce::jlimit (40.0, 260.0, static_cast<double> (in.get ("bpm"))));
    if (in.has ("pitchBendRange"))
        e.pitchBendRange.exchange (in.integer ("pitchBendRange") < 12 ? 2 : 12);
    if (in.has ("visualLatencyMs"))
        e.visualLatencyMs.exchange (juce::jlimit (0, 250, in.integer ("visualLatencyMs")));
    if (in.has ("luftsMode"))
    {
        const int mode = loudnessModeOf (in.get ("luftsMode"));
        e.luftsMode.exchange (mode);
        for (auto& layer : layers)
            layer.normGain.store (computeLoudnessGain (mode, layer.loudnessDb.load(), layer.peakLevel.load()));
    }
}
