// The page's lane functions against a real processor: sounds loaded from local WAV files,
// the samples folder and a local catalog service on 127.0.0.1, waveform peaks, clearing,
// and the lane and master setters.

#include "loops/editor/LaneNatives.h"
#include "loops/editor/InstanceStateNatives.h"
#include "loops/library/SoundFiles.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "loops/plugin/LoopsStateBlob.h"
#include "suite/plugin/SoundReloadsReply.h"
#include "suite/state/SuiteState.h"
#include "tests/common/MediaHostStandIn.h"
#include "tests/common/NativeTestSupport.h"
#include "tools/catalog_service/CatalogService.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <thread>

using namespace deze;
using namespace deze::loops;

namespace
{
using test::pumpMessages;

// The arguments are seconds, sample rate in Hz and pitch in Hz, so toneWav (2.0, 48000.0, 440.0)
// covers 96000 sample frames. The tests later compare the length given here with the duration a
// lane function reports.
juce::MemoryBlock toneWav (double seconds, double rate, float frequency)
{
    return test::sineWavBytes (seconds, rate, frequency);
}

// Replies are compared as one-line text because two separately built juce objects are unequal
// under ==, which compares the object pointers. The order of the properties therefore counts too.
juce::String json (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

// Joins the property names in the order they were set, so an expected key list also pins the order
// of the reply. A reply that is not an object gives an empty string.
juce::String keysOf (const juce::var& reply)
{
    juce::StringArray keys;
    if (auto* o = reply.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys.joinIntoString (",");
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    return test::pageObject (properties);
}

// A processor with its lane functions, a component standing in for the editor, a local
// catalog service serving sound files, and a record of the state pushes.
struct LaneNatives : ::testing::Test
{
    // Declaration order matters from here on: context holds references to the processor and the
    // editor, and the two references after served point into it, so those three must be
    // constructed first and destroyed last.
    DazoVozovaAudioProcessor processor;
    juce::Component editor;
    test::ServedSoundFiles served;
    juce::File& folder = served.folder;
    tools::CatalogService& service = served.service;
    // Optional because it is built from the service's base URL, which SetUp reads once the service
    // has started. Being declared after served, it is also gone before the service is.
    std::optional<test::MediaHostStandIn> mediaHost;
    // Raised by the callback in context each time a lane function pushes state. Tests compare it
    // before and after a call instead of expecting an absolute number, except where the count is
    // still known from the start.
    int pushes = 0;
    LaneNativeContext context{processor, editor, {}, SuiteState::instance(), [this] { ++pushes; }};

    void SetUp() override
    {
        processor.prepareToPlay (48000.0, 512);
        std::string error;
        // A service that fails to start ends SetUp here with mediaHost still empty; GoogleTest
        // then skips the test body but still runs TearDown.
        ASSERT_TRUE (served.start (error)) << error;
        mediaHost.emplace (SuiteState::instance(), service.baseUrl());
        // The byte cache belongs to the module, not to this fixture, so sounds from an earlier
        // test could still be in it. Left there, they could answer a load without a download and
        // upset the request counts checked below.
        SoundByteCache::forModule().clear();
    }
    void TearDown() override { processor.releaseResources(); }

    // Returns the address to pass as audioUrl. The service counts requests and applies faults
    // under "/sounds/" plus the name, so "503.wav" is looked up as "/sounds/503.wav".
    juce::String serve (const juce::String& name, const juce::MemoryBlock& bytes, int delayMs = 0)
    {
        return served.serve (name, bytes, delayMs);
    }

    // Writes the bytes to a "local" subfolder, creating it if needed and replacing a file of the
    // same name, so a test can name the file in localWavPath.
    juce::File localFile (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = folder.getChildFile ("local").getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    // Calls a lane function and waits (pumping the message thread) for its one answer.
    std::shared_ptr<test::NativeAnswer> start (void (*function) (const LaneNativeContext&,
                                                                 const juce::Array<juce::var>&,
                                                                 platform::NativeFunctionCompletion),
                                               const juce::Array<juce::var>& args)
    {
        // Shared with the callback, because a load may answer long after this method has returned,
        // and the record must still exist then.
        auto answer = std::make_shared<test::NativeAnswer>();
        function (context, args,
                  [this, answer] (juce::var r)
                  {
                      // The completion must run once per call. A second answer fails the test here
                      // instead of silently overwriting the first.
                      EXPECT_FALSE (answer->answered) << "answered twice";
                      answer->reply = r;
                      answer->answered = true;
                      // Copies the push count at the moment of the answer. If the load's own push
                      // is already included, the push came first.
                      answer->pushesBefore = pushes;
                  });
        // Returns without pumping messages, so a caller can check whether the function answered
        // inside the call itself or still has work under way.
        return answer;
    }

    static void waitFor (const test::NativeAnswer& answer)
    {
        // The check after the wait turns a wait that ended with no answer into a test failure. It
        // does not stop the test, so the caller may then go on with an empty reply.
        test::waitForAnswer (answer);
        EXPECT_TRUE (answer.answered);
    }

    // Start and wait in one step, for tests that need just the final reply. Tests that act while a
    // load is under way use start and waitFor separately.
    juce::var call (void (*function) (const LaneNativeContext&, const juce::Array<juce::var>&,
                                      platform::NativeFunctionCompletion),
                    const juce::Array<juce::var>& args)
    {
        auto answer = start (function, args);
        waitFor (*answer);
        return answer->reply;
    }

    juce::String laneSoundId (int lane)
    {
        // The sound id is a string guarded by the metadata mutex, unlike isLoaded, muted or gain,
        // which the tests read as atomics without a lock.
        const std::lock_guard<std::mutex> lock (processor.metadataMutex);
        return processor.lanes[(size_t) lane].soundId;
    }
};

// Calls a registered function by name through the options, answered at once.
juce::var callNamed (const platform::BridgeOptions& options, const juce::String& name,
                     const juce::Array<juce::var>& args)
{
    // The callback writes to these two locals by reference, so this helper suits just those
    // functions that answer before they return. A later answer would write to variables that no
    // longer exist.
    juce::var reply;
    bool answered = false;
    for (const auto& f : options.getNativeFunctions())
        if (f.name == name)
            f.function (args,
                        [&] (juce::var r)
                        {
                            reply = r;
                            answered = true;
                        });
    // Fails both for a name that is not registered and for a function that did not answer at once;
    // the name in the message tells which call it was.
    EXPECT_TRUE (answered) << name;
    return reply;
}
} // namespace

// Three loads go to three lanes, and each step takes away the source used before it: first a
// usable local file, then one that is too small, then none. The push count runs on through all
// three.
TEST_F (LaneNatives, LoadsFromTheLocalFileThenTheSamplesFolderThenTheCatalogAndPushesBeforeAnswering)
{
    const auto loop = toneWav (2.0, 48000.0, 440.0);

    // A valid local WAV is loaded from that file even without an address.
    const auto local = localFile ("Local Loop.wav", loop);
    auto reply = call (
        &setNativeTrackSound,
        {object (
            {{"trackIndex", 1}, {"id", 501}, {"title", "Local Loop"}, {"localWavPath", local.getFullPathName()}})});
    EXPECT_EQ (keysOf (reply),
               "ok,trackIndex,soundId,filePath,localWavPath,isPlaying,isQueued,bpm,cleanLoopBeats,peaks,"
               "duration");
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["soundId"].toString(), "501");
    EXPECT_EQ (reply["filePath"].toString(), local.getFullPathName());
    EXPECT_EQ (reply["localWavPath"].toString(), local.getFullPathName());
    // With no point count in the request, a loaded lane reports 500 peaks, the same number the
    // waveform function uses by default.
    EXPECT_EQ (reply["peaks"].size(), 500);
    EXPECT_NEAR ((double) reply["duration"], 2.0, 0.01);
    EXPECT_EQ (pushes, 1);
    EXPECT_EQ (laneSoundId (1), "501");
    // The load also leaves the sound's length in the suite state under its numeric id, here 501,
    // where it can be read without the lane.
    EXPECT_NEAR (SuiteState::instance().getSoundDuration (501), 2.0, 0.05);

    // A local file of 2048 bytes is passed over for the samples-folder file of the sound.
    const auto small = localFile ("small.wav", juce::MemoryBlock (2048, true));
    // The path is derived from the id and the title, so the request below must carry the same
    // "502" and "Folder Loop" for the load to find this file.
    const auto samplesFile = localWavPathFor (SuiteState::instance(), "502", "Folder Loop");
    samplesFile.getParentDirectory().createDirectory();
    samplesFile.replaceWithData (loop.getData(), loop.getSize());
    reply = call (
        &setNativeTrackSound,
        {object (
            {{"trackIndex", 2}, {"id", "502"}, {"title", "Folder Loop"}, {"localWavPath", small.getFullPathName()}})});
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["filePath"].toString(), samplesFile.getFullPathName());
    // Removed straight away so that the file does not stay in the samples folder, where another
    // run could pick it up.
    samplesFile.deleteFile();

    // Neither: the catalog's address, downloaded; no file path.
    const auto url = serve ("503.wav", loop);
    auto answer = start (&setNativeTrackSound, {object ({{"trackIndex", 0}, {"id", "503"}, {"audioUrl", url}})});
    // The download cannot have been answered yet, as nothing has pumped the message thread since
    // the call.
    EXPECT_FALSE (answer->answered);
    waitFor (*answer);
    EXPECT_TRUE ((bool) answer->reply["ok"]);
    EXPECT_EQ (answer->reply["filePath"].toString(), "");
    // Two earlier loads pushed once each, so 3 means that this load's own push was already counted
    // when its answer arrived. A push after the answer would give 2 here.
    EXPECT_EQ (answer->pushesBefore, 3) << "the state is pushed before the answer";
    EXPECT_EQ (service.requestCount ("/sounds/503.wav"), 1);
}

TEST_F (LaneNatives, FailedLoadsReportTheLaneAsItWasAndStillPush)
{
    const auto loop = toneWav (2.0, 48000.0, 440.0);
    // No trackIndex is given, so the sound goes to lane 0. It is the known state that the failing
    // loads below must leave untouched.
    ASSERT_TRUE (
        (bool) call (&setNativeTrackSound, {object ({{"id", "600"}, {"audioUrl", serve ("600.wav", loop)}})})["ok"]);
    // Kept to show after the loop that no failed load changed the lane's timing, in addition to
    // its sound id.
    const auto before = processor.getLaneLoopBeats (0);

    // The two sizes lie on either side of the smallest download accepted as a sound, so two
    // different error texts are expected for nearly equal files.
    juce::MemoryBlock b1024 (1024, true), b1025 (1025, true);
    const auto failing = serve ("604.wav", loop);
    tools::ServedFault serverError;
    serverError.status = 500;
    served.service.setFault ("/sounds/604.wav", serverError);
    // A failed load still describes the lane, with its playing state and tempo, but carries an
    // error in place of the peaks and duration of a successful one.
    const auto laneKeys =
        juce::String ("ok,trackIndex,soundId,filePath,localWavPath,error,isPlaying,isQueued,bpm,cleanLoopBeats");
    struct Case
    {
        juce::var request;
        juce::String keys, why;
    };
    // The cases cover a body that is too short, one that cannot be decoded, two HTTP errors, a
    // foreign host, a scheme other than the web's, and two lane indexes out of range. The foreign
    // host differs from the service by its port, so the port is part of the comparison.
    const Case cases[] = {
        // 1024 bytes never reach the processor; 1025 bytes do (and do not decode).
        {object ({{"id", "601"}, {"audioUrl", serve ("601.mp3", b1024)}}), laneKeys,
         "1024 bytes, which is not a sound"},
        {object ({{"id", "602"}, {"audioUrl", serve ("602.mp3", b1025)}}), laneKeys,
         "not a sound this plug-in can read"},
        {object ({{"id", "604"}, {"audioUrl", failing}}), laneKeys, "answered HTTP 500"},
        {object ({{"id", "605"}, {"audioUrl", juce::String (service.baseUrl()) + "/sounds/605.wav"}}), laneKeys,
         "answered HTTP 404"},
        {object ({{"id", "606"}, {"audioUrl", "http://127.0.0.1:9/606.wav"}}), laneKeys,
         "its address 127.0.0.1:9 is not the catalog's media host"},
        {object ({{"id", "607"}, {"audioUrl", "file:///etc/passwd"}}), laneKeys, "not a web address"},
        // A lane outside 0..3: only the common keys.
        {object ({{"trackIndex", 4}, {"id", "603"}, {"audioUrl", serve ("603.wav", loop)}}),
         "ok,trackIndex,soundId,filePath,localWavPath,error", ""},
        {object ({{"trackIndex", -1}, {"id", "603"}}), "ok,trackIndex,soundId,filePath,localWavPath,error", ""},
    };
    for (const auto& c : cases)
    {
        const int pushesBefore = pushes;
        const auto reply = call (&setNativeTrackSound, {c.request});
        EXPECT_FALSE ((bool) reply["ok"]) << juce::JSON::toString (c.request);
        EXPECT_EQ (keysOf (reply), c.keys) << juce::JSON::toString (c.request);
        EXPECT_TRUE (reply["error"].toString().contains (c.why)) << reply["error"].toString().toStdString();
        // A failure pushes exactly once as well, even when the lane index names no lane.
        EXPECT_EQ (pushes, pushesBefore + 1);
        // Checked after each case, so a request that wrongly replaced the sound of lane 0 is
        // caught at the case that did it.
        EXPECT_EQ (laneSoundId (0), "600");
    }
    EXPECT_EQ (processor.getLaneLoopBeats (0), before);

    // Without an argument there is no lane or sound to describe, so the reply is the bare failure
    // with no other keys.
    EXPECT_EQ (json (call (&setNativeTrackSound, {})), json (object ({{"ok", false}})));
}

TEST_F (LaneNatives, RestoringTheSoundALaneHoldsAnswersAtOnceAndChangesNothing)
{
    const auto loop = toneWav (2.0, 48000.0, 440.0);
    const auto url = serve ("700.wav", loop);
    ASSERT_TRUE (
        (bool) call (&setNativeTrackSound, {object ({{"trackIndex", 3}, {"id", "700"}, {"audioUrl", url}})})["ok"]);
    // The lane is set playing first, so the isPlaying checked below is the lane's own state and
    // also shows that the restore did not stop it.
    processor.setLanePlaying (3, true, 0.0);
    const int pushesBefore = pushes;

    auto answer = start (
        &setNativeTrackSound,
        {object ({{"trackIndex", 3}, {"id", "700"}, {"audioUrl", url}, {"restoreOnly", true}, {"autoPlay", true}})});
    // Checked before any messages are pumped: the answer must already have come within the call,
    // which leaves no room for a download.
    ASSERT_TRUE (answer->answered);
    // This shortcut has its own shorter reply, without localWavPath, tempo or peaks, so code that
    // reads those keys must cope with their absence.
    EXPECT_EQ (keysOf (answer->reply), "ok,trackIndex,soundId,filePath,isPlaying,isQueued,duration");
    EXPECT_TRUE ((bool) answer->reply["ok"]);
    // Empty because the lane was loaded from an address and not from a file on disk.
    EXPECT_EQ (answer->reply["filePath"].toString(), "");
    EXPECT_TRUE ((bool) answer->reply["isPlaying"]);
    EXPECT_NEAR ((double) answer->reply["duration"], 2.0, 0.01);
    // Gives a push that was merely postponed to the message thread 50 ms to show up before the
    // count is compared.
    pumpMessages (50);
    EXPECT_EQ (pushes, pushesBefore);
    EXPECT_EQ (service.requestCount ("/sounds/700.wav"), 1);

    // Another id reloads the lane, never auto-playing a restore.
    processor.setLanePlaying (3, false, -1.0);
    const auto reply = call (&setNativeTrackSound, {object ({{"trackIndex", 3},
                                                             {"id", "701"},
                                                             {"audioUrl", serve ("701.wav", loop)},
                                                             {"restoreOnly", true},
                                                             {"autoPlay", true}})});
    EXPECT_TRUE ((bool) reply["ok"]);
    // The request asks for both restoreOnly and autoPlay, and the lane was stopped just above.
    // Restoring wins, so the new sound must be loaded but silent.
    EXPECT_FALSE ((bool) reply["isPlaying"]);
    EXPECT_EQ (laneSoundId (3), "701");
}

TEST_F (LaneNatives, AnOlderSlowerLoadNeverReplacesANewerLoadOfTheSameLane)
{
    const auto slowLoop = toneWav (2.0, 48000.0, 300.0);
    const auto fastLoop = toneWav (2.0, 48000.0, 600.0);
    const auto slowUrl = serve ("slow.wav", slowLoop);
    tools::ServedFault hold;
    hold.held = true; // the older load's download waits until the newer load has ended
    service.setFault ("/sounds/slow.wav", hold);

    // Started first and left waiting on its held download, so it is certain to be the older of the
    // two loads.
    auto older = start (&setNativeTrackSound, {object ({{"trackIndex", 0}, {"id", "800"}, {"audioUrl", slowUrl}})});
    // This one reads a local file and so needs nothing from the held service. The call returns
    // once the lane has its new sound.
    const auto newer = call (
        &setNativeTrackSound,
        {object (
            {{"trackIndex", 0}, {"id", "801"}, {"localWavPath", localFile ("fast.wav", fastLoop).getFullPathName()}})});
    EXPECT_TRUE ((bool) newer["ok"]);
    // A default fault replaces the held one and lets the old download finish. It has to happen
    // after the newer load has ended, or the two could finish in either order.
    service.setFault ("/sounds/slow.wav", {});
    waitFor (*older);
    EXPECT_FALSE ((bool) older->reply["ok"]) << "the overtaken load is dropped";
    EXPECT_TRUE ((bool) older->reply["superseded"]) << "and says it was overtaken, which is no failure to show";
    // The sound is checked after the old load has answered, since that is the moment at which a
    // late result could have overwritten lane 0.
    EXPECT_EQ (laneSoundId (0), "801");
}

TEST_F (LaneNatives, ALoadStillOnItsWayWhenTheLanesAreClearedLeavesThemEmpty)
{
    const auto loop = toneWav (2.0, 48000.0, 300.0);
    const auto url = serve ("late.wav", loop);
    tools::ServedFault hold;
    hold.held = true;
    // Set before the load starts; otherwise the download could be over before the lanes are
    // cleared.
    service.setFault ("/sounds/late.wav", hold);

    auto load = start (&setNativeTrackSound, {object ({{"trackIndex", 1}, {"id", "810"}, {"audioUrl", url}})});
    processor.clearAllLanes(); // "Clear all" while the sound downloads
    service.setFault ("/sounds/late.wav", {});
    waitFor (*load);
    // Clearing counts as overtaking, just as a newer load does: the late result is dropped and
    // marked as superseded.
    EXPECT_FALSE ((bool) load->reply["ok"]);
    EXPECT_TRUE ((bool) load->reply["superseded"]);
    EXPECT_FALSE (processor.lanes[1].isLoaded.load()) << "the cleared lane stays empty";
    EXPECT_EQ (laneSoundId (1), "");
}

TEST_F (LaneNatives, WaveformPeaksComeFromTheCacheWithTheirPointCount)
{
    const auto loop = toneWav (1.5, 48000.0, 440.0);
    const auto url = serve ("900.wav", loop);
    struct Case
    {
        juce::var targetBars;
        int points;
    };
    // No targetBars gives 500 points, 5 is raised to 10, 5000 is lowered to 1000, and 64 lies
    // between those limits and is used as it is.
    for (const auto& c : {Case{{}, 500}, Case{5, 10}, Case{5000, 1000}, Case{64, 64}})
    {
        auto request = object ({{"id", "900"}, {"title", "t"}, {"audioUrl", url}});
        // A void value stands for a request without the key, so the key is left out and not sent
        // as an empty value.
        if (!c.targetBars.isVoid())
            request.getDynamicObject()->setProperty ("targetBars", c.targetBars);
        const auto reply = call (&getNativeWaveformPeaks, {request});
        EXPECT_EQ (keysOf (reply), "id,ok,peaks,duration");
        EXPECT_EQ (reply["peaks"].size(), c.points);
        EXPECT_NEAR ((double) reply["duration"], 1.5, 0.01);
    }
    // Reading a waveform changes no lane, so none of the four calls may push state.
    EXPECT_EQ (pushes, 0);

    // A sound that only lies in the samples folder is not found here.
    const auto samplesFile = localWavPathFor (SuiteState::instance(), "901", "Only Local");
    samplesFile.getParentDirectory().createDirectory();
    samplesFile.replaceWithData (loop.getData(), loop.getSize());
    // The same kind of file was enough for setNativeTrackSound, but this function needs an
    // address. The failed reply carries just the id and ok.
    EXPECT_EQ (json (call (&getNativeWaveformPeaks, {object ({{"id", "901"}, {"title", "Only Local"}})})),
               json (object ({{"id", "901"}, {"ok", false}})));
    samplesFile.deleteFile();
    EXPECT_EQ (json (call (&getNativeWaveformPeaks, {})), json (object ({{"ok", false}})));
}

TEST_F (LaneNatives, ClearingReadsTheLaneFromEveryArgumentFormAndAlwaysPushes)
{
    struct Case
    {
        juce::var argument;
        int lane;
    };
    // Whole numbers, objects with trackIndex and strings can name a lane. A string is read by its
    // leading digits, so "2abc" is 2, leading blanks are skipped, and "abc" becomes 0, which is a
    // real lane. Fractions, booleans, an empty object and arrays give -1, meaning no lane.
    const Case cases[] = {{1, 1},
                          {(juce::int64) 2, 2},
                          {object ({{"trackIndex", 1}}), 1},
                          {"1", 1},
                          {"{\"trackIndex\":1}", 1},
                          {"2abc", 2},
                          {"  3", 3},
                          {"abc", 0},
                          {1.5, -1},
                          {true, -1},
                          {object ({}), -1},
                          {juce::Array<juce::var>{1}, -1}};
    for (const auto& c : cases)
        EXPECT_EQ (laneIndexOfClearArgument (c.argument), c.lane) << juce::JSON::toString (c.argument);

    // Clearing lane 1 of four loaded lanes moves lanes 2 and 3 down.
    const auto loop = toneWav (1.0, 48000.0, 440.0);
    // Fills the lanes with ids 1000 to 1003, so that after the clearing each id shows where its
    // sound went.
    for (int lane = 0; lane < 4; ++lane)
        ASSERT_TRUE ((bool) call (&setNativeTrackSound,
                                  {object ({{"trackIndex", lane},
                                            {"id", 1000 + lane},
                                            {"audioUrl", serve (juce::String (1000 + lane) + ".wav", loop)}})})["ok"]);
    int pushesBefore = pushes;
    // Expected result by lane: 1000, 1002, 1003, empty. An index the page held for a later lane is
    // off by one after this call.
    EXPECT_EQ (json (call (&clearNativeTrackSound, {1})), json (object ({{"ok", true}})));
    EXPECT_EQ (pushes, pushesBefore + 1);
    EXPECT_EQ (laneSoundId (1), "1002");
    EXPECT_EQ (laneSoundId (2), "1003");
    EXPECT_FALSE (processor.lanes[3].isLoaded.load());

    // Nothing named: nothing cleared, still pushed; no argument: no push.
    for (const auto& nothing : {juce::var (1.5), juce::var (4), juce::var (-1)})
    {
        pushesBefore = pushes;
        // The reply is the same as for a real clearing, so a caller cannot learn from it whether a
        // lane was emptied.
        EXPECT_EQ (json (call (&clearNativeTrackSound, {nothing})), json (object ({{"ok", true}})));
        EXPECT_EQ (pushes, pushesBefore + 1);
        EXPECT_TRUE (processor.lanes[0].isLoaded.load());
    }
    pushesBefore = pushes;
    EXPECT_EQ (json (call (&clearNativeTrackSound, {})), json (object ({{"ok", true}})));
    EXPECT_EQ (pushes, pushesBefore);
}

TEST_F (LaneNatives, SettersApplyTheirDefaultsClampsAndReplies)
{
    // Registers the lane functions on empty options, so callNamed goes through the same names and
    // argument arrays the page uses.
    const auto options = withLaneNativeFunctions ({}, context);
    const auto loop = toneWav (1.0, 48000.0, 440.0);
    ASSERT_TRUE (
        (bool) call (&setNativeTrackSound,
                     {object ({{"trackIndex", 0}, {"id", "1100"}, {"audioUrl", serve ("1100.wav", loop)}})})["ok"]);

    // Bare true against {"ok": true}.
    EXPECT_EQ (callNamed (options, "setNativeTrackRegion", {object ({{"trackIndex", 0}})}), juce::var (true));
    EXPECT_EQ (json (callNamed (options, "setNativeTrackParams", {object ({{"trackIndex", 1}, {"volume", 0.5}})})),
               json (object ({{"ok", true}})));

    // A missing volume reads 0; a bare number is lane 0 with every key absent.
    callNamed (options, "setNativeTrackParams", {object ({{"trackIndex", 2}, {"mute", true}})});
    // Volume is not a change relative to the current gain: a request that just mutes also sets the
    // gain to 0. A caller has to send the volume each time.
    EXPECT_EQ (processor.lanes[2].gain.load(), 0.0f);
    EXPECT_TRUE (processor.lanes[2].muted.load());
    callNamed (options, "setNativeTrackParams", {0.9});
    // The 0.9 is not taken as a volume. The bare number addresses lane 0, and its absent volume
    // reads as 0.
    EXPECT_EQ (processor.lanes[0].gain.load(), 0.0f);

    // Only "setNativeTrackPlaying" with an argument pushes.
    int pushesBefore = pushes;
    // Lane 7 does not exist, yet the reply has its full set of keys and the state is pushed.
    EXPECT_EQ (keysOf (callNamed (options, "setNativeTrackPlaying", {object ({{"trackIndex", 7}, {"playing", true}})})),
               "ok,isLoaded,isPlaying,isQueued");
    EXPECT_EQ (pushes, pushesBefore + 1);
    callNamed (options, "setNativeTrackPlaying", {});
    EXPECT_EQ (pushes, pushesBefore + 1);
    auto reply = callNamed (options, "setNativeTrackPlaying", {object ({{"trackIndex", 2}, {"playing", true}})});
    // Lane 2 holds no sound, so the request to play has no effect and the reply says so.
    EXPECT_FALSE ((bool) reply["isLoaded"]);
    EXPECT_FALSE ((bool) reply["isPlaying"]);
    // Muted beforehand so that the last check of this step can show that starting a lane also
    // unmutes it.
    processor.lanes[0].muted = true;
    reply = callNamed (options, "setNativeTrackPlaying", {object ({{"trackIndex", 0}, {"playing", true}})});
    // Whether the lane starts at once or waits in the queue is left open here; either one counts
    // as started.
    EXPECT_TRUE ((bool) reply["isPlaying"] || (bool) reply["isQueued"]);
    EXPECT_FALSE (processor.lanes[0].muted.load());

    // Output buses: only 1 selects the lane's own output.
    callNamed (options, "setNativeTrackOutputBus", {object ({{"trackIndex", 1}, {"mode", 2}})});
    // Mode 2 is not clamped to the nearest mode, 1; it falls back to 0.
    EXPECT_EQ (processor.lanes[1].outputBusMode.load(), 0);
    callNamed (options, "setNativeAllOutputBusMode", {1});
    for (auto& lane : processor.lanes)
        EXPECT_EQ (lane.outputBusMode.load(), 1);
    // Without an argument the call returns the lanes to mode 0. They were set to 1 just before, so
    // the change is visible.
    callNamed (options, "setNativeAllOutputBusMode", {});
    for (auto& lane : processor.lanes)
        EXPECT_EQ (lane.outputBusMode.load(), 0);

    // Speeds snap.
    struct Speed
    {
        juce::Array<juce::var> args;
        float expected;
    };
    // The steps are 0.5, 1 and 2. From 0.7 up to and including 1.4 gives 1, less gives 0.5 and
    // more gives 2. An object without a speed lands on 0.5, whereas no argument at all means
    // normal speed, 1.
    for (const auto& s : {Speed{{0.7}, 1.0f}, Speed{{0.69}, 0.5f}, Speed{{1.4}, 1.0f}, Speed{{1.41}, 2.0f},
                          Speed{{object ({})}, 0.5f}, Speed{{}, 1.0f}})
    {
        callNamed (options, "setNativeAllTrackSpeeds", s.args);
        for (auto& lane : processor.lanes)
            EXPECT_EQ (lane.speedMultiplier.load(), s.expected);
    }

    // Global pitch: nearest whole semitone within -12..12; no argument is 0.
    for (const auto& [args, expected] : std::vector<std::pair<juce::Array<juce::var>, float>>{
             {{2.6}, 3.0f}, {{20}, 12.0f}, {{object ({{"semitones", -2.4}})}, -2.0f}, {{}, 0.0f}})
    {
        callNamed (options, "setNativeGlobalPitch", args);
        // An exact comparison works here because the expected values are whole numbers, which a
        // float holds exactly.
        EXPECT_EQ (processor.getEngineSnapshot().globalPitchSemitones, expected);
    }

    // Lane DSP: only the keys given, clamped; master reverb mode clamped.
    callNamed (options, "setNativeTrackDsp", {object ({{"trackIndex", 1}, {"hpfHz", 5}})});
    const auto lane1 = processor.getEngineSnapshot().tracks[1];
    // The requested 5 Hz lies below the lowest value, 20, and is raised to it.
    EXPECT_EQ (lane1.hpfHz, 20.0f);
    // The low-pass key was not sent, so its 20000 Hz must still stand. This differs from
    // setNativeTrackParams, where an absent volume overwrites the gain with 0.
    EXPECT_EQ (lane1.lpfHz, 20000.0f);
    callNamed (options, "setNativeMasterDsp", {object ({{"reverbMode", 9}})});
    // The modes run from 0 to 5, so 9 ends at 5 and the -1 below ends at 0.
    EXPECT_EQ (processor.getEngineSnapshot().masterReverbMode, 5);
    callNamed (options, "setNativeMasterDsp", {object ({{"reverbMode", -1}})});
    EXPECT_EQ (processor.getEngineSnapshot().masterReverbMode, 0);

    // Metadata: an empty local path keeps the stored one.
    callNamed (options, "setNativeTrackMetadata",
               {object ({{"trackIndex", 0}, {"localWavPath", "/x/a.wav"}, {"key", "Am"}})});
    callNamed (options, "setNativeTrackMetadata", {object ({{"trackIndex", 0}, {"localWavPath", ""}, {"key", "C"}})});
    EXPECT_EQ (processor.getEngineSnapshot().tracks[0].localWavPath, "/x/a.wav");
    // The second call had an empty path but a new key. The key changes even though the path is
    // kept, so the rule about empty values concerns the path and does not hold up the rest of the
    // request.
    EXPECT_EQ (processor.getEngineSnapshot().tracks[0].keySignature, "C");
    callNamed (options, "setNativeTrackLocked", {object ({{"trackIndex", 3}, {"locked", true}})});
    EXPECT_TRUE (processor.lanes[3].locked.load());
}

TEST_F (LaneNatives, PageGesturesHoldTheHostGestureAndHideTheParameterFromHostParams)
{
    const auto options = withLaneNativeFunctions ({}, context);
    // Listens where a host would, and counts how many gestures on the parameter begin and end.
    struct Watcher : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }
        int begun = 0, ended = 0;
    } watcher;
    auto* gain = processor.parameters.getParameter ("lane1Gain");
    gain->addListener (&watcher);

    // Collecting reports what has changed since the last collection and starts afresh. This first
    // call takes away changes left from the setup, so the later one shows just what happens during
    // the gesture.
    processor.parameterBridge.collectChangedValues();
    // The parameter can be named in an object or, as in the calls after it, by a bare string.
    EXPECT_EQ (callNamed (options, "beginParamGesture", {object ({{"paramId", "lane1Gain"}})}), juce::var (true));
    callNamed (options, "beginParamGesture", {"lane1Gain"}); // a second begin sends nothing
    callNamed (options, "beginParamGesture", {"noSuchParameter"});
    // Three begins were sent, but the repeated one and the unknown name must not reach the
    // listener.
    EXPECT_EQ (watcher.begun, 1);

    // Page edits inside the held gesture begin and end nothing of their own.
    callNamed (options, "setNativeTrackParams", {object ({{"trackIndex", 0}, {"volume", 0.3}})});
    // Without the open gesture a volume edit would be wrapped in a gesture of its own, and the
    // host would see one drag as many separate ones.
    EXPECT_EQ (watcher.begun, 1);
    EXPECT_EQ (watcher.ended, 0);
    gain->setValueNotifyingHost (0.7f); // the host moves it meanwhile: not reported while held
    const auto changed = processor.parameterBridge.collectChangedValues();
    // The collection is void when nothing has changed, so the object is tested first. Other
    // parameters may appear in it; just the held one must not.
    EXPECT_FALSE (changed.getDynamicObject() != nullptr && changed.getDynamicObject()->hasProperty ("lane1Gain"));

    callNamed (options, "endParamGesture", {"lane1Gain"});
    callNamed (options, "endParamGesture", {"lane1Gain"}); // not open: nothing
    EXPECT_EQ (watcher.ended, 1);

    // Every value, plain; afterwards nothing counts as changed until it moves.
    const auto all = callNamed (options, "getAllHostParams", {});
    ASSERT_NE (all.getDynamicObject(), nullptr);
    // The number of parameters the processor exposes. Adding or removing one means changing this
    // line too.
    EXPECT_EQ (all.getDynamicObject()->getProperties().size(), 42);
    // The value arrives in Hz and not on the 0 to 1 scale that setValueNotifyingHost takes.
    EXPECT_NEAR ((double) all["lane1Lpf"], 20000.0, 0.5);
    // Reading the full set also marks the values as reported, so even the gain moved to 0.7 during
    // the gesture is not sent a second time.
    EXPECT_TRUE (processor.parameterBridge.collectChangedValues().isVoid());
    gain->removeListener (&watcher);
}

