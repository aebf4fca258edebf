#include "ambience/engine/ResonatorTuning.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "ambience/plugin/SettingKeys.h"
#include "ambience/plugin/ZevirParameters.h"

#include <algorithm>
#include <array>
#include <optional>

using namespace deze::ambience;
using namespace deze::ambience::setting_keys;

namespace
{
// Which keys of a layer object reach the effect units.
constexpr const char* effectKeys[] = {"fxOrder", "selectedFxSlot", "fracture", "corrode", "vortex", "gravity", "void"};

/** One filter band's keys as read from the page, before the lock is taken. */
struct BandUpdate
{
    std::optional<float> freqHz, gainDb, q;
    std::optional<bool> enabled;
};

/** Up to 24 levels read from an array, each clamped 0..1. */
struct LevelUpdate
{
    std::array<float, numResonators> levels{};
    size_t count = 0;
};

LevelUpdate readLevels (const juce::Array<juce::var>& values)
{
    LevelUpdate update;
    update.count = (size_t) juce::jmin (values.size(), numResonators);
    for (size_t i = 0; i < update.count; ++i)
        update.levels[i] = numberIn (values.getReference ((int) i), 0.0, 1.0);
    return update;
}
} // namespace

//==============================================================================
void DezeZevirAudioProcessor::setHostParameter (const juce::String& paramId, float value, bool onlyIfChanged)
{
    if (onlyIfChanged)
        parameterBridge.setParameterValueIfChanged (paramId, value);
    else
        parameterBridge.setParameterValue (paramId, value);
}

void DezeZevirAudioProcessor::mirrorToHostParameter (int layerIndex, const char* suffix, float value,
                                                     bool onlyIfChanged)
{
    setHostParameter (layerParameterId (layerIndex, suffix), value, onlyIfChanged);
}

bool DezeZevirAudioProcessor::mirrorToHostParameter (int layerIndex, AtomicSetting<float>& field, const char* suffix,
                                                     float value, bool onlyIfChanged)
{
    field = value;
    mirrorToHostParameter (layerIndex, suffix, value, onlyIfChanged);
    return true;
}

//==============================================================================
void DezeZevirAudioProcessor::applyLayerParams (int layerIndex, const juce::var& params, bool onlyIfChanged)
{
    const auto* object = params.getDynamicObject();
    if (!isLayerIndex (layerIndex) || object == nullptr)
        return;

    auto& layer = layers[(size_t) layerIndex];

    // The gain and the cutoff live in the host parameters alone; the bridge clamps them.
    if (const auto* gain = findKey (*object, "gain"))
        setHostParameter (layerParameterId (layerIndex, "Gain"), (float) (double) *gain, onlyIfChanged);
    if (const auto* cutoff = findKey (*object, "cutoffNorm"))
        setHostParameter (layerParameterId (layerIndex, "Cutoff"), (float) (double) *cutoff, onlyIfChanged);

    for (const auto& key : layerKeys)
    {
        if (const auto* value = findKey (*object, key.key))
        {
            const auto stored = storeSetting (layer, key, *value);
            if (stored.has_value() && key.suffix != nullptr)
                mirrorToHostParameter (layerIndex, key.suffix, *stored, onlyIfChanged);
        }
    }

    // An empty role is no role: the layer keeps the one it has.
    if (const auto* roleValue = findKey (*object, "role"))
    {
        auto role = roleValue->toString();
        if (role.isNotEmpty())
        {
            const juce::SpinLock::ScopedLockType lock (engineLock);
            layer.role.swapWith (role);
        }
    }

    applyLayerBandsAndLevels (layerIndex, *object, onlyIfChanged);

    if (const auto* fx = findKey (*object, "fx"); fx != nullptr && fx->isObject())
        setLayerFxBulk (layerIndex, *fx, onlyIfChanged);

    // The effect keys may also sit on the layer object itself; a "resonator" sub-object
    // alone does not make it an effect object.
    for (const auto* key : effectKeys)
    {
        if (hasKey (*object, key))
        {
            setLayerFxBulk (layerIndex, params, onlyIfChanged);
            break;
        }
    }
}

