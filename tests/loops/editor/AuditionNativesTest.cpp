// The page's preview and transport functions against a real processor, with sounds served
// by a local catalog service on 127.0.0.1 (which can hold a download back).

#include "loops/editor/AuditionNatives.h"
#include "loops/library/SoundFiles.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "suite/state/SuiteState.h"
#include "tests/common/MediaHostStandIn.h"
#include "tests/common/NativeTestSupport.h"
#include "tools/catalog_service/CatalogService.h"

#include <gtest/gtest.h>

#include <optional>

using namespace deze;
using namespace deze::loops;

namespace
{
using test::pumpMessages;

juce::MemoryBlock toneWav (double seconds, double rate = 48000.0)
{
    return test::sineWavBytes (seconds, rate, 440.0f);
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    return test::pageObject (properties);
}

struct AuditionNatives : ::testing::Test
{
    DazoVozovaAudioProcessor processor;
    juce::Component editor;
    test::ServedSoundFiles served;
    juce::File& folder = served.folder;
    tools::CatalogService& service = served.service;
    std::optional<test::MediaHostStandIn> mediaHost;
    int pushes = 0;
    AuditionNativeContext context{processor,
                                  editor,
                                  {},
                                  SuiteState::instance(),
                                  [this] { ++pushes; },
                                  std::make_shared<std::atomic<juce::uint64>> (0)};
    platform::BridgeOptions options = withAuditionAndTransportNativeFunctions ({}, context);

    void SetUp() override
    {
        processor.prepareToPlay (48000.0, 512);
        std::string error;
        ASSERT_TRUE (served.start (error)) << error;
        mediaHost.emplace (SuiteState::instance(), service.baseUrl());
        SoundByteCache::forModule().clear();
    }
    void TearDown() override { processor.releaseResources(); }

    juce::String serve (const juce::String& name, const juce::MemoryBlock& bytes, int delayMs = 0)
    {
        return served.serve (name, bytes, delayMs);
    }

    std::shared_ptr<test::NativeAnswer> start (const juce::String& name, const juce::Array<juce::var>& args)
    {
        auto answer = std::make_shared<test::NativeAnswer>();
        for (const auto& f : options.getNativeFunctions())
            if (f.name == name)
                f.function (args,
                            [this, answer] (juce::var r)
                            {
                                EXPECT_FALSE (answer->answered) << "answered twice";
                                answer->reply = r;
                                answer->answered = true;
                                answer->pushesBefore = pushes;
                            });
        return answer;
    }

    juce::var call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        auto answer = start (name, args);
        test::waitForAnswer (*answer);
        EXPECT_TRUE (answer->answered) << name;
        return answer->reply;
    }

    static void waitFor (const test::NativeAnswer& answer)
    {
        test::waitForAnswer (answer);
        EXPECT_TRUE (answer.answered);
    }

    juce::String auditionSoundId()
    {
        const std::lock_guard<std::mutex> lock (processor.metadataMutex);
        return processor.auditionLane.soundId;
    }

    bool auditionSounds() { return processor.auditionLane.isPlaying.load() || processor.auditionQueued.load(); }
};
} // namespace

TEST_F (AuditionNatives, OnlyTheNewestPreviewStartsAndAStartPushesBeforeItsAnswer)
{
    // The first request's bytes arrive first, yet the second request came after it. Both are
    // served with a delay (the first's shorter), so that the second request is made before the
    // first's bytes arrive however slowly this thread runs: the two calls are all that lies
    // between them.
    const auto firstUrl = serve ("a.wav", toneWav (1.0), 300);
    const auto secondUrl = serve ("b.wav", toneWav (1.5), 900);
    auto first = start ("playNativeAudition", {object ({{"id", "1234"}, {"audioUrl", firstUrl}})});
    auto second = start ("playNativeAudition", {object ({{"id", "1235"}, {"audioUrl", secondUrl}})});
    waitFor (*first);
    waitFor (*second);
    EXPECT_EQ (
        juce::JSON::toString (first->reply, true),
        R"({"ok": false, "queued": false, "soundId": "1234", "duration": 0.0, "filePath": "", "error": "another preview came first"})");
    EXPECT_TRUE ((bool) second->reply["ok"]);
    EXPECT_NEAR ((double) second->reply["duration"], 1.5, 0.01);
    EXPECT_EQ (second->pushesBefore, 1);
    EXPECT_EQ (pushes, 1);
    EXPECT_EQ (auditionSoundId(), "1235");
    EXPECT_TRUE (auditionSounds());
    EXPECT_NEAR (SuiteState::instance().getSoundDuration (1235), 1.5, 0.05);
    EXPECT_LT (SuiteState::instance().getSoundDuration (1234), 0.0);
}