// A project opened with its lanes' files missing: the page passes each lane's saved
// address. Only the catalog's media host is asked for it; a lane naming any other host (a
// second local service here) loads nothing and that host sees no request, for the lane and
// for its waveform alike.
TEST_F (LaneNatives, SavedAddressesOffTheMediaHostAreNeverFetched)
{
    test::ServedSoundFiles foreign;
    std::string error;
    ASSERT_TRUE (foreign.start (error)) << error;
    const auto loop = toneWav (2.0, 48000.0, 440.0);
    const auto elsewhere = foreign.serve ("elsewhere.wav", loop);

    // The local path leads nowhere, so the load has to turn to the address, which is the step
    // under test.
    const auto restored = call (&setNativeTrackSound, {object ({{"trackIndex", 2},
                                                                {"id", "7701"},
                                                                {"title", "Missing Loop"},
                                                                {"audioUrl", elsewhere},
                                                                {"localWavPath", "/nonexistent/Missing Loop.wav"},
                                                                {"restoreOnly", true}})});
    EXPECT_FALSE ((bool) restored["ok"]);
    EXPECT_FALSE ((bool) call (&getNativeWaveformPeaks, {object ({{"id", "7701"}, {"audioUrl", elsewhere}})})["ok"]);
    // The failed replies alone would not prove the rule, since a download can fail for other
    // reasons. A count of 0 shows that the host was not contacted at all.
    EXPECT_EQ (foreign.service.requestCount ("/sounds/elsewhere.wav"), 0);

    // The same sound on the media host loads.
    const auto onMediaHost = serve ("7702.wav", loop);
    // The same lane and the same audio now load, so the refusals above were due to the host and
    // not to the sound.
    EXPECT_TRUE ((bool) call (&setNativeTrackSound,
                              {object ({{"trackIndex", 2}, {"id", "7702"}, {"audioUrl", onMediaHost}})})["ok"]);
}

