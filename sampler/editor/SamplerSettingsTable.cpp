#include "sampler/editor/SamplerSettingsTable.h"

#include "sampler/engine/SamplerSettingChoices.h"
#include "suite/editor/ParameterTableNatives.h"

namespace deze::sampler
{
juce::var samplerSettingsTable()
{
    juce::Array<juce::var> list;
    for (const auto& setting : samplerSettingChoices())
    {
        juce::StringArray texts;
        for (const auto& text : setting.texts)
            texts.add (juce::String (text));
        list.add (describeSetting (juce::String (setting.key), juce::String (setting.name), texts, setting.values));
    }
    return list;
}
} // namespace deze::sampler
