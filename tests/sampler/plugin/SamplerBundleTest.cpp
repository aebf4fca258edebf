/*
 * Copies the built plug-in bundle into a temporary home, loads that copy through the test host and
 * checks its identity, buses, parameters, printed listing and first audio. The expected parameter
 * names come from a layout built inside the test program, so the loaded binary is compared with
 * the layout the test was compiled with. Each stage needs the one before it: copy, load, compare,
 * then prepare and render.
 */
#include "sampler/plugin/SamplerParameters.h"
#include "tools/testhost/PluginHost.h"

#include "tests/common/SilentTestProcessor.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

namespace
{
// The parameter names as a host lists them, in the layout's order.
juce::StringArray expectedParameterNames()
{
    struct Holder : deze::test::SilentTestProcessor
    {
        // Constructing the tree adds the layout's parameters to the processor it is given, which
        // is how the holder gets a parameter list without the real sampler processor.
        juce::AudioProcessorValueTreeState tree{*this, nullptr, "DezeSamplerParams",
                                                deze::sampler::createSamplerParameterLayout()};
    } holder;

    juce::StringArray names;
    for (auto* p : holder.getParameters())
        names.add (p->getName (64));
    return names;
}
} // namespace

// The built "Deze Sampler" bundle, installed into a VST3 folder as the set-up does and
// loaded from there through JUCE's VST3 hosting as a host would.
TEST (SamplerBundle, InstalledBundleLoadsWithItsBusParametersAndResources)
{
    // Declared first so that it is destroyed last, after the plug-in loaded from inside it.
    deze::test::TempHome home;
    const juce::File module (DEZE_SAMPLER_VST3_MODULE);
    // A VST3 module lies at bundle/Contents/architecture/module, so three steps up reach the
    // bundle folder.
    const auto built = module.getParentDirectory().getParentDirectory().getParentDirectory();
    ASSERT_EQ (built.getFileName(), "Deze Sampler.vst3") << built.getFullPathName();

    const auto bundle = home.home().getChildFile (".vst3").getChildFile ("Deze Sampler.vst3");
    ASSERT_TRUE (bundle.getParentDirectory().createDirectory());
    ASSERT_TRUE (built.copyDirectoryTo (bundle));
    for (auto* ir : {"ir_studio_room.wav", "ir_emt140_plate.wav", "ir_echo_chamber.wav"})
        EXPECT_TRUE (bundle.getChildFile ("Contents/Resources/ui/irs").getChildFile (ir).existsAsFile()) << ir;

    juce::String error;
    auto plugin = deze::host::loadPlugin (bundle, 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    const auto& description = plugin->getPluginDescription();
    EXPECT_EQ (plugin->getName(), "Deze Sampler");
    EXPECT_EQ (description.manufacturerName, "Deze Audio");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_TRUE (description.category.contains ("Instrument")) << description.category;
    EXPECT_TRUE (description.category.contains ("Synth")) << description.category;
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getBusCount (true), 0);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (false, 0)->getNumberOfChannels(), 2);

    // The processor's 67 parameters in their order, then the wrapper's bypass; the listing
    // (`testhost info` prints the same listing).
    const auto expected = expectedParameterNames();
    ASSERT_EQ (expected.size(), deze::sampler::kSamplerParameterCount);
    const auto& params = plugin->getParameters();
    // Must stop the test on a mismatch, because the checks below index up to expected.size().
    ASSERT_EQ (params.size(), expected.size() + 1);
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (params[i]->getName (64), expected[i]) << i;
    EXPECT_EQ (params[expected.size()]->getName (64), "Bypass");
    juce::StringArray listing;
    listing.addLines (deze::host::describePlugin (*plugin));
    int listed = 0;
    for (const auto& line : listing)
    {
        const auto trimmed = line.trimStart();
        // Keeps lines whose first word is a number. The '=' test also drops blank lines, whose
        // empty first word would pass containsOnly.
        if (!trimmed.containsChar ('=') ||
            !trimmed.upToFirstOccurrenceOf (" ", false, false).containsOnly ("0123456789"))
            continue;
        const int index = trimmed.getIntValue();
        // The bypass has index expected.size(), so its line is not counted.
        if (index < expected.size())
        {
            EXPECT_TRUE (line.contains ("name=\"" + expected[index] + "\"")) << line;
            ++listed;
        }
    }
    // Without this count, a listing with no parameter lines would pass the loop unnoticed.
    EXPECT_EQ (listed, expected.size());

    deze::host::preparePlugin (*plugin, 48000.0, 512);
    EXPECT_NEAR (plugin->getTailLengthSeconds(), 3.0, 1e-3);
    const auto audio = deze::host::renderBlocks (*plugin, 48000.0, 512, 8, {});
    EXPECT_EQ (audio.getNumChannels(), 2);
    // No sound was loaded, so the output must be exactly zero, not just quiet.
    EXPECT_EQ (audio.getMagnitude (0, audio.getNumSamples()), 0.0f);
}