namespace
{
// A project whose lanes name the sounds `ids` (lane by lane) at `addresses`, with no local file.
juce::MemoryBlock streamedProject (const juce::StringArray& ids, const juce::StringArray& addresses)
{
    // The JSON is joined from raw text without escaping, so ids and addresses must not contain
    // quotes or backslashes, and both lists need the same length. The position in the list is the
    // lane: {"9101", "9102"} puts 9101 on lane 0 and 9102 on lane 1.
    juce::String text = "{\"syncEnabled\": true, \"arrangerTracks\": [";
    for (int i = 0; i < ids.size(); ++i)
        text << (i > 0 ? "," : "") << "{\"id\": \"" << ids[i] << "\", \"title\": \"Saved " << ids[i]
             << "\", \"audioUrl\": \"" << addresses[i] << "\", \"localWavPath\": \"\", \"bpm\": 120}";
    text << "]}";
    return deze::loops::writeStateBlob (text, {});
}

// The records the page keeps in its save, by lane ("soundReloads"'s "kept").
std::map<int, juce::String> keptIds (DazoVozovaAudioProcessor& p)
{
    std::map<int, juce::String> ids;
    // Uses the same reply the page gets, so the tests see the records the way the page does. The
    // "kept" entry must be an array, as it is dereferenced unchecked below.
    const auto reply = soundReloadsReply ({}, p.pendingSounds, {});
    for (const auto& kept : *reply["kept"].getArray())
        ids[(int) kept["slot"]] = kept["saved"]["id"].toString();
    return ids;
}

// Pumps the message thread until `done` holds or a minute passes (a bound on a hang only).
bool eventually (const std::function<bool()>& done)
{
    // Counts 10 ms a round, so the minute is nominal. The condition runs on the calling thread
    // between two pumps, which lets it call lane functions itself, as the "Try again" test does.
    for (int waited = 0; waited < 60000; waited += 10)
    {
        if (done())
            return true;
        pumpMessages (10);
    }
    // One last look, because the final pump may have brought the awaited change.
    return done();
}

bool loadsSettled (DazoVozovaAudioProcessor& p)
{
    // The gate is busy while a load is under way. Records and failures are compared after this
    // wait, so that a load still running cannot change them in between.
    return eventually ([&p] { return !p.loadGate.busy(); });
}
} // namespace

