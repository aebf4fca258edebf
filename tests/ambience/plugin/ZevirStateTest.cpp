// The plug-in state of "Deze Zevir" and the background reload of its layers' sounds: the
// state bytes, a restore into a second processor, what a restore refuses, sounds reloaded
// from local files and from the local catalog service, the checks on saved paths and
// addresses, and reload jobs stopped by a newer restore or by the processor's teardown.

#include "tests/ambience/plugin/ZevirReloadTestUtil.h"
#include "tests/ambience/plugin/ZevirSceneTestUtil.h"
#include "tests/common/AmbienceFixtures.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tuple>

using namespace deze::ambience;
using deze::test::hasSound;
using deze::test::layerText;
using deze::test::restoreText;
using deze::test::savedLayer;
using deze::test::stateText;
using deze::test::stateWithLayers;
using deze::test::waitForReloads;
namespace fixtures = deze::ambience::fixtures;

namespace
{
struct ZevirState : ::testing::Test
{
    static void SetUpTestSuite() { home = new deze::test::TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static deze::test::TempHome* home;

    juce::TemporaryFile folderHolder{"zevir-state"};
    juce::File folder = folderHolder.getFile();

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File writeFile (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }
};
deze::test::TempHome* ZevirState::home = nullptr;

juce::String savedPageText (DezeZevirAudioProcessor& p)
{
    const std::lock_guard<std::mutex> lock (p.stateMutex);
    return p.savedEditorStateJson;
}

} // namespace

TEST_F (ZevirState, RestoreIntoASecondProcessorReproducesEverySettingAndStartsNoReload)
{
    DezeZevirAudioProcessor first;
    deze::test::applyNonDefaultSettings (first);
    {
        const std::lock_guard<std::mutex> lock (first.stateMutex);
        first.savedEditorStateJson = R"({"tab": "layers", "zoom": 1.5, "note": "caf\u00e9"})";
    }
    bool endsInZero = false;
    const auto saved = stateText (first, &endsInZero);
    ASSERT_TRUE (endsInZero);

    DezeZevirAudioProcessor second;
    restoreText (second, saved);
    EXPECT_EQ (stateText (second), saved);
    EXPECT_EQ (savedPageText (second), savedPageText (first));
    EXPECT_TRUE (second.scenePlaying.load());
    EXPECT_EQ (second.layerReloadsStarted.load(), 0);

    // Every host parameter came back; the freeze is the one that is never saved.
    const auto& a = first.getParameters();
    const auto& b = second.getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (a[i])->getParameterID();
        if (id == "globalFreeze")
            EXPECT_EQ (b[i]->getValue(), 0.0f);
        else
            EXPECT_EQ (b[i]->getValue(), a[i]->getValue()) << id;
    }

    // The text alone, without its zero byte, restores the same way.
    DezeZevirAudioProcessor third;
    restoreText (third, saved, false);
    EXPECT_EQ (stateText (third), saved);
}

TEST_F (ZevirState, BlocksThatHoldNoStateChangeNothing)
{
    DezeZevirAudioProcessor p;
    deze::test::applyNonDefaultSettings (p);
    {
        const std::lock_guard<std::mutex> lock (p.stateMutex);
        p.savedEditorStateJson = "{\"kept\": true}";
    }
    const auto before = stateText (p);

    const auto nested = [] (int depth)
    {
        return "{\"name\": \"deep\", \"x\": " + juce::String::repeatedString ("[", depth) +
               juce::String::repeatedString ("]", depth) + "}";
    };
    const std::string oversized = "{\"name\": \"big\", \"pad\": \"" + std::string (64 * 1024 * 1024, 'a') + "\"}";

    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"an array", R"([{"name": "x", "savedEditorStateJson": "lost"}])"},
        {"not JSON", "name = x"},
        {"a string", R"("{\"name\": \"x\"}")"},
        {"nested deeper than 64 levels", nested (64).toStdString()},
        {"over 64 MiB", oversized},
        {"a zero byte first", std::string ("\0{\"name\": \"x\"}", 15)},
    };
    for (const auto& c : cases)
    {
        p.setStateInformation (c.bytes.data(), static_cast<int> (c.bytes.size()));
        EXPECT_EQ (stateText (p), before) << c.what;
    }
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (before.toRawUTF8(), 0);
    p.setStateInformation (before.toRawUTF8(), -5);
    EXPECT_EQ (stateText (p), before);

    // Within the depth limit the state is read; without "savedEditorStateJson" the page text stays.
    restoreText (p, nested (60));
    EXPECT_EQ (p.buildSceneJson ({}, {}, false)["name"].toString(), "deep");
    EXPECT_EQ (savedPageText (p), "{\"kept\": true}");
}