TEST_F (AuditionNatives, APauseOrAStopDuringASlowDownloadWins)
{
    for (const auto* overtaking : {"pauseNativeAudition", "stopNativeAudition", "stopAllTracks"})
    {
        SoundByteCache::forModule().clear();
        auto answer = start ("playNativeAudition",
                             {object ({{"id", "7"}, {"audioUrl", serve ("slow.wav", toneWav (1.0), 400)}})});
        pumpMessages (50);
        call (overtaking);
        waitFor (*answer);
        EXPECT_FALSE ((bool) answer->reply["ok"]) << overtaking;
        pumpMessages (50);
        EXPECT_FALSE (auditionSounds()) << overtaking;
    }

    // A stop that comes while the preview waits to decode (its bytes already fetched) also
    // wins: the request is asked again just before the sound is swapped in.
    {
        SoundByteCache::forModule().clear();
        std::unique_lock<std::mutex> decoding (processor.decodeMutex);
        auto waiting =
            start ("playNativeAudition", {object ({{"id", "9"}, {"audioUrl", serve ("held.wav", toneWav (1.0))}})});
        for (int i = 0; i < 200 && service.requestCount ("/sounds/held.wav") == 0; ++i)
            pumpMessages (10);
        pumpMessages (100);
        call ("stopNativeAudition");
        decoding.unlock();
        waitFor (*waiting);
        EXPECT_FALSE ((bool) waiting->reply["ok"]);
        EXPECT_FALSE (auditionSounds());
        EXPECT_EQ (auditionSoundId(), "");
    }

    // Clearing the lanes stops the current preview but lets one still loading start.
    SoundByteCache::forModule().clear();
    auto answer =
        start ("playNativeAudition", {object ({{"id", "8"}, {"audioUrl", serve ("slow2.wav", toneWav (1.0), 400)}})});
    pumpMessages (50);
    call ("clearAllTracks");
    waitFor (*answer);
    EXPECT_TRUE ((bool) answer->reply["ok"]);
    EXPECT_TRUE (auditionSounds());
}

TEST_F (AuditionNatives, RequestDefaultsPitchAndFailures)
{
    const auto url = serve ("p.wav", toneWav (1.0));
    processor.auditionLane.pitchSemitones = 0.0f;

    // A failed request (1024 bytes) stores no pitch and starts nothing.
    auto reply = call (
        "playNativeAudition",
        {object ({{"id", "9"}, {"pitch", 5}, {"audioUrl", serve ("short.mp3", juce::MemoryBlock (1024, true))}})});
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_TRUE (reply["error"].toString().contains ("1024 bytes, which is not a sound")) << reply["error"].toString();
    EXPECT_EQ (processor.auditionLane.pitchSemitones.load(), 0.0f);
    // An address off the catalog's media host is never dialled, and the reply says so.
    EXPECT_TRUE (
        call ("playNativeAudition", {object ({{"id", "8"}, {"audioUrl", "http://127.0.0.1:9/8.wav"}})})["error"]
            .toString()
            .contains ("is not the catalog's media host"));

    // A present key overrides its default, even with 0; the pitch is clamped after a start.
    reply = call ("playNativeAudition", {object ({{"id", "10"}, {"volume", 0}, {"pitch", 20}, {"audioUrl", url}})});
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (processor.auditionLane.gain.load(), 0.0f);
    EXPECT_EQ (processor.auditionLane.pitchSemitones.load(), 12.0f);
    reply = call ("playNativeAudition", {object ({{"id", "10"}, {"audioUrl", url}})});
    EXPECT_FLOAT_EQ (processor.auditionLane.gain.load(), 0.85f);

    EXPECT_EQ (juce::JSON::toString (call ("playNativeAudition"), true), R"({"ok": false})");
}