TEST_F (LaneNatives, APagesRestoreOfALanesSavedSoundNeverEndsItsRecordWhenTheSoundCannotCome)
{
    const auto address = serve ("9001.wav", toneWav (2.0, 48000.0, 440.0));
    tools::ServedFault broken;
    broken.status = 500;
    // The address itself stays valid and keeps its file; it just answers with an error until the
    // faults are cleared, so the sound can come back later in the test.
    service.setFault ("/sounds/9001.wav", broken);
    const auto project = streamedProject ({"9001"}, {address});

    // The page, open while the project is restored, loads the lane it does not see loaded;
    // the project's own reload of it runs beside. However the two interleave, the lane's
    // record stays for the save.
    for (int run = 0; run < 20; ++run)
    {
        processor.setStateInformation (project.getData(), (int) project.getSize());
        const auto reply = call (&setNativeTrackSound, {object ({{"trackIndex", 0},
                                                                 {"id", "9001"},
                                                                 {"title", "Saved 9001"},
                                                                 {"audioUrl", address},
                                                                 {"restoreOnly", true}})});
        EXPECT_FALSE ((bool) reply["ok"]) << run;
        // The page's answer says nothing about the project's own reload, which may still be
        // running, so the record is read after both have ended.
        ASSERT_TRUE (loadsSettled (processor));
        EXPECT_EQ (keptIds (processor), (std::map<int, juce::String>{{0, "9001"}})) << "run " << run;
        // Two loads of the same lane failed in this run, and more in the runs before, but the
        // failure is listed once and does not pile up.
        EXPECT_EQ (processor.pendingSounds.failures().size(), 1u) << run;
    }

    // The host is back: the page's restore brings the sound, and only then the record goes.
    service.clearFaults();
    EXPECT_TRUE ((bool) call (&setNativeTrackSound, {object ({{"trackIndex", 0},
                                                              {"id", "9001"},
                                                              {"title", "Saved 9001"},
                                                              {"audioUrl", address},
                                                              {"restoreOnly", true}})})["ok"]);
    EXPECT_EQ (laneSoundId (0), "9001");
    // The record has served its purpose once the lane holds the saved sound, so the next save
    // takes the lane itself.
    EXPECT_TRUE (keptIds (processor).empty());
}

