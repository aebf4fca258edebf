#pragma once

#include <juce_core/juce_core.h>

namespace deze::sampler
{
/** The sampler's listed engine settings for the page's parameter table: an array of
    {"key", "name", "choices": [texts], "values": [stored values]} made from
    samplerSettingChoices(), so the page's lists say what the engine does, then the velocity
    split's threshold "splitVelocity" as describeRangeSetting makes it (its range the one
    the setter clamps to, with the engine's "defaultValue"). */
juce::var samplerSettingsTable();
} // namespace deze::sampler
