#pragma once

#include <juce_core/juce_core.h>

class DezeZevirAudioProcessor;

namespace deze::ambience
{
/** The layer settings that no host parameter carries and that the page shows in each
    layer's panel: the output ("outputBusMode"), "reverse", the trim ("trimStart",
    "trimEnd") and the resonator bank's band limits ("hpfHz", "lpfHz"). One entry each, for
    the parameter table's "settings" list: a list of named values as describeSetting makes
    it, a switch as describeFlagSetting, a number as describeRangeSetting with the
    "defaultValue" of a freshly constructed layer. Ranges and values
    are those the layer setters clamp to (setting_keys::layerKeys), so the page offers
    exactly what the engine keeps. Any thread; allocates. */
juce::Array<juce::var> zevirLayerSettingsTable();

/** Sets one setting of the table on layer 0..3 as the page's layer edits do (through
    applyLayerParams, so the same clamp applies) and answers what the layer holds then:
    {"ok": true, "layerIndex", "key", "value"} with the value as the engine keeps it (a
    number, or a flag as true/false), or {"ok": false, "error"} in words for a layer that is
    not 0..3 ("invalid_layer"), a key the table does not list, or a value that is not a
    finite number or a flag (nothing is changed then). Message thread. */
juce::var setZevirLayerSetting (DezeZevirAudioProcessor& processor, const juce::var& layerIndex, const juce::var& key,
                                const juce::var& value);
} // namespace deze::ambience
