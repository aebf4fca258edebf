// A host project of "Deze Zevir" reopened through the built bundle (JUCE's VST3 hosting) with
// layers whose sounds were streamed from the catalog's media host (a local service), not
// downloaded: the sounds come back and the scene renders as it did, a save made while the
// host is down keeps every layer's record, and an offline render started at once after a
// restore equals that of an instance that had finished loading.

#include "tests/ambience/plugin/ZevirSceneTestUtil.h"
#include "tests/common/BundleRecall.h"

using deze::test::MediaHost;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int layerA = 0, layerC = 2;

// A playing scene as a page's streamed loads leave it: layers A and C named by the media
// host's sounds, with no local file.
juce::MemoryBlock streamedScene (MediaHost& media, const juce::String& idA, const juce::String& idC)
{
    media.serve (idA, deze::test::toneWav (110.0, 3.0));
    media.serve (idC, deze::test::toneWav (660.0, 1.5, 44100.0));
    DezeZevirAudioProcessor writer;
    deze::test::applyNonDefaultSettings (writer);
    writer.midiGateMode = false;
    {
        const juce::SpinLock::ScopedLockType lock (writer.engineLock);
        for (auto [index, id] :
             {std::pair<int, juce::String> (layerA, idA), std::pair<int, juce::String> (layerC, idC)})
        {
            auto& layer = writer.layers[(size_t) index];
            layer.isLoaded = true;
            layer.soundId = id;
            layer.title = "Streamed " + id;
            layer.audioUrl = media.addressOf (id);
            layer.localWavPath = {};
            layer.mute = false;
        }
    }
    juce::MemoryBlock state;
    writer.getStateInformation (state);
    return state;
}

// Both layers hold their reloaded sound: only a loaded sound has an overview ("peaks").
bool bothLoaded (juce::AudioPluginInstance& plugin)
{
    const auto layers = deze::test::parseStateJson (deze::host::getComponentState (plugin))["layers"];
    return layers[layerA].hasProperty ("peaks") && layers[layerC].hasProperty ("peaks");
}

void expectRecords (const juce::var& saved, const juce::var& expected)
{
    for (const int layer : {layerA, layerC})
        for (const char* key : {"isLoaded", "soundId", "title", "audioUrl", "localWavPath"})
            EXPECT_EQ (saved["layers"][layer][key].toString(), expected["layers"][layer][key].toString())
                << "layer " << layer << " key " << key;
}

// The scene is heard in the main mix and on layer C's own output.
void expectHeard (const juce::AudioBuffer<float>& audio)
{
    for (const int ch : {0, 1, 6, 7})
        EXPECT_GT (audio.getRMSLevel (ch, 0, audio.getNumSamples()), 1.0e-3f) << "channel " << ch;
}

const deze::test::RecallChecks checks{rate, block, bothLoaded, expectRecords};

const int blocks = (int) (3.0 * rate / block);
} // namespace

TEST (ZevirRecallBundle, StreamedSoundsComeBackAndTheSceneRendersAsBefore)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_ZEVIR_VST3_MODULE);
    const auto project = streamedScene (media, "9101", "9102");

    auto saved = deze::test::restoreLoaded (bundle, checks, project, project, "the streamed sounds did not load");
    ASSERT_NE (saved, nullptr);
    auto reopened = deze::test::restoreLoaded (bundle, checks, deze::host::getComponentState (*saved), project,
                                               "the sounds did not come back");
    ASSERT_NE (reopened, nullptr);

    const auto a = deze::host::renderBlocks (*saved, rate, block, blocks, {});
    const auto b = deze::host::renderBlocks (*reopened, rate, block, blocks, {});
    expectHeard (a);
    EXPECT_EQ (deze::test::differingSamples (a, b), 0);
}

TEST (ZevirRecallBundle, ASaveWhileTheMediaHostIsDownKeepsEveryLayerAndALaterReopeningRecoversThem)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_ZEVIR_VST3_MODULE);
    const auto project = streamedScene (media, "9201", "9202");
    media.stop();

    auto offline = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (offline, nullptr);
    deze::test::prepareOffline (*offline, rate, block);
    deze::host::setComponentState (*offline, project);
    // The block waits for the reload, which fails: the host is down.
    deze::host::renderBlocks (*offline, rate, block, 2, {});
    const auto savedWhileDown = deze::host::getComponentState (*offline);
    expectRecords (deze::test::parseStateJson (savedWhileDown), deze::test::parseStateJson (project));
    EXPECT_FALSE (deze::test::parseStateJson (savedWhileDown)["layers"][layerA].hasProperty ("peaks"));

    ASSERT_TRUE (media.restart());
    auto reopened = deze::test::restoreLoaded (bundle, checks, savedWhileDown, project, "the sounds did not come back");
    ASSERT_NE (reopened, nullptr);
    EXPECT_GE (media.requests ("9201"), 1);
    expectHeard (deze::host::renderBlocks (*reopened, rate, block, blocks, {}));
}

TEST (ZevirRecallBundle, AnOfflineRenderRightAfterARestoreEqualsOneAfterTheSoundsLoaded)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_ZEVIR_VST3_MODULE);
    const auto project = streamedScene (media, "9301", "9302");

    auto loaded = deze::test::restoreLoaded (bundle, checks, project, project, "the streamed sounds did not load");
    ASSERT_NE (loaded, nullptr);
    deze::test::prepareOffline (*loaded, rate, block);
    const auto reference = deze::host::renderBlocks (*loaded, rate, block, blocks, {});
    expectHeard (reference);

    deze::test::expectBounceAfterRestore (bundle, checks, project, blocks, {}, reference, {true});
}
