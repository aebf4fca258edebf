/*
 * Writes the whole instrument as one preset object and applies such an object back. Writing
 * gathers the name and category, the global and layer A values in "synth", and one object per
 * layer from layerToJson; getStateInformation builds the saved state on top of it. Applying goes
 * through applySynthParams and then applyLayerParams, in that order, and changes settings only:
 * setStateInformation starts the job that reloads sounds afterwards. The name and category are
 * shared between threads under stateMutex, which is held just for the copies.
 */
#include "sampler/plugin/DezeSamplerAudioProcessor.h"

using namespace deze::sampler;

juce::String DezeSamplerAudioProcessor::getPresetName()
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    return presetName;
}

juce::String DezeSamplerAudioProcessor::getPresetCategory()
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    return presetCategory;
}

// An empty name or category falls back to the stored one, which is how getStateInformation calls
// it; the stored values themselves are not changed. The result is a fresh object that the caller
// may extend, as getStateInformation does with "editorUiState".
juce::var DezeSamplerAudioProcessor::buildPresetJson (const juce::String& name, const juce::String& category,
                                                      bool includePeaks)
{
    // Both texts are copied in one locked scope so they belong together. The lock is released
    // before layerToJson takes layerMutex, so this path never holds the two mutexes at once and
    // sets no lock order between them.
    juce::String storedName, storedCategory;
    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        storedName = presetName;
        storedCategory = presetCategory;
    }

    auto* preset = new juce::DynamicObject();
    juce::var result (preset);
    preset->setProperty ("format", "DezeSamplerPreset");
    preset->setProperty ("version", "2.2.1");
    preset->setProperty ("name", name.isEmpty() ? storedName : name);
    preset->setProperty ("category", category.isEmpty() ? storedCategory : category);
    preset->setProperty ("bpm", hostBpm.load());

    // Host parameters are written as their single-precision values; the envelope and
    // filter values are layer A's (layer B's travel in its layer object).
    auto* synth = new juce::DynamicObject();
    // Takes a reference to the object at once, so it is freed if a later step throws before it is
    // attached to the preset.
    juce::var synthValue (synth);
    const auto& e = engineSettings;
    auto global = [this] (GlobalParam p, float fallback) { return globalParameterValue (p, fallback); };
    auto layerA = [this] (LayerParam p, float fallback) { return layerParameterValue (0, p, fallback); };

    synth->setProperty ("abMix", global (GlobalParam::abMix, 0.5f));
    synth->setProperty ("splitMode", e.splitMode.load());
    synth->setProperty ("splitMidiNote", e.splitMidiNote.load());
    synth->setProperty ("splitVelocity", e.splitVelocity.load());
    // The fallbacks of the envelope and filter values repeat those in layerToJson. Change them in
    // both places, or "synth" and layer A's own object could disagree.
    synth->setProperty ("ampAttackMs", layerA (LayerParam::ampAttack, 0.5f));
    synth->setProperty ("ampDecayMs", layerA (LayerParam::ampDecay, 1200.0f));
    synth->setProperty ("ampSustain", layerA (LayerParam::ampSustain, 1.0f));
    synth->setProperty ("ampReleaseMs", layerA (LayerParam::ampRelease, 250.0f));
    synth->setProperty ("velToVol", layerA (LayerParam::velToVol, 0.72f));
    // Layer A's mode stands for both here, since applySynthParams writes this key to every layer;
    // each layer object carries its own "filterMode" to correct that.
    synth->setProperty ("filterMode", layers[0].filterMode.load());
    synth->setProperty ("filterCutoffHz", layerA (LayerParam::filterCutoff, 20000.0f));
    synth->setProperty ("filterResonance", layerA (LayerParam::filterResonance, 0.0f));
    synth->setProperty ("filterEnvAmt", layerA (LayerParam::filterEnvAmt, 0.0f));
    synth->setProperty ("filterKeyTrack", layerA (LayerParam::filterKeyTrack, 0.0f));
    synth->setProperty ("filterDrive", layerA (LayerParam::filterDrive, 0.0f));
    synth->setProperty ("velToFilter", layerA (LayerParam::velToFilter, 0.0f));
    synth->setProperty ("filterAttackMs", layerA (LayerParam::filterAttack, 3.0f));
    synth->setProperty ("filterDecayMs", layerA (LayerParam::filterDecay, 680.0f));
    synth->setProperty ("filterSustain", layerA (LayerParam::filterSustain, 0.25f));
    synth->setProperty ("filterReleaseMs", layerA (LayerParam::filterRelease, 350.0f));
    synth->setProperty ("voiceMode", e.voiceMode.load());
    synth->setProperty ("parallelChordMode", e.parallelChordMode.load());
    synth->setProperty ("glideTimeMs", global (GlobalParam::glideTime, 0.0f));
    // applySynthParams reads this back as 1, 2 or 4 voices, so a 3 would return as 2.
    synth->setProperty ("unisonVoices", e.unisonVoices.load());
    synth->setProperty ("unisonDetune", global (GlobalParam::unisonDetune, 0.0f));
    synth->setProperty ("unisonSpread", global (GlobalParam::unisonSpread, 0.75f));
    synth->setProperty ("arpEnabled", e.arpEnabled.load());
    synth->setProperty ("arpMode", e.arpMode.load());
    synth->setProperty ("arpOctaves", e.arpOctaves.load());
    synth->setProperty ("arpDivision", e.arpDivision.load());
    synth->setProperty ("arpSwing", global (GlobalParam::arpSwing, 0.1f));
    synth->setProperty ("arpGate", global (GlobalParam::arpGate, 0.65f));
    // Loading a preset with this false raises arpUnlatchRequest each time, whereas a false
    // "arpEnabled" requests a reset only if the arpeggiator was on.
    synth->setProperty ("arpLatch", e.arpLatch.load());
    synth->setProperty ("scaleMode", e.scaleMode.load());
    synth->setProperty ("scaleRoot", e.scaleRoot.load());
    synth->setProperty ("lfoShape", e.lfoShape.load());
    synth->setProperty ("lfoRateHz", global (GlobalParam::lfoRate, 2.2f));
    synth->setProperty ("lfoDepth", global (GlobalParam::lfoDepth, 0.0f));
    synth->setProperty ("lfoTarget", e.lfoTarget.load());
    synth->setProperty ("analogDrift", global (GlobalParam::analogDrift, 0.0f));
    synth->setProperty ("masterDrive", global (GlobalParam::masterDrive, 0.0f));
    synth->setProperty ("masterCrush", global (GlobalParam::masterCrush, 0.0f));
    synth->setProperty ("masterTone", global (GlobalParam::masterTone, 0.0f));
    synth->setProperty ("stereoWidth", global (GlobalParam::stereoWidth, 1.0f));
    synth->setProperty ("chorusMix", global (GlobalParam::chorusMix, 0.0f));
    synth->setProperty ("chorusRateHz", global (GlobalParam::chorusRate, 0.62f));
    synth->setProperty ("chorusDepth", global (GlobalParam::chorusDepth, 0.52f));
    synth->setProperty ("delayMix", global (GlobalParam::delayMix, 0.0f));
    synth->setProperty ("delayDivision", e.delayDivision.load());
    synth->setProperty ("delayFeedback", global (GlobalParam::delayFeedback, 0.0f));
    synth->setProperty ("reverbMix", global (GlobalParam::reverbMix, 0.0f));
    synth->setProperty ("reverbMode", e.reverbMode.load());
    synth->setProperty ("reverbSize", global (GlobalParam::reverbSize, 0.72f));
    synth->setProperty ("reverbDamping", global (GlobalParam::reverbDamp, 0.36f));
    synth->setProperty ("reverbShimmer", global (GlobalParam::reverbShimmer, 0.0f));
    synth->setProperty ("masterVolume", global (GlobalParam::masterVolume, 0.9f));
    preset->setProperty ("synth", synthValue);

    juce::Array<juce::var> layerObjects;
    // The position in the array is what ties an entry to its layer on load; the "layerIndex" key
    // inside the entry is not consulted there.
    for (int i = 0; i < numLayers; ++i)
        layerObjects.add (layerToJson (i, includePeaks));
    preset->setProperty ("layers", layerObjects);
    return result;
}

