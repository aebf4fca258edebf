// The plug-in state through the built "Deze Zevir" bundle, loaded by JUCE's VST3 hosting as
// a host loads it. A null test: a session state with settings off their defaults and two
// layers naming generated WAV files goes into a first instance; that instance's own saved
// state goes into a second one. After both have reloaded their layers, the two save the same
// bytes and render the same samples. And a restore over a playing instance: a layer the new
// state leaves empty falls silent.

#include "tests/ambience/plugin/ZevirSceneTestUtil.h"
#include "tests/common/AmbienceFixtures.h"
#include "tests/common/TempHome.h"
#include "tools/testhost/PluginHost.h"

#include <gtest/gtest.h>

namespace
{
juce::File zevirBundle()
{
    const juce::File module (DEZE_ZEVIR_VST3_MODULE);
    return module.getParentDirectory().getParentDirectory().getParentDirectory();
}

juce::var parseState (const juce::MemoryBlock& block)
{
    const auto text =
        juce::String::fromUTF8 (static_cast<const char*> (block.getData()), static_cast<int> (block.getSize()) - 1);
    juce::var state;
    juce::JSON::parse (text, state);
    return state;
}

// The instance's saved state once layers `a` and `b` hold their reloaded sounds: only a
// loaded sound has an overview ("peaks"); a layer still waiting for its reload is saved with
// the restored sound's keys and duration, but without one.
juce::MemoryBlock stateAfterReload (juce::AudioPluginInstance& plugin, int a, int b)
{
    juce::MemoryBlock state;
    deze::test::waitFor (
        [&]
        {
            state = deze::host::getComponentState (plugin);
            const auto layers = parseState (state)["layers"];
            return layers[a].hasProperty ("peaks") && layers[b].hasProperty ("peaks");
        });
    return state;
}
} // namespace

