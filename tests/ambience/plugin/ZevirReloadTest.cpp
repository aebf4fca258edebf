// The reload that follows a restore of "Deze Zevir", against what a shared project may hold:
// a newer restore or the processor's teardown never waits for a reload's decode (four long
// layers at 96 kHz), and a layer's sound is downloaded only from the catalog's media host,
// never from any other address the project names.

#include "tests/ambience/plugin/ZevirReloadTestUtil.h"
#include "tests/ambience/plugin/ZevirSceneTestUtil.h"
#include "tests/common/AmbienceFixtures.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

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

    // Four layers naming one minute of 96 kHz stereo noise each: a reload of several seconds.
    juce::String fourLongLayers()
    {
        const auto path = writeFile ("long.wav", fixtures::noiseWav (60.0, 96000.0, 2, 0.3f)).getFullPathName();
        return stateWithLayers ({savedLayer (0, "0", path, {}), savedLayer (1, "0", path, {}),
                                 savedLayer (2, "0", path, {}), savedLayer (3, "0", path, {})});
    }
};
deze::test::TempHome* ZevirReload::home = nullptr;

using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}
} // namespace

TEST_F (ZevirReload, ARestoreDuringAFourLayerReloadReturnsAtOnceAndTheOldDecodeStops)
{
    const auto longLayers = fourLongLayers();
    DezeZevirAudioProcessor p;
    restoreText (p, longLayers);
    ASSERT_EQ (p.layerReloadsStarted.load(), 1);
    // Layer A is in; the job is now decoding layer B.
    ASSERT_TRUE (waitFor ([&] { return hasSound (p, 0); }));

    const auto emptyLayers = stateWithLayers ({savedLayer (0, "", {}, {}, false), savedLayer (1, "", {}, {}, false),
                                               savedLayer (2, "", {}, {}, false), savedLayer (3, "", {}, {}, false)});
    // The same restore on an idle processor, timed under the same load: waiting for the old
    // decode would add hundreds of milliseconds; a busy machine only stretches both alike.
    double idleMs = 0.0;
    {
        DezeZevirAudioProcessor idle;
        const auto idleStart = Clock::now();
        restoreText (idle, emptyLayers);
        idleMs = millisecondsSince (idleStart);
    }

    const auto start = Clock::now();
    restoreText (p, emptyLayers);
    const double restoreMs = millisecondsSince (start);
    EXPECT_LT (restoreMs, 50.0 + 3.0 * idleMs) << "an idle restore took " << idleMs << " ms";

    // The superseded job gives up within a read block or a slice of an analysis pass, long
    // before layer B's load (over half a second here) would end, and none of its sounds lands
    // in the layers this state leaves empty.
    ASSERT_TRUE (waitForReloads (p, 5000));
    const double jobEndMs = millisecondsSince (start);
    EXPECT_LT (jobEndMs, 250.0);
    for (int layer = 0; layer < DezeZevirAudioProcessor::numLayers; ++layer)
        EXPECT_FALSE (hasSound (p, layer)) << "layer " << layer;
}

TEST_F (ZevirReload, DeletingTheProcessorDuringAFourLayerReloadReturnsAtOnce)
{
    const auto longLayers = fourLongLayers();
    auto p = std::make_unique<DezeZevirAudioProcessor>();
    restoreText (*p, longLayers);
    ASSERT_TRUE (waitFor ([&] { return hasSound (*p, 0); }));

    // Deleting an idle processor, timed under the same load, as the yardstick.
    double idleMs = 0.0;
    {
        auto idle = std::make_unique<DezeZevirAudioProcessor>();
        const auto idleStart = Clock::now();
        idle.reset();
        idleMs = millisecondsSince (idleStart);
    }

    const auto start = Clock::now();
    p.reset();
    EXPECT_LT (millisecondsSince (start), 50.0 + 3.0 * idleMs) << "deleting an idle processor took " << idleMs << " ms";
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