TEST_F (AuditionNatives, OneShotRule)
{
    struct Case
    {
        const char *category, *type;
        bool flag, oneShot;
    };
    const Case cases[] = {{"Drone", "", false, true},
                          {"ONE SHOTS", "", false, true},
                          {"snare shot", "", false, true},
                          {"loops", "One-Shot", false, true},
                          {"loops", "oneshot", false, false},
                          {"loops", "", true, true},
                          {"", "", false, false}};
    for (const auto& c : cases)
        EXPECT_EQ (previewIsOneShot (c.category, c.type, c.flag), c.oneShot) << c.category << " / " << c.type;
}

TEST_F (AuditionNatives, QuickSettersClampAndSeekOnlyALoadedPreview)
{
    EXPECT_EQ (juce::JSON::toString (call ("seekNativeAudition", {object ({{"progress", 0.5}})}), true),
               R"({"ok": true})");
    EXPECT_EQ (processor.auditionLane.readPosition.load(), 0.0);

    call ("setNativeAuditionVolume", {object ({{"volume", 3}})});
    EXPECT_EQ (processor.auditionLane.gain.load(), 1.0f);
    call ("setNativeAuditionVolume", {object ({{"volume", -1}})});
    EXPECT_EQ (processor.auditionLane.gain.load(), 0.0f);
    call ("setNativeAuditionVolume", {}); // no argument: unchanged
    EXPECT_EQ (processor.auditionLane.gain.load(), 0.0f);
    call ("setNativeAuditionPitch", {object ({{"semitones", 20}})});
    EXPECT_EQ (processor.auditionLane.pitchSemitones.load(), 12.0f);
    call ("setNativeAuditionLoop", {true}); // not an object: reads false
    EXPECT_FALSE (processor.auditionLane.isLoop.load());

    ASSERT_TRUE ((bool) call ("playNativeAudition",
                              {object ({{"id", "11"}, {"audioUrl", serve ("s.wav", toneWav (1.0))}})})["ok"]);
    call ("seekNativeAudition", {object ({{"progress", 1.5}})});
    EXPECT_EQ (processor.auditionLane.readPosition.load(), processor.auditionLane.playableLength.load());
    call ("pauseNativeAudition");
    EXPECT_FALSE (auditionSounds());
    EXPECT_TRUE (processor.auditionLane.isLoaded.load());
    EXPECT_TRUE (call ("resumeNativeAudition")["ok"]);
    EXPECT_TRUE (auditionSounds());
}

