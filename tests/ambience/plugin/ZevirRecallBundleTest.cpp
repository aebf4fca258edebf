// A host project of "Deze Zevir" reopened through the built bundle (JUCE's VST3 hosting) with
// layers whose sounds were streamed from the catalog's media host (a local service), not
// downloaded: the sounds come back and the scene renders as it did, a save made while the
// host is down keeps every layer's record, and an offline render started at once after a
// restore equals that of an instance that had finished loading.

#include "suite/catalog/SoundWavRecord.h"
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

namespace
{
// Which of the two tones a layer's own output plays: its own clearly above the other's.
void expectLayerTone (const juce::AudioBuffer<float>& audio, int layer, double own, double other, const char* what)
{
    const int channel = 2 + 2 * layer;
    ASSERT_GE (audio.getNumChannels(), channel + 1) << what;
    const auto ownLevel = deze::test::toneLevel (audio, channel, own, rate);
    const auto otherLevel = deze::test::toneLevel (audio, channel, other, rate);
    EXPECT_GT (ownLevel, 0.01) << what << ": layer " << layer << " is silent";
    EXPECT_GT (ownLevel, 10.0 * otherLevel) << what << ": layer " << layer << " plays the other sound";
}
} // namespace

// Two sounds whose titles give one file name, in layers A and B of a project saved before each
// sound had a file of its own: both layers name the file the first sound's download wrote
// (which the samples folder's record gives to it; unrecorded, whichever layer's reload reads
// it first would keep it, and the layers reload side by side).
// Reopened, each layer plays its own sound, live, in the project saved then, and in an
// offline render of that project reopened.
TEST (ZevirRecallBundle, TwoSoundsWhoseTitlesGiveOneFileNameEachPlayTheirOwn)
{
    deze::test::TempHome home;
    MediaHost media (home);
    const auto bundle = deze::test::installBundle (home, DEZE_ZEVIR_VST3_MODULE);
    const auto first = deze::test::toneWav (220.0, 3.0), second = deze::test::toneWav (550.0, 3.0);
    media.serve ("9301", first);
    media.serve ("9302", second);
    const auto samples = home.documents().getChildFile ("Deze Audio").getChildFile ("Samples");
    ASSERT_TRUE (samples.createDirectory());
    const auto shared = samples.getChildFile ("Rain_Pad_01.wav");
    ASSERT_TRUE (shared.replaceWithData (first.getData(), first.getSize()));
    ASSERT_TRUE (deze::SoundWavRecord::note (shared, "9301"));

    DezeZevirAudioProcessor writer;
    writer.midiGateMode = false;
    {
        const juce::SpinLock::ScopedLockType lock (writer.engineLock);
        for (const int index : {0, 1})
        {
            auto& layer = writer.layers[(size_t) index];
            layer.isLoaded = true;
            layer.soundId = index == 0 ? "9301" : "9302";
            layer.title = index == 0 ? "Rain Pad 01" : "Rain Pad 01?";
            layer.audioUrl = media.addressOf (layer.soundId);
            layer.localWavPath = shared.getFullPathName();
            layer.mute = false;
        }
    }
    juce::MemoryBlock project;
    writer.getStateInformation (project);

    const auto loadedBoth = [] (juce::AudioPluginInstance& plugin)
    {
        const auto layers = deze::test::parseStateJson (deze::host::getComponentState (plugin))["layers"];
        return layers[0].hasProperty ("peaks") && layers[1].hasProperty ("peaks");
    };
    auto live = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (live, nullptr);
    deze::host::preparePlugin (*live, rate, block);
    deze::host::setComponentState (*live, project);
    ASSERT_TRUE (deze::test::eventually ([&] { return loadedBoth (*live); }));
    const auto heard = deze::host::renderBlocks (*live, rate, block, blocks, {});
    expectLayerTone (heard, 0, 220.0, 550.0, "live");
    expectLayerTone (heard, 1, 550.0, 220.0, "live");

    const auto saved = deze::host::getComponentState (*live);
    const auto layers = deze::test::parseStateJson (saved)["layers"];
    EXPECT_EQ (layers[0]["localWavPath"].toString(), shared.getFullPathName());
    EXPECT_NE (layers[1]["localWavPath"].toString(), shared.getFullPathName());
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (shared.loadFileAsData (onDisk));
    EXPECT_TRUE (onDisk == first) << "the first sound's file is left as it was";

    auto reopened = deze::test::loadBundle (bundle, rate, block);
    ASSERT_NE (reopened, nullptr);
    deze::test::prepareOffline (*reopened, rate, block);
    deze::host::setComponentState (*reopened, saved);
    const auto render = deze::host::renderBlocks (*reopened, rate, block, blocks, {});
    expectLayerTone (render, 0, 220.0, 550.0, "render of the reopened project");
    expectLayerTone (render, 1, 550.0, 220.0, "render of the reopened project");
}
