/*
 * Loads the built VST3 bundle as a host would and checks what the host sees: resource files,
 * identity, buses, parameter order and the tail length. It goes from the files on disk to the
 * loaded plugin and only then prepares and renders it. The ASSERT lines stop the test where later
 * lines would use a null plugin or index past a list.
 */
#include "tools/testhost/PluginHost.h"

#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

// The built "Deze Drums" bundle, loaded through JUCE's VST3 hosting as a host would.
TEST (DrumBundle, LoadsWithItsBusesParametersAndResources)
{
    deze::test::TempHome home;
    const juce::File module (DEZE_DRUMS_VST3_MODULE);
    // The module lies in an architecture folder inside Contents, so three parents up is the bundle
    // itself.
    const auto bundle = module.getParentDirectory().getParentDirectory().getParentDirectory();
    ASSERT_EQ (bundle.getFileName(), "Deze Drums.vst3") << bundle.getFullPathName();
    for (auto* ir : {"ir_studio_room.wav", "ir_emt140_plate.wav", "ir_echo_chamber.wav"})
        EXPECT_TRUE (bundle.getChildFile ("Contents/Resources/ui/irs").getChildFile (ir).existsAsFile()) << ir;

    juce::String error;
    auto plugin = deze::host::loadPlugin (bundle, 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    const auto description = plugin->getPluginDescription();
    EXPECT_EQ (plugin->getName(), "Deze Drums");
    EXPECT_EQ (description.manufacturerName, "Deze Audio");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_EQ (plugin->getBusCount (true), 0);
    ASSERT_EQ (plugin->getBusCount (false), 13);
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Master");
    EXPECT_TRUE (plugin->getBus (false, 0)->isEnabledByDefault());
    for (int i = 1; i <= 12; ++i)
    {
        auto* bus = plugin->getBus (false, i);
        EXPECT_EQ (bus->getName(), "Lane " + juce::String (i));
        EXPECT_FALSE (bus->isEnabledByDefault()) << i;
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo()) << i;
    }

    // The processor's 125 parameters in their order, then the wrapper's bypass.
    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), 126);
    // The names sit at the edges of the groups, so a parameter added, removed or moved in between
    // shifts at least one of them. Pads 1 to 8 fill indices 21 to 124.
    const struct
    {
        int index;
        const char* name;
    } names[] = {{0, "Swing"},         {20, "Master Output"}, {21, "Pad 1 Gain"}, {25, "Pad 1 Filter Cutoff"},
                 {124, "Pad 8 Decay"}, {125, "Bypass"}};
    for (const auto& n : names)
        EXPECT_EQ (params[n.index]->getName (64), n.name) << n.index;

    deze::host::preparePlugin (*plugin, 48000.0, 512);
    EXPECT_NEAR (plugin->getTailLengthSeconds(), 1.5, 1e-3);
    // No events are passed in, so any sound here would come from the plugin itself.
    const auto audio = deze::host::renderBlocks (*plugin, 48000.0, 512, 4, {});
    EXPECT_EQ (audio.getMagnitude (0, audio.getNumSamples()), 0.0f);
}