TEST_F (AuditionNatives, TransportReleasesWaitingStartsAndPushes)
{
    // Two lanes and the preview wait for the next bar while the host plays in sync.
    processor.setSyncEnabled (true);
    processor.hostIsPlaying = true;
    for (int lane = 0; lane < 2; ++lane)
        ASSERT_TRUE (processor.loadLaneFromBytes (lane, toneWav (2.0), false, "l" + juce::String (lane), "t", 0.85f,
                                                  true, 120.0, false, nullptr, nullptr));
    processor.setLanePlaying (0, true, -1.0);
    processor.setLanePlaying (1, true, -1.0);
    ASSERT_TRUE ((bool) call ("playNativeAudition",
                              {object ({{"id", "12"}, {"audioUrl", serve ("q.wav", toneWav (1.0))}})})["queued"]);
    ASSERT_TRUE (processor.lanes[0].isQueued.load() && processor.lanes[1].isQueued.load());

    call ("setNativeSyncEnabled", {object ({{"division", 2}})});
    EXPECT_TRUE (processor.lanes[0].isQueued.load());
    EXPECT_TRUE (processor.auditionQueued.load());
    call ("setNativeSyncEnabled", {object ({})}); // changes nothing
    EXPECT_TRUE (processor.syncEnabled.load());
    call ("setNativeSyncEnabled", {object ({{"division", 3}})});
    for (int lane = 0; lane < 2; ++lane)
    {
        EXPECT_FALSE (processor.lanes[(size_t) lane].isQueued.load());
        EXPECT_TRUE (processor.lanes[(size_t) lane].isPlaying.load());
    }
    EXPECT_FALSE (processor.auditionQueued.load());
    EXPECT_TRUE (processor.auditionLane.isPlaying.load());

    // Every lane muted: nothing starts, the state is still pushed.
    call ("stopAllTracks");
    for (auto& lane : processor.lanes)
        lane.muted = true;
    const int before = pushes;
    call ("playAllTracks");
    EXPECT_EQ (pushes, before + 1);
    EXPECT_FALSE (processor.lanes[0].isPlaying.load() || processor.lanes[0].isQueued.load());

    // The switches push the new state and answer the engine's value.
    int switchPushes = pushes;
    EXPECT_FALSE ((bool) call ("setNativeBpmSyncEnabled", {object ({})})["bpmSyncEnabled"]);
    EXPECT_FALSE (processor.bpmSyncEnabled.load());
    EXPECT_TRUE ((bool) call ("setNativeBpmSyncEnabled", {object ({{"enabled", true}})})["bpmSyncEnabled"]);
    EXPECT_TRUE (processor.bpmSyncEnabled.load());
    const auto synced = call ("setNativeSyncEnabled", {object ({{"enabled", false}, {"division", 1}})});
    EXPECT_FALSE ((bool) synced["syncEnabled"]);
    EXPECT_EQ ((int) synced["quantizeDivision"], 1);
    EXPECT_EQ (pushes, switchPushes + 3);
    call ("setNativeSyncEnabled", {object ({{"enabled", true}, {"division", 3}})});

    int pushesBefore = pushes;
    EXPECT_FALSE ((bool) call ("setNativeSmartLoopEnabled", {false})["smartLoopEnabled"]);
    EXPECT_TRUE ((bool) call ("setNativeSmartLoopEnabled", {object ({{"enabled", true}})})["smartLoopEnabled"]);
    EXPECT_EQ (pushes, pushesBefore + 2);
    EXPECT_TRUE ((bool) call ("setNativeSmartLoopEnabled")["smartLoopEnabled"]);
    EXPECT_EQ (pushes, pushesBefore + 2);

    call ("setNativeTrackPitch", {object ({{"trackIndex", 1}, {"semitones", 30}})});
    EXPECT_EQ (processor.getEngineSnapshot().tracks[1].pitch, 12.0f);
    EXPECT_TRUE ((bool) call ("setNativeTrackPitch", {object ({{"trackIndex", 4}, {"semitones", 3}})})["ok"]);
}

// A preview's address off the catalog's media host is never fetched (a second local service
// stands for the other host).
TEST_F (AuditionNatives, APreviewOffTheMediaHostIsNeverFetched)
{
    test::ServedSoundFiles foreign;
    std::string error;
    ASSERT_TRUE (foreign.start (error)) << error;
    const auto elsewhere = foreign.serve ("elsewhere.wav", toneWav (1.0));
    EXPECT_FALSE ((bool) call ("playNativeAudition", {object ({{"id", "4401"}, {"audioUrl", elsewhere}})})["ok"]);
    EXPECT_EQ (foreign.service.requestCount ("/sounds/elsewhere.wav"), 0);
    EXPECT_FALSE (auditionSounds());
}