void DezeZevirAudioProcessor::applyLayerBandsAndLevels (int layerIndex, const juce::DynamicObject& params,
                                                        bool onlyIfChanged)
{
    auto& layer = layers[(size_t) layerIndex];

    // Filter bands: the first four elements; a non-object element is skipped but counts.
    const auto* bandsValue = findKey (params, "filterBands");
    const bool bandsGiven = bandsValue != nullptr && bandsValue->isArray();
    if (bandsGiven)
    {
        std::array<BandUpdate, numFilterBands> updates{};
        const auto* elements = bandsValue->getArray();
        const int count = juce::jmin (elements->size(), numFilterBands);
        for (int i = 0; i < count; ++i)
        {
            const auto* band = elements->getReference (i).getDynamicObject();
            if (band == nullptr)
                continue;
            auto& update = updates[(size_t) i];
            if (const auto* v = findKey (*band, "freqHz"))
                update.freqHz = numberIn (*v, 40.0, 16000.0);
            if (const auto* v = findKey (*band, "gainDb"))
                update.gainDb = numberIn (*v, -24.0, 18.0);
            if (const auto* v = findKey (*band, "q"))
                update.q = numberIn (*v, 0.5, 28.0);
            if (const auto* v = findKey (*band, "enabled"))
                update.enabled = (bool) *v;
        }

        const juce::SpinLock::ScopedLockType lock (engineLock);
        for (size_t i = 0; i < (size_t) numFilterBands; ++i)
        {
            auto& band = layer.filterBands[i];
            const auto& update = updates[i];
            band.freqHz = update.freqHz.value_or (band.freqHz);
            band.gainDb = update.gainDb.value_or (band.gainDb);
            band.q = update.q.value_or (band.q);
            band.enabled = update.enabled.value_or (band.enabled);
        }
    }

    // Resonator levels: given levels win over the filter curve, which wins over a curve preset.
    if (const auto* levelsValue = findKey (params, "resonatorLevels"); levelsValue != nullptr && levelsValue->isArray())
    {
        const auto update = readLevels (*levelsValue->getArray());
        const juce::SpinLock::ScopedLockType lock (engineLock);
        std::copy_n (update.levels.begin(), update.count, layer.resonatorLevels.begin());
    }
    else if (bandsGiven || (hasKey (params, "chordPreset") && !hasKey (params, "scaleMode")))
    {
        const bool proposeQ = !hasKey (params, "resonatorQ");
        const bool proposeScale = !hasKey (params, "scaleMode");
        const bool driftSetsDepth = !hasKey (params, "waveDepth") && hasKey (params, "spectralDrift");

        // The derivation and the Q, scale and depth it implies are one step for the layer's
        // fields, so they are stored under one hold of the lock. Their host parameters are set
        // after it is left: a host's parameter notification is code of unknown length that
        // must not keep the audio thread out of the lock (or re-enter it on this thread); the
        // blocks in between read the new Q and depth from the fields' parameters one block late.
        float derivedQ = 0.0f, derivedDepth = 0.0f;
        {
            const juce::SpinLock::ScopedLockType lock (engineLock);
            float proposedQ = layer.resonatorQ;
            int proposedScaleMode = layer.scaleMode;
            chordPresetLevels (layer.hpfHz, layer.lpfHz, layer.chordPreset, layer.filterBands.data(),
                               layer.resonatorLevels.data(), proposedQ, proposedScaleMode);
            derivedQ = juce::jlimit (1.2f, 12.0f, proposedQ);
            derivedDepth = juce::jlimit (0.0f, 1.0f, layer.spectralDrift.load());
            if (proposeQ)
                layer.resonatorQ = derivedQ;
            if (proposeScale)
                layer.scaleMode = proposedScaleMode;
            if (driftSetsDepth)
                layer.waveDepth = derivedDepth;
        }
        if (proposeQ)
            mirrorToHostParameter (layerIndex, "ResoQ", derivedQ, onlyIfChanged);
        if (driftSetsDepth)
            mirrorToHostParameter (layerIndex, "ResoWave", derivedDepth, onlyIfChanged);
    }
    else if (hasKey (params, "curvePreset"))
    {
        const int preset = layer.curvePreset;
        if (preset > 0)
        {
            const juce::SpinLock::ScopedLockType lock (engineLock);
            curvePresetLevels (preset, layer.resonatorLevels.data());
        }
    }

    if (const auto* ghostValue = findKey (params, "flipGhostLevels"); ghostValue != nullptr && ghostValue->isArray())
    {
        const auto update = readLevels (*ghostValue->getArray());
        const juce::SpinLock::ScopedLockType lock (engineLock);
        std::copy_n (update.levels.begin(), update.count, layer.flipGhostLevels.begin());
    }
}
