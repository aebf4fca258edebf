// States whose values are not finite numbers ("nan", "inf", "-inf", 1e39), in the parameter
// tree and in the page's JSON: each takes its default, so the output stays finite, and a
// clean state restored afterwards plays finite audio at once. The host renders offline, so
// each render waits for the lane its restore brings back.

#include "loops/plugin/LoopsStateBlob.h"
#include "tests/common/NonFiniteStates.h"
#include "tests/common/TempHome.h"
#include "tools/testhost/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// One second of a 220 Hz tone, stereo, 16-bit, at 48 kHz.
bool writeTone (const juce::File& file)
{
    juce::AudioBuffer<float> buffer (2, 48000);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            buffer.setSample (channel, i,
                              0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0));
    return deze::host::writeWav (file, buffer, 48000.0);
}
} // namespace

TEST (LoopsNonFiniteState, BundleRendersFiniteOutputForEveryParameter)
{
    deze::test::TempHome home;
    juce::String error;
    const auto plugin = deze::test::loadPreparedBundle (DEZE_LOOPS_VST3_MODULE, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->setNonRealtime (true);
    deze::host::preparePlugin (*plugin, 48000.0, 512);

    // A lane playing a tone, so that the lane strips and the master chain run.
    const auto tone = home.home().getChildFile ("tone.wav");
    ASSERT_TRUE (writeTone (tone));
    {
        const auto fresh = deze::host::getComponentState (*plugin);
        const auto freshBlob = deze::loops::readStateBlob (fresh.getData(), (int) fresh.getSize());
        const auto page =
            juce::String (
                R"({"syncEnabled": true, "arrangerTracks": [{"id": "1", "title": "Tone", "bpm": 120, "volume": 0.85, "localWavPath": )") +
            juce::JSON::toString (tone.getFullPathName()) + "}]}";
        deze::host::setComponentState (*plugin, deze::loops::writeStateBlob (page, freshBlob.parameterXml));
    }

    // The lane is heard: the strips and the master chain run on real audio.
    const auto heard = deze::host::renderBlocks (*plugin, 48000.0, 512, 8, {});
    ASSERT_GT (heard.getMagnitude (0, heard.getNumSamples()), 0.01f);

    const auto clean = deze::host::getComponentState (*plugin);
    const auto blob = deze::loops::readStateBlob (clean.getData(), (int) clean.getSize());
    ASSERT_TRUE (blob.valid);
    ASSERT_EQ (blob.version, 3);

    // The tree's values, then the page's numbers (master values and every lane's).
    auto damaged = deze::test::damageEachXmlParameter (blob.parameterXml);
    const auto xmlCount = damaged.size();
    EXPECT_GE (xmlCount, 4u * 10u);
    const auto xmlToState = [&blob] (const juce::String& text)
    { return deze::loops::writeStateBlob (blob.instanceStateJson, text); };
    auto failures = deze::test::findNonFiniteRenders (*plugin, damaged, xmlToState, clean,
                                                      [&] (const juce::MemoryBlock& state)
                                                      { deze::host::setComponentState (*plugin, state); });

    const auto json = juce::JSON::parse (blob.instanceStateJson);
    const auto jsonDamaged = deze::test::damageEachJsonNumber (json);
    const auto jsonToState = [&blob] (const juce::String& text)
    { return deze::loops::writeStateBlob (text, blob.parameterXml); };
    const auto jsonFailures = deze::test::findNonFiniteRenders (*plugin, jsonDamaged, jsonToState, clean,
                                                                [&] (const juce::MemoryBlock& state)
                                                                { deze::host::setComponentState (*plugin, state); });
    failures.insert (failures.end(), jsonFailures.begin(), jsonFailures.end());
    EXPECT_TRUE (failures.empty()) << failures.size() << " states:\n" << deze::test::listed (failures);
}