// A value that is an array or no object changes nothing, and a missing key leaves its setting as
// it is. Both apply calls pass silent as true, so host parameters go through
// setParameterValueIfChanged.
void DezeSamplerAudioProcessor::applyPatchObject (const juce::var& presetValue)
{
    const auto* preset = presetValue.isArray() ? nullptr : presetValue.getDynamicObject();
    if (preset == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        if (preset->hasProperty ("name"))
            presetName = preset->getProperty ("name").toString();
        if (preset->hasProperty ("category"))
            presetCategory = preset->getProperty ("category").toString();
    }

    // The synth settings write both layers' envelopes and filters; the layer objects then
    // put back each layer's own values.
    const auto& synth = preset->getProperty ("synth");
    // With a synth cutoff of 800 and a layer B cutoff of 5000, both layers first get 800 and then
    // B gets 5000. In the reverse order B would end at 800. A layer object without the key keeps
    // the synth value.
    if (synth.isObject() && !synth.isArray())
        applySynthParams (synth, true);

    // A missing or non-array "layers" skips the loop, and entries beyond numLayers are ignored. An
    // entry that is not an object is passed over by applyLayerParams without shifting the ones
    // after it.
    if (const auto* layerArray = preset->getProperty ("layers").getArray())
        for (int i = 0; i < std::min (layerArray->size(), numLayers); ++i)
            applyLayerParams (i, layerArray->getReference (i), true);
}
