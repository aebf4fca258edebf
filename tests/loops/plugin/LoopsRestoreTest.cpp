// A restored project's lanes are decoded on workers, never on the host's thread: a state
// restore returns while a lane's decode is held by the test (GatedSoundFormat), an offline
// block waits for that decode, a newer restore stops the older one's decode and ends with
// its own sounds, and deleting the processor stops the decode at its next block. Restores and
// "Try again" on two threads at once keep every lane's saved record.

#include "suite/state/SuiteState.h"
#include "tests/common/BundleRecall.h"
#include "tests/common/GatedSoundFormat.h"
#include "tests/loops/plugin/RenderTestSupport.h"
#include "tools/catalog_service/CatalogService.h"

#include <future>

namespace
{
using namespace deze::test;

struct LoopsRestore : LaneProcessorTest
{
};

// A synced project whose first lane plays `path` as sound `id`.
juce::MemoryBlock projectWith (const juce::String& id, const juce::File& path)
{
    return pageStateBlob ("{\"syncEnabled\": true, \"arrangerTracks\": [{\"id\": \"" + id +
                          "\", \"title\": \"Lane\", \"localWavPath\": " +
                          juce::JSON::toString (path.getFullPathName()) + ", \"bpm\": 120, \"volume\": 1}]}");
}

// The restore on a thread of its own, so the test sees whether it returns while the decode is held.
std::future<void> restoreAsync (DazoVozovaAudioProcessor& p, const juce::MemoryBlock& state)
{
    return std::async (std::launch::async,
                       [&p, state] { p.setStateInformation (state.getData(), (int) state.getSize()); });
}

bool laneHolds (DazoVozovaAudioProcessor& p, int lane, const juce::String& id)
{
    const std::lock_guard<std::mutex> lock (p.metadataMutex);
    return p.lanes[(size_t) lane].isLoaded.load() && p.lanes[(size_t) lane].soundId == id;
}
} // namespace

// The host's restore returns while the lane's decode is held; the lane is not loaded then. An
// offline block started meanwhile returns only once the decode has been let go, with the lane
// playing in it.
TEST_F (LoopsRestore, ARestoreReturnsWhileItsLaneDecodesAndAnOfflineBlockWaitsForTheLane)
{
    SoundGate gate;
    RenderRig rig (48000.0, 512);
    auto& p = rig.processor;
    p.formatManager.registerFormat (new GatedSoundFormat (gate), false);
    p.setNonRealtime (true);
    p.prepareToPlay (48000.0, 512);
    rig.head.playing = true;

    auto restore = restoreAsync (p, projectWith ("1", gatedSoundFile()));
    ASSERT_TRUE (gate.waitUntilParked()) << "the lane's decode never began";
    EXPECT_EQ (restore.wait_for (std::chrono::seconds (60)), std::future_status::ready)
        << "the restore waited for the decode";
    EXPECT_FALSE (p.lanes[0].isLoaded.load());

    auto block = std::async (std::launch::async, [&rig] { return rig.capture (1); });
    gate.open();
    const auto heard = block.get();
    restore.wait();
    EXPECT_TRUE (laneHolds (p, 0, "1"));
    EXPECT_GT (heard.getMagnitude (0, 0, heard.getNumSamples()), 0.01f) << "the offline block did not wait";
    EXPECT_FALSE (gate.releasedByGuard());
}

// An offline render that gives up on a lane whose load stopped moving on names it: the page's
// reload notice lists the lane with that reason while the load is still under way, and the
// mark goes once the lane's sound lands after all.
TEST_F (LoopsRestore, ARenderGivingUpOnAStalledLaneNamesItUntilItLands)
{
    SoundGate gate;
    DazoVozovaAudioProcessor p;
    p.formatManager.registerFormat (new GatedSoundFormat (gate), false);
    const auto state = projectWith ("1", gatedSoundFile());
    p.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (gate.waitUntilParked()) << "the lane's decode never began";

    ASSERT_TRUE (p.loadGate.onStall);
    p.loadGate.onStall(); // as the render's wait does once the load has stalled
    const auto failures = p.pendingSounds.failures();
    ASSERT_EQ (failures.size(), 1u);
    EXPECT_EQ (failures[0].slot, 0);
    EXPECT_TRUE (failures[0].reason.contains ("still loading")) << failures[0].reason;

    gate.open();
    ASSERT_TRUE (waitForRestoredSounds (p));
    EXPECT_TRUE (laneHolds (p, 0, "1"));
    EXPECT_TRUE (p.pendingSounds.failures().empty()) << "the lane came back after all";
}

