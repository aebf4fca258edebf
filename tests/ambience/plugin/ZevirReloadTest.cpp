// The reload that follows a restore of "Deze Zevir", against what a shared project may hold:
// a newer restore or the processor's teardown never waits for a reload's decode (held by
// the test mid-way), and a layer's sound is downloaded only from the catalog's media host,
// never from any other address the project names.

#include "tests/ambience/plugin/ZevirReloadTestUtil.h"
#include "tests/ambience/plugin/ZevirSceneTestUtil.h"
#include "tests/common/AmbienceFixtures.h"
#include "tests/common/GatedSoundFormat.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace deze::ambience;
using deze::test::hasSound;
using deze::test::restoreText;
using deze::test::savedLayer;
using deze::test::stateWithLayers;
using deze::test::waitFor;
using deze::test::waitForReloads;
namespace fixtures = deze::ambience::fixtures;

namespace
{
struct ZevirReload : ::testing::Test
{
    static void SetUpTestSuite() { home = new deze::test::TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static deze::test::TempHome* home;

    juce::TemporaryFile folderHolder{"zevir-reload"};
    juce::File folder = folderHolder.getFile();

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File writeFile (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        return fixtures::writeFile (folder.getChildFile (name), bytes);
    }

    // Four layers naming a sound whose decode the test's gate holds (GatedSoundFormat).
    juce::String fourGatedLayers()
    {
        const auto path = writeFile ("held.gate", deze::test::SoundGate::fileBytes()).getFullPathName();
        return stateWithLayers ({savedLayer (0, "0", path, {}), savedLayer (1, "0", path, {}),
                                 savedLayer (2, "0", path, {}), savedLayer (3, "0", path, {})});
    }
};
deze::test::TempHome* ZevirReload::home = nullptr;

} // namespace

// A restore that comes while the reload of the one before is in the middle of a decode
// returns while that decode is still held (it never waits for it), and the superseded decode
// reads no block after the one it was in: none of its sounds lands in the emptied layers.
TEST_F (ZevirReload, ARestoreDuringAFourLayerReloadReturnsAtOnceAndTheOldDecodeStops)
{
    deze::test::SoundGate gate;
    DezeZevirAudioProcessor p;
    p.formatManager.registerFormat (new deze::test::GatedSoundFormat (gate), false);
    restoreText (p, fourGatedLayers());
    ASSERT_EQ (p.layerReloadsStarted.load(), 1);
    ASSERT_TRUE (gate.waitUntilParked()) << "the reload never began its decode";

    const auto emptyLayers = stateWithLayers ({savedLayer (0, "", {}, {}, false), savedLayer (1, "", {}, {}, false),
                                               savedLayer (2, "", {}, {}, false), savedLayer (3, "", {}, {}, false)});
    auto restore = std::async (std::launch::async, [&] { restoreText (p, emptyLayers); });
    const bool returnedWhileHeld = restore.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
    const int readsBeforeOpening = gate.blocksRead();
    gate.open();
    restore.wait();
    EXPECT_TRUE (returnedWhileHeld) << "the restore waited for the old reload's decode";
    EXPECT_EQ (readsBeforeOpening, 1);

    ASSERT_TRUE (waitForReloads (p, 60000));
    EXPECT_EQ (gate.blocksRead(), 1) << "the superseded decode read on";
    for (int layer = 0; layer < DezeZevirAudioProcessor::numLayers; ++layer)
        EXPECT_FALSE (hasSound (p, layer)) << "layer " << layer;
}

// Deleting the processor in the middle of a reload's decode tells the decode to stop (the
// held read block is let go only by that) and waits for nothing more: the decode reads no
// further block and the deletion returns.
TEST_F (ZevirReload, DeletingTheProcessorDuringAFourLayerReloadReturnsAtOnce)
{
    auto p = std::make_unique<DezeZevirAudioProcessor>();
    // A teardown makes every load in flight stale: the page's load counters move on. The
    // restore moves them too, so the count to leave is the one the restore left; until it is
    // known the held read stays held.
    const auto& loads = p->layerLoadRequests[0];
    constexpr auto unknown = std::numeric_limits<std::uint64_t>::max();
    std::atomic<std::uint64_t> afterRestore{unknown};
    deze::test::SoundGate gate (1,
                                [&loads, &afterRestore]
                                {
                                    const auto known = afterRestore.load();
                                    return known != unknown && loads.load() != known;
                                });
    p->formatManager.registerFormat (new deze::test::GatedSoundFormat (gate), false);
    restoreText (*p, fourGatedLayers());
    afterRestore = loads.load();
    ASSERT_TRUE (gate.waitUntilParked()) << "the reload never began its decode";

    p.reset();
    EXPECT_TRUE (gate.releasedByCondition()) << "the teardown did not tell the decode to stop";
    EXPECT_FALSE (gate.releasedByGuard()) << "the teardown waited for the decode";
    EXPECT_EQ (gate.blocksRead(), 1) << "the decode read on after the teardown began";
}

TEST_F (ZevirReload, MediaAddressesAreHttpsOnTheMediaHostOnly)
{
    const struct
    {
        const char* address;
        const char* mediaEndpoint;
        bool permitted;
    } cases[] = {
        {"https://media.dezeaudio.com/_media/sounds/1.mp3", "https://media.dezeaudio.com", true},
        {"HTTPS://Media.DezeAudio.COM/_media/sounds/1.mp3", "https://media.dezeaudio.com", true},
        {"https://media.dezeaudio.com:443/a.wav", "https://media.dezeaudio.com", true},
        {"https://media.dezeaudio.com", "https://media.dezeaudio.com/", true},
        {"http://media.dezeaudio.com/a.wav", "https://media.dezeaudio.com", false},
        {"https://media.dezeaudio.com:8443/a.wav", "https://media.dezeaudio.com", false},
        {"https://media.dezeaudio.com.example.net/a.wav", "https://media.dezeaudio.com", false},
        {"https://example.net/media.dezeaudio.com/a.wav", "https://media.dezeaudio.com", false},
        {"https://user@media.dezeaudio.com/a.wav", "https://media.dezeaudio.com", false},
        {"https://media.dezeaudio.com@example.net/a.wav", "https://media.dezeaudio.com", false},
        {"https://media.dezeaudio.com\\@example.net/a.wav", "https://media.dezeaudio.com", false},
        {"https://media.dezeaudio.com:x/a.wav", "https://media.dezeaudio.com", false},
        {"https://media.dezeaudio.com/a b.wav", "https://media.dezeaudio.com", false},
        {"https://media.dezeaudio.com/a.wav\r\nHost: x", "https://media.dezeaudio.com", false},
        {"ftp://media.dezeaudio.com/a.wav", "https://media.dezeaudio.com", false},
        {"https://192.168.1.1/a.wav", "https://media.dezeaudio.com", false},
        {"https://media.dezeaudio.com/a.wav", "", false},
        // A local catalog service: plain http, its own port only.
        {"http://127.0.0.1:8123/sounds/a.wav", "http://127.0.0.1:8123", true},
        {"http://127.0.0.1:8124/sounds/a.wav", "http://127.0.0.1:8123", false},
        {"http://localhost:8123/sounds/a.wav", "http://127.0.0.1:8123", false},
        {"https://127.0.0.1:8123/sounds/a.wav", "http://127.0.0.1:8123", false},
        // Plain http is refused for a media host that is not this machine, even when configured.
        {"http://media.example.net/a.wav", "http://media.example.net", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (deze::isPermittedMediaAddress (c.address, c.mediaEndpoint), c.permitted)
            << c.address << " on " << c.mediaEndpoint;
}

TEST_F (ZevirReload, AForeignAddressIsNeverRequestedAndTheLayerFallsBackToItsFile)
{
    const auto wav = fixtures::sineWav (0.5, 44100.0, 1);
    const auto local = writeFile ("local.wav", wav);
    for (const auto* name : {"a.wav", "b.wav", "c.wav", "d.wav", "away.wav"})
        writeFile (name, wav);
    deze::test::MediaService foreign (folder, false);
    deze::test::MediaService media (folder);
    deze::tools::ServedFault away;
    away.redirectTo = foreign.url ("c.wav").toStdString();
    media.service.setFault ("/sounds/away.wav", away);

    DezeZevirAudioProcessor p;
    // Layer B holds a sound of the project played before.
    ASSERT_TRUE (p.loadLayerFromFile (1, local, "5", "Old", "texture", 60, false, nullptr, nullptr, {}, {}, {}));

    // A: its local file and a foreign address; B: a foreign address alone; C: the media host,
    // redirecting away from it; D: the media host.
    restoreText (p, stateWithLayers ({savedLayer (0, "21", local.getFullPathName(), foreign.url ("a.wav")),
                                      savedLayer (1, "22", {}, foreign.url ("b.wav")),
                                      savedLayer (2, "23", {}, media.url ("away.wav")),
                                      savedLayer (3, "24", {}, media.url ("d.wav"))}));
    ASSERT_TRUE (waitForReloads (p));

    for (const auto* path : {"/sounds/a.wav", "/sounds/b.wav", "/sounds/c.wav"})
        EXPECT_EQ (foreign.service.requestCount (path), 0) << path;
    EXPECT_EQ (media.service.requestCount ("/sounds/away.wav"), 1);
    EXPECT_EQ (media.service.requestCount ("/sounds/d.wav"), 1);

    EXPECT_TRUE (hasSound (p, 0));
    EXPECT_EQ (deze::test::layerText (p, 0, &ZevirLayer::localWavPath), local.getFullPathName());
    EXPECT_FALSE (hasSound (p, 1));
    EXPECT_FALSE (hasSound (p, 2));
    EXPECT_TRUE (hasSound (p, 3));
}

TEST_F (ZevirReload, ALayerWhoseRestoredSoundCannotComeBackFallsSilent)
{
    const auto old = writeFile ("old.wav", fixtures::sineWav (0.5, 44100.0, 1));
    juce::MemoryBlock junk (2048);
    junk.fillWith (0x5a);
    const auto damaged = writeFile ("damaged.wav", junk);
    deze::test::MediaService media (folder);

    // Every layer holds a sound of the project played before.
    DezeZevirAudioProcessor p;
    for (int layer = 0; layer < DezeZevirAudioProcessor::numLayers; ++layer)
        ASSERT_TRUE (p.loadLayerFromFile (layer, old, "5", "Old", "texture", 60, false, nullptr, nullptr, {}, {}, {}));

    // A: a file that is no sound; B: an address that answers 404; C: a file that is gone and
    // no address. D is not in the state and keeps its sound.
    restoreText (p, stateWithLayers ({savedLayer (0, "31", damaged.getFullPathName(), {}),
                                      savedLayer (1, "32", {}, media.url ("missing.wav")),
                                      savedLayer (2, "33", folder.getChildFile ("gone.wav").getFullPathName(), {})}));
    ASSERT_TRUE (waitForReloads (p));
    for (int layer : {0, 1, 2})
    {
        EXPECT_FALSE (hasSound (p, layer)) << "layer " << layer;
        EXPECT_EQ (deze::test::layerText (p, layer, &ZevirLayer::soundId), "") << "layer " << layer;
    }
    EXPECT_TRUE (hasSound (p, 3));
}

TEST_F (ZevirReload, ASoundTheUserLoadsWhileTheRestoreFetchesTheLayerStays)
{
    const auto user = writeFile ("user.wav", fixtures::sineWav (0.5, 44100.0, 1, 660.0));
    writeFile ("restored.wav", fixtures::sineWav (0.5, 44100.0, 1, 220.0));
    deze::test::MediaService media (folder);

    // Layer A's restored sound arrives late and is there; layer B's arrives late and is not.
    deze::tools::ServedFault late;
    late.delayMs = 800;
    media.service.setFault ("/sounds/restored.wav", late);
    auto missing = late;
    missing.status = 404;
    media.service.setFault ("/sounds/missing.wav", missing);

    DezeZevirAudioProcessor p;
    restoreText (p, stateWithLayers ({savedLayer (0, "41", {}, media.url ("restored.wav")),
                                      savedLayer (1, "42", {}, media.url ("missing.wav"))}));
    // While both downloads wait, the user loads a sound into each layer.
    for (int layer : {0, 1})
        ASSERT_TRUE (
            p.loadLayerFromFile (layer, user, "7", "Mine", "texture", 60, false, nullptr, nullptr, {}, {}, {}));
    ASSERT_TRUE (waitForReloads (p));
    EXPECT_GE (media.service.requestCount ("/sounds/restored.wav"), 1);

    for (int layer : {0, 1})
    {
        EXPECT_TRUE (hasSound (p, layer)) << "layer " << layer;
        EXPECT_EQ (deze::test::layerText (p, layer, &ZevirLayer::soundId), "7") << "layer " << layer;
    }
}

TEST_F (ZevirReload, ThousandsOfConcurrentRetriesKeepEveryLayersRecord)
{
    deze::test::MediaService media (folder);
    DezeZevirAudioProcessor p;
    // Four layers whose sounds the media host does not have (it answers 404). Their ids are
    // this test's own: a sound another test of the suite fetched stays in the shared home's
    // samples folder and would come back from there.
    restoreText (p, stateWithLayers ({savedLayer (0, "9041", {}, media.url ("gone-41.wav")),
                                      savedLayer (1, "9042", {}, media.url ("gone-42.wav")),
                                      savedLayer (2, "9043", {}, media.url ("gone-43.wav")),
                                      savedLayer (3, "9044", {}, media.url ("gone-44.wav"))}));
    ASSERT_TRUE (waitForReloads (p));
    ASSERT_EQ (p.pendingSounds.failures().size(), 4u);

    // The page's "Try again" pressed 2,000 times from eight threads at once: each retry
    // supersedes the one before, in whatever order the threads reach the records.
    std::vector<std::thread> pages;
    for (int t = 0; t < 8; ++t)
        pages.emplace_back (
            [&p]
            {
                for (int i = 0; i < 250; ++i)
                    p.retryFailedReloads();
            });
    for (auto& page : pages)
        page.join();
    ASSERT_TRUE (waitForReloads (p));
    ASSERT_TRUE (waitFor ([&p] { return !p.loadGate.busy(); }, 60000));
    for (int layer = 0; layer < DezeZevirAudioProcessor::numLayers; ++layer)
        EXPECT_EQ (p.pendingSounds.get (layer)["soundId"].toString(), juce::String (9041 + layer)) << "layer " << layer;
    EXPECT_EQ (p.pendingSounds.failures().size(), 4u);
}
