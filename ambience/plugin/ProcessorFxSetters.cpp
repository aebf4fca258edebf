/*
 * Applies effect settings given as loosely typed values to a layer, from one key up to a whole
 * bundle, and resets them to defaults. A bundle is split into unit objects and these into single
 * keys, so unit settings all pass through setLayerFxParam, which stores them and mirrors them to
 * host parameters. This code takes the engine lock only to replace the chain order, which the
 * audio thread must see as a whole.
 */
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "ambience/plugin/SettingKeys.h"
#include "ambience/plugin/ZevirParameters.h"

#include <array>

using namespace deze::ambience;
using namespace deze::ambience::setting_keys;

namespace
{
// The keys of the units' sub-objects, in unit order (resonator .. void).
constexpr const char* unitNames[numFxSlots] = {"resonator", "fracture", "corrode", "vortex", "gravity", "void"};
} // namespace

//==============================================================================
bool DezeZevirAudioProcessor::setLayerFxParam (int layerIndex, int unit, const juce::String& key,
                                               const juce::var& value, bool onlyIfChanged)
{
    if (!isLayerIndex (layerIndex) || unit < 0 || unit >= numFxSlots || key.isEmpty())
        return false;

    auto& layer = layers[(size_t) layerIndex];
    // Generic because each unit has its own record type and settings table. The result tells
    // whether the key is known, not whether a value was stored. The host parameter receives the
    // value storeSetting returned, not the raw input.
    auto apply = [&] (auto& record, const auto* setting)
    {
        if (setting == nullptr)
            return false;
        const auto stored = storeSetting (record, *setting, value);
        if (stored.has_value() && setting->suffix != nullptr)
            mirrorToHostParameter (layerIndex, setting->suffix, *stored, onlyIfChanged);
        return true;
    };

    switch (unit)
    {
        case fxResonator:
            // The resonator's settings are fields of the layer itself, so the layer serves as the
            // record.
            return apply (layer, findResonatorSetting (key));
        case fxFracture:
            return apply (layer.fractureParams, findSetting (fractureKeys, key));
        case fxCorrode:
            return apply (layer.corrodeParams, findSetting (corrodeKeys, key));
        case fxVortex:
            return apply (layer.vortexParams, findSetting (vortexKeys, key));
        case fxGravity:
            return apply (layer.gravityParams, findSetting (gravityKeys, key));
        case fxVoid:
            return apply (layer.voidParams, findSetting (voidKeys, key));
        default:
            return false;
    }
}

bool DezeZevirAudioProcessor::setLayerFxOrder (int layerIndex, const juce::var& order)
{
    const auto* elements = order.getArray();
    if (!isLayerIndex (layerIndex) || elements == nullptr || elements->size() != numFxSlots)
        return false;

    std::array<std::int32_t, numFxSlots> newOrder{};
    std::array<bool, numFxSlots> seen{};
    for (size_t i = 0; i < (size_t) numFxSlots; ++i)
    {
        // The array has one element per unit, so refusing values out of range and repeats leaves
        // only full permutations: an order that names unit 4 twice is rejected.
        const double unit = truncatedOf (elements->getReference ((int) i));
        if (unit < 0.0 || unit >= numFxSlots || seen[(size_t) unit])
            return false;
        seen[(size_t) unit] = true;
        newOrder[i] = (std::int32_t) unit;
    }

    // Taken only after all checks, for one short copy, because an audio block that finds the lock
    // held stays silent.
    const juce::SpinLock::ScopedLockType lock (engineLock);
    layers[(size_t) layerIndex].fxOrder = newOrder;
    return true;
}

bool DezeZevirAudioProcessor::applyLayerFxObject (int layerIndex, int unit, const juce::var& object, bool onlyIfChanged)
{
    auto* properties = object.getDynamicObject();
    if (properties == nullptr)
        return false;
    // Results are ignored, so an unknown key does not stop the ones after it.
    for (const auto& property : properties->getProperties())
        setLayerFxParam (layerIndex, unit, property.name.toString(), property.value, onlyIfChanged);
    return true;
}

bool DezeZevirAudioProcessor::setLayerFxBulk (int layerIndex, const juce::var& object, bool onlyIfChanged)
{
    const auto* properties = object.getDynamicObject();
    if (!isLayerIndex (layerIndex) || properties == nullptr)
        return false;

    if (const auto* order = findKey (*properties, "fxOrder"); order != nullptr && order->isArray())
        setLayerFxOrder (layerIndex, *order); // a refused order leaves the chain as it is

    if (const auto* slot = findKey (*properties, "selectedFxSlot"))
        layers[(size_t) layerIndex].selectedFxSlot = integerIn (*slot, 0, numFxSlots - 1);

    // Units absent from the object keep their settings, so a partial bundle changes only what it
    // names.
    for (int unit = 0; unit < numFxSlots; ++unit)
        if (const auto* unitObject = findKey (*properties, unitNames[unit]))
            applyLayerFxObject (layerIndex, unit, *unitObject, onlyIfChanged);

    return true;
}

// Resets every unit except the resonator, whose settings stay as they are, and restores the
// default chain order.
void DezeZevirAudioProcessor::setLayerFxValues (int layerIndex)
{
    if (!isLayerIndex (layerIndex))
        return;

    auto& layer = layers[(size_t) layerIndex];
    const FractureParams fracture;
    const CorrodeParams corrode;
    const VortexParams vortex;
    const GravityParams gravity;
    const VoidParams voidDefaults;

    layer.selectedFxSlot = 0;
    layer.fractureParams = fracture;
    layer.corrodeParams = corrode;
    layer.vortexParams = vortex;
    layer.gravityParams = gravity;
    layer.voidParams = voidDefaults;

    auto mirrorDefaults = [&] (const auto& defaults, const auto& table)
    {
        // Flags and integers need no step here, as the record assignments above have already reset
        // them. Host parameters must follow the numbers, because the audio thread reads the float
        // values from there and would otherwise keep the old sound.
        for (const auto& setting : table)
            if (setting.kind == Kind::number && setting.suffix != nullptr)
                mirrorToHostParameter (layerIndex, setting.suffix, (defaults.*setting.number).load(), true);
    };
    mirrorDefaults (fracture, fractureKeys);
    mirrorDefaults (corrode, corrodeKeys);
    mirrorDefaults (vortex, vortexKeys);
    mirrorDefaults (gravity, gravityKeys);
    mirrorDefaults (voidDefaults, voidKeys);

    // Taken after the mirroring, so no host notification runs while the lock is held.
    const juce::SpinLock::ScopedLockType lock (engineLock);
    layer.fxOrder = defaultFxOrder;
}
