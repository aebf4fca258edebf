/*
 * Turns engine setting definitions into the `juce::var` objects and arrays that the page reads.
 */
#include "suite/plugin/EngineSettings.h"

namespace deze
{
juce::var describeEngineSetting (const EngineSetting& setting)
{
    // Reference counted: the `var` returned at the end takes hold of this object, so nothing here
    // deletes it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", setting.id);
    o->setProperty ("label", setting.label);
    o->setProperty ("min", setting.minimum);
    o->setProperty ("max", setting.maximum);
    o->setProperty ("step", setting.step);
    o->setProperty ("default", setting.defaultValue);
    o->setProperty ("unit", setting.unit);
    if (setting.hasChoices())
    {
        // Each text's position is the value it names, so the order must stay that of `choices`.
        juce::Array<juce::var> texts;
        for (int i = 0; i < setting.choiceCount; ++i)
            texts.add (juce::String (juce::CharPointer_UTF8 (setting.choices[i])));
        o->setProperty ("choices", texts);
    }
    return juce::var (o);
}

juce::var describeEngineSettings (const EngineSetting* settings, std::size_t count)
{
    juce::Array<juce::var> list;
    for (std::size_t i = 0; i < count; ++i)
        list.add (describeEngineSetting (settings[i]));
    return list;
}
} // namespace deze
