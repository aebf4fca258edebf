#include "sampler/editor/SamplerSettingsTable.h"

#include "sampler/engine/SamplerFrameRecords.h"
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
    // The velocity split's threshold, with the engine's own start value.
    auto velocity =
        describeRangeSetting ("splitVelocity", "Split Velocity", lowestSplitVelocity, highestSplitVelocity, 0.01, "");
    velocity.getDynamicObject()->setProperty ("defaultValue", (double) SamplerEngineSettings{}.splitVelocity.load());
    list.add (velocity);
    return list;
}
} // namespace deze::sampler