TEST_F (ZevirState, SavedLayersReloadFromTheirFilesOrTheirAddresses)
{
    const auto wav = fixtures::sineWav (1.0, 44100.0, 1);
    const auto file = writeFile ("tone.wav", wav);
    writeFile ("remote.wav", wav);
    writeFile ("short.wav", juce::MemoryBlock (wav.getData(), 200));
    deze::test::MediaService media (folder);
    const auto missing = folder.getChildFile ("gone.wav").getFullPathName();

    {
        // A local file with sound id "0" is reloaded from the file, with the saved metadata.
        DezeZevirAudioProcessor p;
        restoreText (p, stateWithLayers ({savedLayer (1, "0", file.getFullPathName(), {})}));
        ASSERT_EQ (p.layerReloadsStarted.load(), 1);
        ASSERT_TRUE (waitForReloads (p));
        EXPECT_TRUE (hasSound (p, 1));
        EXPECT_EQ (layerText (p, 1, &ZevirLayer::title), "Sound 0");
        EXPECT_EQ (layerText (p, 1, &ZevirLayer::localWavPath), file.getFullPathName());
        EXPECT_EQ (p.layers[1].rootMidiNote.load(), 57);
        EXPECT_FALSE (hasSound (p, 0));
    }
    {
        // A missing file and no catalog id, but an address on the media host: downloaded.
        DezeZevirAudioProcessor p;
        restoreText (p, stateWithLayers ({savedLayer (0, "0", missing, media.url ("remote.wav"))}));
        ASSERT_TRUE (waitForReloads (p));
        EXPECT_TRUE (hasSound (p, 0));
        EXPECT_EQ (media.service.requestCount ("/sounds/remote.wav"), 1);
    }
    {
        // A missing file, a catalog id and an address in capitals: downloaded.
        DezeZevirAudioProcessor p;
        const auto url = media.url ("remote.wav").replace ("http://", "HTTP://");
        restoreText (p, stateWithLayers ({savedLayer (2, "4711", missing, url)}));
        ASSERT_TRUE (waitForReloads (p));
        EXPECT_TRUE (hasSound (p, 2));
        EXPECT_EQ (layerText (p, 2, &ZevirLayer::audioUrl), url);
        EXPECT_EQ (layerText (p, 2, &ZevirLayer::localWavPath), "");
        EXPECT_FALSE (p.layers[2].isExternalWav.load());
        EXPECT_EQ (media.service.requestCount ("/sounds/remote.wav"), 2);
    }
    {
        // 200 bytes are no sound.
        DezeZevirAudioProcessor p;
        restoreText (p, stateWithLayers ({savedLayer (3, "12", {}, media.url ("short.wav"))}));
        ASSERT_TRUE (waitForReloads (p));
        EXPECT_EQ (media.service.requestCount ("/sounds/short.wav"), 1);
        EXPECT_FALSE (hasSound (p, 3));
    }
}

TEST_F (ZevirState, AnAddressEndingInWavSkipsTheMp3Attempt)
{
    // The MP3 attempt is asked for unless the address ends in ".wav", whatever its case.
    const struct
    {
        const char* url;
        bool tryMp3;
    } cases[] = {{"http://h/a.wav", false}, {"HTTP://H/A.WAV", false},    {"http://h/a.Wav", false},
                 {"http://h/a.mp3", true},  {"http://h/a.wav?x=1", true}, {"http://h/a", true}};
    for (const auto& c : cases)
        EXPECT_EQ (DezeZevirAudioProcessor::reloadTriesMp3 (c.url), c.tryMp3) << c.url;

    // A WAV under a capitalised name is decoded; an MP3 under its own name too.
    const auto mp3 = fixtures::mp3Bytes (fixtures::sineBuffer (1.0, 44100.0, 1), 44100.0);
    ASSERT_GT (mp3.getSize(), 1024u) << "lame (Debian package \"lame\") must be installed";
    writeFile ("tone.mp3", mp3);
    writeFile ("tone.WAV", fixtures::sineWav (1.0, 44100.0, 1));
    deze::test::MediaService media (folder);

    DezeZevirAudioProcessor p;
    restoreText (p, stateWithLayers ({savedLayer (0, "5", {}, media.url ("tone.mp3")),
                                      savedLayer (1, "6", {}, media.url ("tone.WAV"))}));
    ASSERT_TRUE (waitForReloads (p));
    EXPECT_TRUE (hasSound (p, 0));
    EXPECT_TRUE (hasSound (p, 1));
}