TEST_F (LaneNatives, TryAgainRestartsEveryKeptLaneFailedOrStillLoadingAndKeepsTheirRecords)
{
    const auto failing = serve ("9101.wav", toneWav (2.0, 48000.0, 330.0));
    const auto slow = serve ("9102.wav", toneWav (2.0, 48000.0, 550.0));
    tools::ServedFault broken, held;
    broken.status = 500;
    held.held = true; // answered once the test lets go
    service.setFault ("/sounds/9101.wav", broken);
    service.setFault ("/sounds/9102.wav", held);
    const auto project = streamedProject ({"9101", "9102"}, {failing, slow});
    processor.setStateInformation (project.getData(), (int) project.getSize());
    // Waits until the first sound has failed while the second is still held, so that one lane of
    // each kind exists when the retries begin.
    ASSERT_TRUE (eventually ([this] { return processor.pendingSounds.failures().size() == 1; }));

    // "Try again" while lane 2 still waits: both lanes are tried again, neither record goes.
    const auto options = withLaneNativeFunctions (platform::BridgeOptions(), context);
    // Five retries in quick succession, so some can arrive while the previous attempt is still
    // running. A reply without "retried" is accepted only if no failure is listed at that moment.
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_TRUE ((bool) callNamed (options, "soundReloads", {object ({{"retry", true}})})["retried"] ||
                     processor.pendingSounds.failures().empty());
    // The map counts lanes from 0, so its keys 0 and 1 are the lanes called 1 and 2 in the
    // comments here.
    EXPECT_EQ (keptIds (processor), (std::map<int, juce::String>{{0, "9101"}, {1, "9102"}}));

    // The host is back; "Try again" once more if lane 1's last attempt failed before that.
    service.clearFaults();
    ASSERT_TRUE (eventually (
        [&]
        {
            // The retry sits inside the condition because an attempt begun before the faults were
            // cleared may still fail afterwards. Each round looks again and restarts the loads if
            // needed.
            if (!processor.pendingSounds.failures().empty())
                callNamed (options, "soundReloads", {object ({{"retry", true}})});
            return laneSoundId (0) == "9101" && laneSoundId (1) == "9102";
        }));
    ASSERT_TRUE (loadsSettled (processor));
    EXPECT_TRUE (keptIds (processor).empty());
}

