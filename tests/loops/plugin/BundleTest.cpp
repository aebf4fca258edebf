/*
 * Checks the built plug-in from the outside: the files packed in its bundle, then the identity,
 * buses and parameters a host sees, and last a short render. The fatal assertions guard the steps
 * that would otherwise use a null plug-in or index past the end.
 */
#include "tools/testhost/PluginHost.h"

#include <gtest/gtest.h>

// The built VST3 bundle, loaded through JUCE's VST3 hosting as a host would.
TEST (LoopsBundle, LoadsWithItsBusesAndParameters)
{
    const juce::File module (DEZE_LOOPS_VST3_MODULE);
    // The module sits three levels down, as in X.vst3/Contents/<architecture>/X.so, so three
    // parents lead to the bundle folder.
    const auto bundle = module.getParentDirectory().getParentDirectory().getParentDirectory();
    ASSERT_TRUE (bundle.getFileName().endsWith (".vst3")) << bundle.getFullPathName();
    EXPECT_TRUE (bundle.getChildFile ("Contents/Resources/ui/index.html").existsAsFile());
    for (auto* ir : {"ir_studio_room.wav", "ir_emt140_plate.wav", "ir_echo_chamber.wav"})
        EXPECT_TRUE (bundle.getChildFile ("Contents/Resources/ui/irs").getChildFile (ir).existsAsFile()) << ir;

    juce::String error;
    auto plugin = deze::host::loadPlugin (bundle, 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    EXPECT_EQ (plugin->getName(), "Deze Loops");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    // Fatal, because bus 4 is dereferenced below.
    ASSERT_EQ (plugin->getBusCount (false), 5);
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Main Mix");
    EXPECT_EQ (plugin->getBus (false, 4)->getName(), "Lane 4 Out");
    EXPECT_EQ (plugin->getPluginDescription().manufacturerName, "Deze Audio");
    EXPECT_TRUE (plugin->getPluginDescription().isInstrument);

    // The 42 parameters of the processor come first, in order; JUCE's wrapper adds its
    // bypass parameter after them.
    const auto& params = plugin->getParameters();
    ASSERT_GE (params.size(), 42);
    EXPECT_EQ (params[0]->getName (64), "Lane 1 HPF");
    // Each lane takes nine slots with its gain last: lane 4's is 3 * 9 + 8 = 35, and the globals
    // fill 36 to 41.
    EXPECT_EQ (params[8]->getName (64), "Lane 1 Gain");
    EXPECT_EQ (params[35]->getName (64), "Lane 4 Gain");
    EXPECT_EQ (params[36]->getName (64), "Global Pitch");
    EXPECT_EQ (params[41]->getName (64), "Master Output");
    // Values are normalised, so 1.0 below is the top of the range.
    EXPECT_EQ (params[7]->getText (0.5f, 64), "C");
    EXPECT_EQ (params[0]->getText (1.0f, 64), "2.0 kHz");

    deze::host::preparePlugin (*plugin, 48000.0, 512);
    const auto audio = deze::host::renderBlocks (*plugin, 48000.0, 512, 8, {});
    // Five stereo buses give 10 channels; with no sound loaded, each must be exactly zero.
    EXPECT_EQ (audio.getNumChannels(), 10);
    EXPECT_EQ (audio.getMagnitude (0, audio.getNumSamples()), 0.0f);
}
