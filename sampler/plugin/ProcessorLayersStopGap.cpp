/*
 * Turns one layer into the JSON object that presets and saved states carry, and works out the gain
 * that brings a layer to a target loudness. layerToJson reads the layer's own fields under
 * layerMutex and its host parameters through layerParameterValue. Its keys are a contract with
 * applyLayerParams and the restore job, which look values up by the same names, so a key renamed
 * here alone is silently skipped on load. computeLoudnessGain uses only its arguments;
 * applySynthParams calls it for each layer when a loudness mode arrives.
 */
#include "sampler/plugin/DezeSamplerAudioProcessor.h"

#include <cmath>

// The layer object and the loudness gain as the preset and settings code need them, until
// the layer operations (loading, analysis, overview) arrive beside them and replace this file.

using namespace deze::sampler;

namespace
{
juce::var floatArray (const std::vector<float>& values)
{
    juce::Array<juce::var> out;
    out.ensureStorageAllocated ((int) values.size());
    for (float v : values)
        out.add (v);
    return out;
}

juce::String noteName (int note)
{
    static const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Adding 12 after the first remainder keeps the index within 0 to 11 for a negative note too.
    // With the octave offset, note 60 gives "C3" (60 / 12 - 2 = 3) and note 69 gives "A3".
    return juce::String (names[((note % 12) + 12) % 12]) + juce::String (note / 12 - 2);
}
} // namespace

juce::var DezeSamplerAudioProcessor::layerToJson (int layerIndex, bool includePeaks)
{
    auto* object = new juce::DynamicObject();
    // The var holds a reference to the counted object, so the raw pointer stays valid as long as
    // result lives. An index out of range returns this object without keys, not a void value.
    juce::var result (object);
    if (layerIndex < 0 || layerIndex >= numLayers)
        return result;

    auto& layer = layers[(size_t) layerIndex];
    auto param = [this, layerIndex] (LayerParam p, float fallback)
    { return layerParameterValue (layerIndex, p, fallback); };

    // Held until the return, because the texts and the overview's peak vectors are not atomic and
    // must not change while they are copied.
    const std::lock_guard<std::mutex> lock (layerMutex);
    object->setProperty ("layerIndex", layerIndex);
    // On restore, namesASound reloads a layer only if this is true and soundId is at least 1 or
    // localWavPath is not blank.
    object->setProperty ("isLoaded", layer.isLoaded.load());
    object->setProperty ("soundId", layer.soundId);
    object->setProperty ("title", layer.title);
    object->setProperty ("packTitle", layer.packTitle);
    object->setProperty ("labelName", layer.labelName);
    object->setProperty ("audioUrl", layer.audioUrl);
    object->setProperty ("localWavPath", layer.localWavPath);
    object->setProperty ("dbKey", layer.dbKey);
    object->setProperty ("tagsStr", layer.tagsStr);
    object->setProperty ("isExternalWav", layer.isExternalWav.load());
    object->setProperty ("locked", layer.locked.load());
    object->setProperty ("muted", layer.muted.load());
    object->setProperty ("reverse", layer.reverse.load());
    object->setProperty ("isChordStab", layer.isChordStab.load());
    object->setProperty ("manualRootOverride", layer.manualRootOverride.load());
    object->setProperty ("rootMidiNote", layer.rootMidiNote.load());
    object->setProperty ("rootNoteName", noteName (layer.rootMidiNote.load()));
    object->setProperty ("autoFineCents", std::round (layer.autoFineCents.load()));
    object->setProperty ("manualFineCents", param (LayerParam::fine, 0.0f));
    object->setProperty ("detectedFreqHz", layer.detectedFreqHz.load());
    object->setProperty ("pitchConfidence", layer.pitchConfidence.load());
    object->setProperty ("pitchSource", layer.pitchSource);
    object->setProperty ("octaveOffset", (int) param (LayerParam::octave, 0.0f));
    object->setProperty ("semitoneOffset", (int) param (LayerParam::tune, 0.0f));
    object->setProperty ("gain", param (LayerParam::gain, 0.85f));
    object->setProperty ("pan", param (LayerParam::pan, 0.0f));
    object->setProperty ("sampleStart", param (LayerParam::sampleStart, 0.0f));
    object->setProperty ("sampleEnd", param (LayerParam::sampleEnd, 1.0f));
    object->setProperty ("pitchMode", layer.pitchMode.load());
    object->setProperty ("loopMode", layer.loopMode.load());
    object->setProperty ("loopStartNorm", layer.loopStartNorm.load());
    object->setProperty ("loopEndNorm", layer.loopEndNorm.load());
    object->setProperty ("loopXfadeNorm", layer.loopXfadeNorm.load());
    object->setProperty ("duration", layer.duration);
    object->setProperty ("filterMode", layer.filterMode.load());
    object->setProperty ("filterCutoffHz", param (LayerParam::filterCutoff, 20000.0f));
    object->setProperty ("filterResonance", param (LayerParam::filterResonance, 0.0f));
    object->setProperty ("filterEnvAmt", param (LayerParam::filterEnvAmt, 0.0f));
    object->setProperty ("filterDrive", param (LayerParam::filterDrive, 0.0f));
    object->setProperty ("filterKeyTrack", param (LayerParam::filterKeyTrack, 0.0f));
    object->setProperty ("velToFilter", param (LayerParam::velToFilter, 0.0f));
    object->setProperty ("ampAttackMs", param (LayerParam::ampAttack, 0.5f));
    object->setProperty ("ampDecayMs", param (LayerParam::ampDecay, 1200.0f));
    object->setProperty ("ampSustain", param (LayerParam::ampSustain, 1.0f));
    object->setProperty ("ampReleaseMs", param (LayerParam::ampRelease, 250.0f));
    object->setProperty ("velToVol", param (LayerParam::velToVol, 0.72f));
    object->setProperty ("filterAttackMs", param (LayerParam::filterAttack, 3.0f));
    object->setProperty ("filterDecayMs", param (LayerParam::filterDecay, 680.0f));
    object->setProperty ("filterSustain", param (LayerParam::filterSustain, 0.25f));
    object->setProperty ("filterReleaseMs", param (LayerParam::filterRelease, 350.0f));
    if (includePeaks)
    {
        object->setProperty ("peaksMin", floatArray (layer.overview.peaksMin));
        object->setProperty ("peaksMax", floatArray (layer.overview.peaksMax));
        object->setProperty ("peaksRms", floatArray (layer.overview.peaksRms));
    }
    // Written even without includePeaks, which leaves out only the three detailed lists above.
    object->setProperty ("peaks", floatArray (layer.overview.peaks));
    return result;
}

float DezeSamplerAudioProcessor::computeLoudnessGain (int luftsMode, float loudnessDb, float peakLevel)
{
    // Written as a negated comparison so that a NaN loudness also ends here with unity gain, as
    // does anything at or below -65 dB.
    if (luftsMode == 0 || !(loudnessDb > -65.0f))
        return 1.0f;
    const float target = luftsMode == 2 ? -18.0f : -14.0f;
    const float db = juce::jlimit (-14.0f, 10.0f, target - loudnessDb);
    // The peak limit is never below 1, so it restrains boosts but not cuts. In mode 1, -20 dB with
    // peak 0.7 asks for +6 dB (1.995) but gets 0.98 / 0.7 = 1.4, while -8 dB asks for -6 dB and
    // gets 0.501. The 0.05 floor avoids dividing by zero.
    const float limit = std::max (1.0f, 0.98f / std::max (peakLevel, 0.05f));
    return std::min (limit, std::pow (10.0f, db / 20.0f));
}