// A second restore while the first one's lane is decoding returns at once; the first decode
// reads no block after the one it was in, and the lane ends with the second restore's loop.
TEST_F (LoopsRestore, ARestoreOvertakingAnotherEndsWithItsOwnLoop)
{
    SoundGate gate;
    RenderRig rig (48000.0, 512);
    auto& p = rig.processor;
    p.formatManager.registerFormat (new GatedSoundFormat (gate), false);
    const auto tone = writeWav (scratch(), "second_restore", makeTone (2.0, 48000.0, 0.3f), 48000.0);

    auto first = restoreAsync (p, projectWith ("1", gatedSoundFile()));
    ASSERT_TRUE (gate.waitUntilParked()) << "the first restore's decode never began";
    auto second = restoreAsync (p, projectWith ("2", tone));
    EXPECT_EQ (second.wait_for (std::chrono::seconds (60)), std::future_status::ready)
        << "the second restore waited for the first one's decode";
    gate.open();
    first.wait();
    second.wait();

    ASSERT_TRUE (waitForRestoredSounds (p));
    EXPECT_TRUE (laneHolds (p, 0, "2"));
    EXPECT_EQ (gate.blocksRead(), 1) << "the overtaken decode read on";
    EXPECT_TRUE (p.pendingSounds.failures().empty());
}

// Deleting the processor while a restored lane loads tells the load to stop, whether it is
// reading its first block or has read its last (the conversion, the analysis and the rest
// follow): the held block is let go only by that, and the deletion returns.
TEST_F (LoopsRestore, DeletingTheProcessorDuringALanesLoadReturnsAtOnce)
{
    const int lastBlock = (int) std::ceil (GatedSoundFormat::rate * GatedSoundFormat::seconds / 65536.0);
    for (const int park : {1, lastBlock})
    {
        SCOPED_TRACE ("held at block " + std::to_string (park));
        auto p = std::make_unique<DazoVozovaAudioProcessor>();
        p->prepareToPlay (48000.0, 512);
        const auto& generation = p->laneReloadGeneration;
        constexpr auto unknown = std::numeric_limits<std::uint64_t>::max();
        std::atomic<std::uint64_t> afterRestore{unknown};
        SoundGate gate (park,
                        [&generation, &afterRestore]
                        {
                            const auto known = afterRestore.load();
                            return known != unknown && generation.load() != known;
                        });
        p->formatManager.registerFormat (new GatedSoundFormat (gate), false);
        const auto state = projectWith ("1", gatedSoundFile());
        p->setStateInformation (state.getData(), (int) state.getSize());
        afterRestore = generation.load();
        ASSERT_TRUE (gate.waitUntilParked()) << "the lane's load never reached the held block";

        deleteExpectingItReturns (std::move (p), "a lane's load was under way");
        EXPECT_TRUE (gate.releasedByCondition()) << "the teardown did not tell the load to stop";
        EXPECT_FALSE (gate.releasedByGuard()) << "the teardown waited for the load";
        EXPECT_EQ (gate.blocksRead(), park) << "the decode read on after the teardown began";
    }
}

// The host restores a project on its thread while the page presses "Try again" on another,
// again and again. Lane 1's loop is on the media host, lanes 2 to 4's are not (it answers
// 404). Whichever comes last, lane 1 ends holding its loop and every other lane with its saved
// record kept and failed: none is dropped, none left empty by loads that gave way to each other.
TEST_F (LoopsRestore, RestoresAndRetriesOnTwoThreadsKeepEveryLanesRecord)
{
    const auto served = scratch().getChildFile ("served");
    served.createDirectory();
    writeWav (served, "here-0", makeTone (1.0, 48000.0, 0.3f), 48000.0);
    deze::tools::CatalogService media;
    media.setSoundsFolder (served.getFullPathName().toStdString());
    std::string error;
    ASSERT_TRUE (media.start ("127.0.0.1", 0, &error)) << error;
    deze::SuiteState::instance().setMediaEndpoint (media.baseUrl());

    // Ids of this test's own: a loop another test fetched stays in the shared samples folder.
    juce::String tracks;
    for (int lane = 0; lane < 4; ++lane)
        tracks << (lane > 0 ? "," : "") << "{\"id\": \"" << (9101 + lane) << "\", \"title\": \"Loop " << lane
               << "\", \"audioUrl\": \"" << media.baseUrl() << "/sounds/" << (lane == 0 ? "here" : "gone") << "-"
               << lane << ".wav\", \"volume\": 1}";
    const auto state = pageStateBlob ("{\"arrangerTracks\": [" + tracks + "]}");

    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        DazoVozovaAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        std::atomic<bool> restoring{true};
        std::thread page (
            [&]
            {
                while (restoring.load())
                    p.retryFailedReloads();
            });
        for (int i = 0; i < 100; ++i)
            p.setStateInformation (state.getData(), (int) state.getSize());
        restoring = false;
        page.join();

        ASSERT_TRUE (waitForRestoredSounds (p));
        EXPECT_TRUE (laneHolds (p, 0, "9101"));
        for (int lane = 1; lane < 4; ++lane)
            EXPECT_EQ (p.pendingSounds.get (lane)["id"].toString(), juce::String (9101 + lane)) << "lane " << lane;
        EXPECT_EQ (p.pendingSounds.failures().size(), 3u);
    }
}
