#include "ambience/editor/ZevirLayerSettings.h"

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "ambience/plugin/SettingKeys.h"
#include "suite/editor/ParameterTableNatives.h"

#include <cmath>
#include <initializer_list>
#include <memory>

namespace deze::ambience
{
namespace
{
using namespace setting_keys;

// How the page shows one layer setting: its name, the unit after a value, the step of its
// control and, for a setting of whole numbers, the name of each value from its minimum up.
// The range itself comes from the setting's key in layerKeys.
struct PageSetting
{
    const char* key;
    const char* name;
    const char* unit;
    double step;
    std::initializer_list<const char*> choices;
};

// Layer mode 0 adds the layer to the main mix (its own output always carries it); mode 1
// leaves it on its own output only.
const PageSetting pageSettings[] = {
    {"outputBusMode", "Output", "", 1.0, {"Main mix", "Own output only"}},
    {"reverse", "Reverse", "", 1.0, {}},
    {"trimStart", "Start", "", 0.01, {}},
    {"trimEnd", "End", "", 0.01, {}},
    {"hpfHz", "Low cut", " Hz", 1.0, {}},
    {"lpfHz", "High cut", " Hz", 10.0, {}},
};

const PageSetting* findPageSetting (const juce::String& key)
{
    for (const auto& setting : pageSettings)
        if (key == setting.key)
            return &setting;
    return nullptr;
}

juce::var failure (const juce::String& error)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", false);
    o->setProperty ("error", error);
    return juce::var (o);
}

// What the layer holds under `key`: a flag as true/false, a whole number, or a number.
juce::var heldValue (const ZevirLayer& layer, const SettingKey<L>& key)
{
    switch (key.kind)
    {
        case Kind::flag:
            return (layer.*key.flag).load();
        case Kind::integer:
            return (int) (layer.*key.integer).load();
        case Kind::number:
            return (double) (layer.*key.number).load();
    }
    return {};
}

// The layer index as the page sends it: a whole number (or its text); anything else is -1.
int layerIndexOf (const juce::var& value)
{
    const double number = value.isString() ? value.toString().trim().getDoubleValue() : numberOf (value);
    if (value.isVoid() || value.isUndefined() || !(number >= 0.0 && number < DezeZevirAudioProcessor::numLayers) ||
        number != std::floor (number))
        return -1;
    return (int) number;
}
} // namespace

juce::Array<juce::var> zevirLayerSettingsTable()
{
    // A layer as constructed holds each setting's default (before its role's start values).
    const auto fresh = std::make_unique<ZevirLayer>();
    juce::Array<juce::var> list;
    for (const auto& setting : pageSettings)
    {
        const auto* key = findSetting (layerKeys, setting.key);
        jassert (key != nullptr);
        if (key == nullptr)
            continue;
        if (key->kind == Kind::flag)
        {
            list.add (describeFlagSetting (setting.key, setting.name));
        }
        else if (key->kind == Kind::integer)
        {
            juce::StringArray texts;
            std::vector<int> values;
            for (const auto* text : setting.choices)
            {
                values.push_back ((int) key->minimum + texts.size());
                texts.add (text);
            }
            // Every value the engine keeps has its name, and no name stands for a value it refuses.
            jassert (values.size() == (size_t) (key->maximum - key->minimum + 1));
            auto entry = describeSetting (setting.key, setting.name, texts, values);
            entry.getDynamicObject()->setProperty ("kind", "choice");
            list.add (entry);
        }
        else
        {
            auto entry = describeRangeSetting (setting.key, setting.name, key->minimum, key->maximum, setting.step,
                                               setting.unit);
            entry.getDynamicObject()->setProperty ("defaultValue", heldValue (*fresh, *key));
            // The trim is a fraction of the layer's sound, which the engine plays from that
            // many seconds in: the page reads it in seconds of the sound the layer holds.
            if (juce::String (setting.key).startsWith ("trim"))
                entry.getDynamicObject()->setProperty ("reads", "secondsOfSound");
            list.add (entry);
        }
    }
    return list;
}

juce::var setZevirLayerSetting (DezeZevirAudioProcessor& processor, const juce::var& layerIndex,
                                const juce::var& keyValue, const juce::var& value)
{
    const int index = layerIndexOf (layerIndex);
    if (index < 0)
        return failure ("invalid_layer");
    const auto keyText = keyValue.toString();
    const auto* key = findPageSetting (keyText) != nullptr ? findSetting (layerKeys, keyText) : nullptr;
    if (key == nullptr)
        return failure ("the layer has no setting \"" + keyText + "\"");
    const bool isNumber = value.isInt() || value.isInt64() || value.isDouble();
    if (!(value.isBool() || (isNumber && std::isfinite ((double) value))))
        return failure ("\"" + value.toString() + "\" is not a value for " + findPageSetting (keyText)->name);

    auto* values = new juce::DynamicObject();
    values->setProperty (juce::Identifier (keyText), value);
    processor.applyLayerParams (index, juce::var (values), false);

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("layerIndex", index);
    reply->setProperty ("key", keyText);
    reply->setProperty ("value", heldValue (processor.layers[(size_t) index], *key));
    return juce::var (reply);
}
} // namespace deze::ambience