// Does without the fixture because the processor has to be deleted in the middle of the test, on
// another thread, while the service keeps running.
TEST (LaneNativesTeardown, DeletingTheProcessorWhileItsLoopsDripInReturns)
{
    test::ServedSoundFiles served;
    std::string error;
    ASSERT_TRUE (served.start (error)) << error;
    const test::MediaHostStandIn mediaHost (SuiteState::instance(), served.service.baseUrl());
    SoundByteCache::forModule().clear();
    // 150 bytes a second: fast enough for the stall rule, the whole loop would take an hour.
    tools::ServedFault drip;
    drip.bytesPerSecond = 150;
    const auto restored = served.serve ("9201.wav", toneWav (2.0, 48000.0, 440.0));
    const auto paged = served.serve ("9202.wav", toneWav (2.0, 48000.0, 660.0));
    served.service.setFault ("/sounds/9201.wav", drip);
    served.service.setFault ("/sounds/9202.wav", drip);

    auto processor = std::make_unique<DazoVozovaAudioProcessor>();
    juce::Component editor;
    processor->prepareToPlay (48000.0, 512);
    const auto project = streamedProject ({"9201"}, {restored});
    // Two ways of loading are covered at once: this restore starts the project's own reload on
    // lane 0, and the direct call below starts a page load on lane 1.
    processor->setStateInformation (project.getData(), (int) project.getSize());
    // The context refers to the processor without owning it, so it must not be used after the
    // processor has been handed over below.
    const LaneNativeContext context{*processor, editor, {}, SuiteState::instance(), {}};
    setNativeTrackSound (context, {object ({{"trackIndex", 1}, {"id", "9202"}, {"audioUrl", paged}})},
                         [] (juce::var) {});
    // Waits until both bodies have begun to arrive, so the deletion meets downloads in
    // mid-transfer and not ones still waiting to start.
    ASSERT_TRUE (eventually (
        [&] {
            return served.service.bytesSent ("/sounds/9201.wav") > 0 &&
                   served.service.bytesSent ("/sounds/9202.wav") > 0;
        }));

    // The host deletes the instance: the call returns however the downloads go. The bound
    // only ends a hang; before, the call waited for the whole body.
    auto deleted = std::make_shared<std::promise<void>>();
    auto returned = deleted->get_future();
    // Deleting on a separate thread lets the test give up after a time limit. Ownership passes to
    // the thread through release(), so the unique_ptr does not delete the processor again. The
    // promise is shared because a detached thread may outlive this test.
    std::thread host (
        [deleted, doomed = processor.release()]
        {
            delete doomed;
            deleted->set_value();
        });
    // The message thread stands still in this wait, so the destructor also has to finish without
    // any message being delivered.
    const bool returnedInTime = returned.wait_for (std::chrono::seconds (30)) == std::future_status::ready;
    EXPECT_TRUE (returnedInTime) << "the processor's destructor waited for a dripping download";
    // A std::thread that is still joinable when destroyed ends the whole program. After a timeout,
    // joining would hang as well, so the thread is detached and just this test fails.
    if (returnedInTime)
        host.join();
    else
        host.detach();
}