TEST_F (ZevirState, LoadedLayersReloadSideBySideSoASlowOneHoldsNoOther)
{
    const auto wav = fixtures::sineWav (0.5, 44100.0, 1);
    writeFile ("first.wav", wav);
    const auto second = writeFile ("second.wav", wav);
    deze::test::MediaService media (folder);
    deze::tools::ServedFault held;
    held.held = true; // answered once the test lets go
    media.service.setFault ("/sounds/first.wav", held);

    DezeZevirAudioProcessor p;
    restoreText (
        p, stateWithLayers ({savedLayer (0, "0", {}, {}, false), savedLayer (2, "31", {}, media.url ("first.wav")),
                             savedLayer (3, "0", second.getFullPathName(), {})}));
    ASSERT_EQ (p.layerReloadsStarted.load(), 1) << "one restore";

    // Layer C's download is held back by the media host: layer D's file does not wait for it.
    ASSERT_TRUE (deze::test::waitFor ([&] { return media.service.requestCount ("/sounds/first.wav") >= 1; }));
    ASSERT_TRUE (deze::test::waitFor ([&] { return hasSound (p, 3); }));
    EXPECT_FALSE (hasSound (p, 2));

    media.service.clearFaults();
    ASSERT_TRUE (deze::test::waitFor ([&] { return hasSound (p, 2); }));
    ASSERT_TRUE (waitForReloads (p));
    EXPECT_FALSE (hasSound (p, 0));
}

TEST_F (ZevirState, SavedPathsMustBeAbsoluteRegularFilesAndAddressesWeb)
{
    const auto wav = writeFile ("tone.wav", fixtures::sineWav (0.5, 44100.0, 1));
    const auto fifo = folder.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto relative = wav.getRelativePathFrom (juce::File::getCurrentWorkingDirectory());

    // Never read or contacted: the reload gives up at once, the layer stays silent and keeps
    // its saved record, marked as not loaded with the reason.
    const auto refused = [] (DezeZevirAudioProcessor& p, const juce::String& what)
    {
        ASSERT_TRUE (waitForReloads (p)) << what;
        EXPECT_FALSE (hasSound (p, 0)) << what;
        ASSERT_EQ (p.pendingSounds.failures().size(), 1u) << what;
        EXPECT_EQ (p.pendingSounds.failures()[0].slot, 0) << what;
        EXPECT_TRUE (static_cast<bool> (juce::JSON::parse (stateText (p))["layers"][0]["isLoaded"])) << what;
    };
    for (const auto& path : {fifo.getFullPathName(), juce::String ("/dev/zero"), folder.getFullPathName(), relative})
    {
        DezeZevirAudioProcessor p;
        restoreText (p, stateWithLayers ({savedLayer (0, "0", path, {})}));
        refused (p, path);
    }
    for (const auto& url : {juce::String ("file://") + wav.getFullPathName(), juce::String ("ftp://127.0.0.1/x.wav"),
                            juce::String ("httpx://127.0.0.1/x.wav")})
    {
        DezeZevirAudioProcessor p;
        restoreText (p, stateWithLayers ({savedLayer (0, "9", {}, url)}));
        refused (p, url);
    }
}

TEST_F (ZevirState, ANewerRestoreStopsTheJobOfAnOlderOne)
{
    writeFile ("late.wav", fixtures::sineWav (0.5, 44100.0, 1));
    deze::test::MediaService media (folder);
    deze::tools::ServedFault late;
    late.delayMs = 600;
    media.service.setFault ("/sounds/late.wav", late);

    DezeZevirAudioProcessor p;
    restoreText (p, stateWithLayers ({savedLayer (0, "77", {}, media.url ("late.wav"))}));
    ASSERT_TRUE (deze::test::waitFor ([&] { return media.service.requestCount ("/sounds/late.wav") == 1; }));

    // The newer state has layer A empty: the older download must not land in it.
    restoreText (p, stateWithLayers ({savedLayer (0, "", {}, {}, false)}));
    ASSERT_TRUE (waitForReloads (p));
    std::this_thread::sleep_for (std::chrono::milliseconds (800));
    EXPECT_FALSE (hasSound (p, 0));
}

TEST_F (ZevirState, TeardownDuringAStalledDownloadReturnsPromptly)
{
    writeFile ("stall.wav", fixtures::sineWav (2.0, 44100.0, 1));
    deze::test::MediaService media (folder);
    deze::tools::ServedFault stall;
    stall.stallAfterBytes = 4096;
    stall.stallMs = 30000;
    media.service.setFault ("/sounds/stall.wav", stall);

    auto p = std::make_unique<DezeZevirAudioProcessor>();
    restoreText (*p, stateWithLayers ({savedLayer (0, "88", {}, media.url ("stall.wav"))}));
    ASSERT_TRUE (deze::test::waitFor ([&] { return media.service.bytesSent ("/sounds/stall.wav") >= 4096; }));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    const auto start = std::chrono::steady_clock::now();
    p.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT (elapsed, std::chrono::seconds (2));
    EXPECT_TRUE (deze::test::waitFor ([&] { return media.service.stallsCutShort ("/sounds/stall.wav") == 1; }, 5000));
}

