#pragma once

#include "platform/bridge/BridgeOptions.h"
#include "suite/plugin/ParameterBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace deze
{
/** The page's group of a parameter, read from its name: "Layer A", "Lane 2" or "Pad 3" for a
    name that begins so, otherwise "Global". */
juce::String parameterGroupOf (const juce::String& name);

/** One host parameter as the page reads it: "id", "name", "group", "label" (the name without
    its group), "unit" (the parameter's label), "min", "max", "interval", "skew",
    "symmetricSkew", "defaultValue", "value" (plain), "text" (the parameter's own text for the
    value, with its unit), "steps" (the host's step count, 0 for a continuous one), "discrete",
    "boolean" and, for a parameter with named values, "choices" (the text of each value). */
juce::var describeParameter (const juce::RangedAudioParameter& parameter);

/** The parameter's own text for a plain value, its unit appended when the text does not
    already end with it. */
juce::String parameterTextFor (const juce::RangedAudioParameter& parameter, float plainValue);

/** One engine setting with named values and no host parameter, as the table's "settings"
    list holds it: {"key", "name", "choices" (the text of each value), "values" (the engine's
    value of each, in the same order)}. */
juce::var describeSetting (const juce::String& key, const juce::String& name, const juce::StringArray& choices,
                           const std::vector<int>& values);

/** One engine setting with a numeric range and no host parameter, as the table's "settings"
    list holds it: {"key", "name", "kind": "range", "min", "max", "step", "unit"} (the unit
    as the page appends it to a value, "" for none). */
juce::var describeRangeSetting (const juce::String& key, const juce::String& name, double minimum, double maximum,
                                double step, const juce::String& unit);

/** One engine switch with no host parameter, as the table's "settings" list holds it:
    {"key", "name", "kind": "flag"}. */
juce::var describeFlagSetting (const juce::String& key, const juce::String& name);

/** The suite reverb's space ("reverbMode", "Reverb Mode"): its spaces' names in the reverb's
    own order, valued 0, 1, ... */
juce::var reverbModeSetting();

/** {"parameters": [one description each, in host order], "settings": settings}. */
juce::var parameterTable (const juce::AudioProcessor& processor, const juce::var& settings);

/** The answer of "getParameterText" for one request: an object {id, value} or a pair
    [id, value]. A number is snapped to the parameter's range and steps; a text is read by the
    parameter's own text-to-value; no value (void) stands for the parameter's current one.
    Answers {"ok": true, "id", "value", "text"}, or {"ok": false, "error"} for an id the
    processor has not or a value that is neither. */
juce::var parameterTextReply (const juce::AudioProcessor& processor, const juce::String& id, const juce::var& value);

/** The options with the parameter table's natives, for any product's processor:
    - "getParameterTable" answers parameterTable (processor, settings), read at call time;
    - "getParameterText" (id, value) answers parameterTextReply; (id) the current value's;
      ([requests]) an array of them;
    - "setParamValue" (id, plain value) sets the parameter through the bridge (inside the
      page's gesture when one is open), false for fewer than two arguments or a refused value.
    Message thread; the processor and the bridge must outlive the options' natives (they are
    the editor's processor's members). */
platform::BridgeOptions withParameterTableNatives (const platform::BridgeOptions& options,
                                                   juce::AudioProcessor& processor, ParameterBridge& bridge,
                                                   juce::var settings = {});
} // namespace deze