// Numbers a page can send that no int holds (built with -fsanitize=undefined, a plain cast
// of these is reported): read through the suite's checked conversion, an infinite one is 0
// and a large one saturates.
TEST_F (LaneNatives, PageNumbersBeyondTheIntegerRangeAreReadChecked)
{
    const auto options = withLaneNativeFunctions ({}, context);
    const double infinite = std::numeric_limits<double>::infinity();

    // Starts the lanes at 1, so that the 0 expected after the first odd value shows that the call
    // was carried out and not ignored.
    callNamed (options, "setNativeAllOutputBusMode", {1});
    for (const auto& args : {juce::Array<juce::var>{infinite}, juce::Array<juce::var>{3.0e9},
                             juce::Array<juce::var>{object ({{"mode", -infinite}})}})
    {
        callNamed (options, "setNativeAllOutputBusMode", args);
        // Infinity of either sign reads as 0, and 3.0e9 becomes the largest int, which is not 1.
        // Both therefore end at mode 0.
        for (auto& lane : processor.lanes)
            EXPECT_EQ (lane.outputBusMode.load(), 0);
    }
    // The huge lane index becomes the largest int and names no lane. Mode 1 is valid, so a lane
    // showing 1 afterwards would mean that the index had been wrapped or clamped onto a real one.
    callNamed (options, "setNativeTrackOutputBus", {object ({{"trackIndex", 1.0e300}, {"mode", 1}})});
    for (auto& lane : processor.lanes)
        EXPECT_EQ (lane.outputBusMode.load(), 0);

    // The seed: an infinite one is no seed, one past the int range the largest seed.
    const auto save = [this] (const juce::String& text)
    {
        juce::var reply;
        // The reply is written through a reference to a local, so this relies on the save
        // answering before it returns.
        deze::loops::savePluginInstanceState (processor, {text}, [&reply] (juce::var r) { reply = r; });
        return reply;
    };
    // A recognisable starting value: if it is still 77 after the first save, the infinite seed was
    // passed over and not stored as 0.
    processor.instanceSeed = 77;
    // The literal 1e999 is too large for a double and is read as infinity. The save still answers
    // true, because an unusable seed does not make it fail.
    EXPECT_EQ (save (R"({"instanceSeed": 1e999})"), juce::var (true));
    EXPECT_EQ (processor.instanceSeed.load(), 77);
    EXPECT_EQ (save (R"({"instanceSeed": 3e9})"), juce::var (true));
    // 3e9 is above 2147483647, the largest 32-bit int, and is held at that value instead of
    // wrapping to a negative number.
    EXPECT_EQ (processor.instanceSeed.load(), std::numeric_limits<int>::max());
    EXPECT_EQ (save (R"({"instanceSeed": -3e9})"), juce::var (true));
    // After the negative seed the stored one still reads the maximum from the step before, so the
    // value was neither wrapped nor stored as the smallest int.
    EXPECT_EQ (processor.instanceSeed.load(), std::numeric_limits<int>::max());
}
