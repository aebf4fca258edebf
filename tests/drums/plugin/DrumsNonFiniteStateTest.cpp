// States whose values are not finite numbers ("nan", "inf", "-inf", 1e39): every number of
// the state, one key at a time (in every element that holds it), takes its default or stays
// in its range, so the output stays finite, and a clean state restored afterwards plays finite
// audio at once.

#include "tests/common/NonFiniteStates.h"
#include "tests/common/TempHome.h"
#include "tools/testhost/PluginHost.h"

#include <gtest/gtest.h>

#include <cstring>

TEST (DrumsNonFiniteState, BundleRendersFiniteOutputForEveryNumberOfTheState)
{
    deze::test::TempHome home;
    juce::String error;
    const auto plugin = deze::test::loadPreparedBundle (DEZE_DRUMS_VST3_MODULE, error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto clean = deze::host::getComponentState (*plugin);
    const auto json = deze::test::jsonOfState (clean);
    ASSERT_TRUE (json.isObject());
    const auto damaged = deze::test::damageEachJsonNumber (json);
    EXPECT_GE (damaged.size(), 4u * 20u);

    const auto toState = [] (const juce::String& text)
    { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    const auto failures = deze::test::findNonFiniteRenders (*plugin, damaged, toState, clean,
                                                            [&] (const juce::MemoryBlock& state)
                                                            { deze::host::setComponentState (*plugin, state); });
    EXPECT_TRUE (failures.empty()) << failures.size() << " states:\n" << deze::test::listed (failures);
}