TEST (ZevirHostedState, RestoredInstancesSaveTheSameBytesAndRenderTheSameSamples)
{
    deze::test::TempHome home;
    const auto folder = home.home().getChildFile ("sounds");
    ASSERT_TRUE (folder.createDirectory());
    const auto drone = folder.getChildFile ("drone.wav");
    const auto texture = folder.getChildFile ("texture.wav");
    const auto droneWav = deze::ambience::fixtures::sineWav (3.0, 48000.0, 2, 110.0);
    const auto textureWav = deze::ambience::fixtures::sineWav (1.5, 44100.0, 1, 660.0);
    ASSERT_TRUE (drone.replaceWithData (droneWav.getData(), droneWav.getSize()));
    ASSERT_TRUE (texture.replaceWithData (textureWav.getData(), textureWav.getSize()));

    // The session's state, written by a processor of this build with its settings changed and
    // two layers naming the files.
    juce::MemoryBlock sessionState;
    {
        DezeZevirAudioProcessor writer;
        deze::test::applyNonDefaultSettings (writer);
        writer.midiGateMode = false;
        {
            const juce::SpinLock::ScopedLockType lock (writer.engineLock);
            for (auto [index, file] : {std::pair<int, juce::File> (0, drone), std::pair<int, juce::File> (2, texture)})
            {
                auto& layer = writer.layers[(size_t) index];
                layer.isLoaded = true;
                layer.soundId = "0";
                layer.title = file.getFileNameWithoutExtension();
                layer.localWavPath = file.getFullPathName();
                layer.mute = false;
            }
        }
        writer.getStateInformation (sessionState);
    }

    // Both instances render offline, as a bounce does: their reverbs then wait for their long
    // partitions' workers instead of taking the work back when the machine keeps a worker
    // waiting (which gives the same output only within float rounding).
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    juce::String error;
    auto first = deze::host::loadPlugin (zevirBundle(), rate, block, error);
    ASSERT_NE (first, nullptr) << error;
    first->setNonRealtime (true);
    deze::host::preparePlugin (*first, rate, block);
    deze::host::setComponentState (*first, sessionState);
    const auto firstSaved = stateAfterReload (*first, 0, 2);
    ASSERT_TRUE (static_cast<bool> (parseState (firstSaved)["layers"][2]["isLoaded"]));

    auto second = deze::host::loadPlugin (zevirBundle(), rate, block, error);
    ASSERT_NE (second, nullptr) << error;
    second->setNonRealtime (true);
    deze::host::preparePlugin (*second, rate, block);
    deze::host::setComponentState (*second, firstSaved);
    const auto secondSaved = stateAfterReload (*second, 0, 2);
    EXPECT_TRUE (secondSaved == firstSaved) << "the restored instance saves other bytes";

    // Ten seconds of the playing scene from each.
    const int blocks = static_cast<int> (10.0 * rate / block) + 1;
    const auto a = deze::host::renderBlocks (*first, rate, block, blocks, {});
    const auto b = deze::host::renderBlocks (*second, rate, block, blocks, {});
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    // Layer C (soloed) plays in the main mix (channels 0 and 1) and on its own output (6 and
    // 7): the comparison means something only when the scene is heard.
    for (int ch : {0, 1, 6, 7})
        EXPECT_GT (a.getRMSLevel (ch, 0, a.getNumSamples()), 1.0e-3f) << "channel " << ch;
    int differing = 0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            differing += a.getSample (ch, i) != b.getSample (ch, i) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

TEST (ZevirHostedState, ALayerTheRestoredStateLeavesEmptyFallsSilent)
{
    deze::test::TempHome home;
    const auto folder = home.home().getChildFile ("sounds");
    ASSERT_TRUE (folder.createDirectory());
    const auto low = folder.getChildFile ("low.wav");
    const auto high = folder.getChildFile ("high.wav");
    const auto lowWav = deze::ambience::fixtures::sineWav (2.0, 48000.0, 2, 220.0);
    const auto highWav = deze::ambience::fixtures::sineWav (2.0, 48000.0, 2, 660.0);
    ASSERT_TRUE (low.replaceWithData (lowWav.getData(), lowWav.getSize()));
    ASSERT_TRUE (high.replaceWithData (highWav.getData(), highWav.getSize()));

    // A playing scene whose layers A and B name the files, each on the main mix and its own
    // output; and the same scene with B empty.
    const auto sceneState = [&] (bool withB)
    {
        DezeZevirAudioProcessor writer;
        writer.scenePlaying = true;
        writer.midiGateMode = false;
        {
            const juce::SpinLock::ScopedLockType lock (writer.engineLock);
            for (auto [index, file] : {std::pair<int, juce::File> (0, low), std::pair<int, juce::File> (1, high)})
            {
                auto& layer = writer.layers[(size_t) index];
                layer.mute = false;
                layer.solo = false;
                layer.outputBusMode = 0;
                if (index == 1 && !withB)
                    continue;
                layer.isLoaded = true;
                layer.soundId = "0";
                layer.title = file.getFileNameWithoutExtension();
                layer.localWavPath = file.getFullPathName();
            }
        }
        juce::MemoryBlock state;
        writer.getStateInformation (state);
        return state;
    };

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    juce::String error;
    auto plugin = deze::host::loadPlugin (zevirBundle(), rate, block, error);
    ASSERT_NE (plugin, nullptr) << error;
    deze::host::preparePlugin (*plugin, rate, block);

    // Layer A plays on channels 2 and 3, layer B on 4 and 5. The last second of two is measured.
    const int blocks = static_cast<int> (2.0 * rate / block);
    const auto lastSecondRms = [&] (const juce::AudioBuffer<float>& out, int channel)
    {
        const int start = out.getNumSamples() - static_cast<int> (rate);
        return out.getRMSLevel (channel, start, static_cast<int> (rate));
    };

    deze::host::setComponentState (*plugin, sceneState (true));
    stateAfterReload (*plugin, 0, 1);
    const auto both = deze::host::renderBlocks (*plugin, rate, block, blocks, {});
    ASSERT_GT (lastSecondRms (both, 2), 1.0e-3f);
    ASSERT_GT (lastSecondRms (both, 4), 1.0e-3f) << "layer B must be heard before the restore";

    deze::host::setComponentState (*plugin, sceneState (false));
    const auto saved = parseState (stateAfterReload (*plugin, 0, 0));
    const auto onlyA = deze::host::renderBlocks (*plugin, rate, block, blocks, {});
    EXPECT_GT (lastSecondRms (onlyA, 2), 1.0e-3f);
    for (int channel : {4, 5})
        EXPECT_LT (lastSecondRms (onlyA, channel), 1.0e-6f) << "channel " << channel;

    const auto layerB = saved["layers"][1];
    EXPECT_FALSE (static_cast<bool> (layerB["isLoaded"]));
    EXPECT_EQ (layerB["soundId"].toString(), "");
    EXPECT_EQ (layerB["localWavPath"].toString(), "");
    EXPECT_FALSE (layerB.hasProperty ("peaks"));
    EXPECT_TRUE (static_cast<bool> (saved["layers"][0]["isLoaded"]));
}