TEST_F (ZevirState, LayersWithoutAnIndexReloadIntoTheirPlaceAsTheirSettingsDo)
{
    const auto first = writeFile ("first.wav", fixtures::sineWav (0.5, 44100.0, 1));
    const auto second = writeFile ("second.wav", fixtures::sineWav (0.7, 44100.0, 1));
    auto unnumbered = [] (const juce::var& layer)
    {
        layer.getDynamicObject()->removeProperty ("index");
        return layer;
    };

    DezeZevirAudioProcessor p;
    restoreText (p, stateWithLayers ({unnumbered (savedLayer (0, "0", first.getFullPathName(), {})),
                                      unnumbered (savedLayer (0, "0", second.getFullPathName(), {}))}));
    ASSERT_TRUE (deze::test::waitFor ([&] { return hasSound (p, 0) && hasSound (p, 1); }));
    EXPECT_EQ (layerText (p, 0, &ZevirLayer::localWavPath), first.getFullPathName());
    EXPECT_EQ (layerText (p, 1, &ZevirLayer::localWavPath), second.getFullPathName());
}

TEST_F (ZevirState, AStateSavedBeforeTheReloadReachesALayerKeepsThatLayersSound)
{
    const auto local = writeFile ("local.wav", fixtures::sineWav (0.5, 44100.0, 1));
    const auto old = writeFile ("old.wav", fixtures::sineWav (0.6, 44100.0, 1));
    writeFile ("slow.wav", fixtures::sineWav (0.5, 44100.0, 1));
    deze::test::MediaService media (folder);
    deze::tools::ServedFault slow;
    slow.delayMs = 1500;
    media.service.setFault ("/sounds/slow.wav", slow);
    const auto layerOf = [] (const juce::String& state, int index)
    { return juce::JSON::parse (state)["layers"][index]; };

    // The instance played another sound in layer B before the project was opened.
    DezeZevirAudioProcessor p;
    ASSERT_TRUE (p.loadLayerFromFile (1, old, "5", "Old", "texture", 60, false, nullptr, nullptr, {}, {}, {}));

    // Layer A from its file, B from a slow download, D from an address that answers 404.
    restoreText (p, stateWithLayers ({savedLayer (0, "10", local.getFullPathName(), {}),
                                      savedLayer (1, "11", {}, media.url ("slow.wav")),
                                      savedLayer (3, "13", {}, media.url ("missing.wav"))}));
    ASSERT_TRUE (deze::test::waitFor ([&] { return media.service.requestCount ("/sounds/slow.wav") == 1; }));

    // B's download is under way and B still holds the old sound, but the host saves the
    // project as it was opened.
    EXPECT_EQ (layerText (p, 1, &ZevirLayer::soundId), "5");
    const auto early = stateText (p);
    for (const auto& [index, soundId, url] :
         {std::tuple (1, "11", media.url ("slow.wav")), std::tuple (3, "13", media.url ("missing.wav"))})
    {
        const auto layer = layerOf (early, index);
        EXPECT_TRUE (static_cast<bool> (layer["isLoaded"])) << index;
        EXPECT_EQ (layer["soundId"].toString(), soundId);
        EXPECT_EQ (layer["title"].toString(), juce::String ("Sound ") + soundId);
        EXPECT_EQ (layer["packTitle"].toString(), "Pack");
        EXPECT_EQ (layer["labelName"].toString(), "Label");
        EXPECT_EQ (layer["audioUrl"].toString(), url);
        EXPECT_EQ (layer["localWavPath"].toString(), "");
        EXPECT_EQ ((int) layer["rootMidiNote"], 57);
    }
    // The overview written is never the old sound's.
    EXPECT_FALSE (layerOf (early, 1).hasProperty ("peaks"));
    EXPECT_EQ (layerOf (early, 0)["localWavPath"].toString(), local.getFullPathName());
    EXPECT_FALSE (static_cast<bool> (layerOf (early, 2)["isLoaded"]));

    ASSERT_TRUE (waitForReloads (p));
    const auto late = stateText (p);
    EXPECT_EQ (layerOf (late, 1)["soundId"].toString(), "11");
    EXPECT_TRUE (hasSound (p, 1));
    // The address that failed leaves D silent, but its saved record stays in every save
    // until the user changes the layer.
    EXPECT_FALSE (hasSound (p, 3));
    EXPECT_TRUE (static_cast<bool> (layerOf (late, 3)["isLoaded"]));
    EXPECT_EQ (layerOf (late, 3)["audioUrl"].toString(), media.url ("missing.wav"));
    ASSERT_EQ (p.pendingSounds.failures().size(), 1u);
    EXPECT_EQ (p.pendingSounds.failures()[0].slot, 3);
    p.clearLayer (3);
    EXPECT_FALSE (static_cast<bool> (layerOf (stateText (p), 3)["isLoaded"]));
    EXPECT_FALSE (p.pendingSounds.anyPending());
}
