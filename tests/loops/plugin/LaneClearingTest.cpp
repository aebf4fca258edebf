/*
 * Checks what the processor does when lanes are emptied, one at a time or together. Sounds are
 * loaded first, then a lane is cleared, and the result is read from three places that have to
 * agree: the lane's own fields, the host parameters and the metadata strings. Clearing closes the
 * gap, so the lanes behind move up one place with their settings and the freed slot at the end
 * returns to defaults. The last test repeats this while a second thread keeps copying host
 * parameters into the lanes.
 */
#include "loops/engine/stretch/TimeStretcher.h"
#include "tests/loops/plugin/LaneTestSupport.h"

#include <atomic>
#include <thread>

using deze::test::hostValue;
using deze::test::LaneProcessorTest;

namespace
{
struct LaneClearing : LaneProcessorTest
{
    // Loads four lanes with sounds of different lengths (1.0, 1.5, 2.0, 2.5 s), each with
    // its own pan, pitch, region, metadata and peaks.
    void loadFour (DazoVozovaAudioProcessor& processor)
    {
        // Lane n gets pan -0.6 + 0.4n, so -0.6, -0.2, 0.2 and 0.6, and pitch 1 to 4. No two lanes
        // share a value and none has the default 0, so a field that failed to move or to reset
        // shows up.
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto bytes = deze::test::wavBytes (deze::test::makeTone (1.0 + 0.5 * lane, 44100.0), 44100.0);
            ASSERT_TRUE (processor.loadLaneFromBytes (lane, bytes, false, "id" + juce::String (lane),
                                                      "Sound " + juce::String (lane), 0.85f, true, 0.0, false, nullptr,
                                                      nullptr));
            auto values = std::make_unique<juce::DynamicObject>();
            values->setProperty ("pan", -0.6 + 0.4 * lane);
            values->setProperty ("pitch", (double) lane + 1.0);
            // The juce::var takes over the released object and frees it through its reference
            // count, so nothing here deletes it.
            processor.setLaneDsp (lane, juce::var (values.release()), false);
            processor.setLaneRegion (lane, 0.5 * lane, 0.0, 0.0, 1.0f, false);
            const juce::Array<float> peaks{0.1f * (float) (lane + 1)};
            processor.setLaneMetadata (lane, "p" + juce::String (lane), "pack", "label", "Am", "art", "url",
                                       "/tmp/" + juce::String (lane) + ".wav", &peaks);
        }
    }
};
} // namespace

TEST_F (LaneClearing, ClearingLaneOneMovesTheLanesBehindItUp)
{
    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    loadFour (processor);
    processor.setLaneMix (3, 0.85f, true, true, false); // the last sound is muted and soloed
    processor.lanes[3].locked = true;
    // The stretcher addresses are noted before the clear. Comparing them afterwards shows that the
    // objects themselves moved between lanes, where equal settings alone would not.
    std::array<deze::loops::TimeStretcher*, 4> stretchers{};
    for (size_t i = 0; i < 4; ++i)
        stretchers[i] = processor.lanes[i].stretcher.get();

    processor.clearLane (1);

    // A tone of 1.0 + 0.5n seconds at 44.1 kHz has 44100, 66150, 88200 or 110250 samples. The
    // 66150 of the cleared lane must be missing from the result.
    const int expectedSamples[] = {44100, 88200, 110250}; // the old lanes 0, 2 and 3
    const int from[] = {0, 2, 3};
    for (int lane = 0; lane < 3; ++lane)
    {
        const auto& l = processor.lanes[(size_t) lane];
        const int old = from[lane];
        EXPECT_TRUE (l.isLoaded.load());
        EXPECT_EQ (l.audio.getNumSamples(), expectedSamples[lane]);
        EXPECT_FLOAT_EQ (l.pan.load(), -0.6f + 0.4f * (float) old);
        EXPECT_DOUBLE_EQ (l.loopStartBeats.load(), 0.5 * old);
        EXPECT_EQ (l.stretcher.get(), stretchers[(size_t) old]);
        // The host parameters follow the moved lanes.
        const auto n = juce::String (lane + 1);
        // Parameter names count lanes from 1 while the array counts from 0, so lanes[0] belongs to
        // "lane1Pan".
        EXPECT_NEAR (hostValue (processor, "lane" + n + "Pan"), -0.6f + 0.4f * (float) old, 1e-6f) << lane;
        EXPECT_NEAR (hostValue (processor, "lane" + n + "Pitch"), (float) old + 1.0f, 1e-6f) << lane;
    }
    // Mute, solo and lock travel with their sound.
    EXPECT_TRUE (processor.lanes[2].muted.load());
    EXPECT_TRUE (processor.lanes[2].solo.load());
    EXPECT_TRUE (processor.lanes[2].locked.load());

    const auto& last = processor.lanes[3];
    EXPECT_FALSE (last.isLoaded.load());
    EXPECT_EQ (last.audio.getNumSamples(), 0);
    // Each of the four stretchers is still owned by one lane after the shift: 0, 2 and 3 went
    // along with their sounds, and number 1 took the free place.
    EXPECT_EQ (last.stretcher.get(), stretchers[1]); // the cleared lane's stretcher ends up here
    EXPECT_FALSE (last.muted.load());                // they belonged to the sound that moved up
    EXPECT_FALSE (last.solo.load());
    EXPECT_FALSE (last.locked.load());
    EXPECT_TRUE (last.needsReset.load());
    EXPECT_EQ (last.loopStartBeats.load(), 0.0);
    EXPECT_EQ (hostValue (processor, "lane4Pan"), 0.0f);
    EXPECT_EQ (hostValue (processor, "lane4Pitch"), 0.0f);
    EXPECT_FLOAT_EQ (hostValue (processor, "lane4Gain"), 0.85f);
    EXPECT_EQ (hostValue (processor, "lane4Hpf"), 20.0f);

    // Titles, paths and peaks are plain members and not atomics, so they are read under
    // metadataMutex.
    std::lock_guard<std::mutex> lock (processor.metadataMutex);
    EXPECT_EQ (processor.lanes[1].soundId, "id2");
    EXPECT_EQ (processor.lanes[1].localWavPath, "/tmp/2.wav");
    EXPECT_EQ (processor.lanes[2].title, "Sound 3");
    EXPECT_FLOAT_EQ (processor.lanes[2].peaks[0], 0.4f);
    EXPECT_TRUE (last.soundId.isEmpty());
    EXPECT_TRUE (last.localWavPath.isEmpty());
    EXPECT_TRUE (last.peaks.isEmpty());
    EXPECT_EQ (last.bpm, 0.0);
}

TEST_F (LaneClearing, ClearingTheLastLaneKeepsItsMuteAndClearAllResetsEveryLane)
{
    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    loadFour (processor);
    processor.setLaneMix (3, 1.2f, true, false, false);
    processor.clearLane (3);
    // Gain goes from 1.2 back to 0.85 although the mute stays. Mute is replaced when a sound with
    // its own mute state shifts in, which cannot happen behind the last lane.
    EXPECT_FALSE (processor.lanes[3].isLoaded.load());
    EXPECT_TRUE (processor.lanes[3].muted.load()); // nothing moved into it
    EXPECT_TRUE (processor.lanes[2].isLoaded.load());
    EXPECT_FLOAT_EQ (hostValue (processor, "lane4Gain"), 0.85f);

    processor.clearLane (7); // out of range: nothing
    EXPECT_TRUE (processor.lanes[0].isLoaded.load());

    // Gain and solo are set together to tell them apart: clearing all lanes must undo the 0.3 and
    // leave the solo. The mute on the last lane is still the one set before clearLane (3).
    processor.setLaneMix (1, 0.3f, false, true, false);
    processor.clearAllLanes();
    for (int lane = 0; lane < 4; ++lane)
    {
        const auto& l = processor.lanes[(size_t) lane];
        const auto n = juce::String (lane + 1);
        EXPECT_FALSE (l.isLoaded.load());
        EXPECT_EQ (l.audio.getNumSamples(), 0);
        EXPECT_FLOAT_EQ (l.gain.load(), 0.85f);
        EXPECT_FLOAT_EQ (hostValue (processor, "lane" + n + "Gain"), 0.85f);
        EXPECT_EQ (hostValue (processor, "lane" + n + "Pan"), 0.0f);
        EXPECT_EQ (l.pitchSemitones.load(), 0.0f);
    }
    EXPECT_TRUE (processor.lanes[1].solo.load()); // mute and solo stay
    EXPECT_TRUE (processor.lanes[3].muted.load());
    std::lock_guard<std::mutex> lock (processor.metadataMutex);
    EXPECT_TRUE (processor.lanes[0].soundId.isEmpty());
}

TEST_F (LaneClearing, HostParametersFollowTheShiftWhileTheAudioThreadCopiesThem)
{
    // The audio thread copies the host parameters into the lanes every block. A block that
    // runs between the shift and the republish must not put the old values back.
    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    const auto bytes = deze::test::wavBytes (deze::test::makeTone (0.2, 44100.0), 44100.0);

    std::atomic<bool> running{true};
    std::thread audio (
        [&]
        {
            // Runs without a pause, so snapshots can land at many different points of the load,
            // the shift and the republish.
            while (running.load())
                processor.readParameterSnapshot();
        });

    for (int round = 0; round < 30; ++round)
    {
        for (int lane = 0; lane < 4; ++lane)
        {
            ASSERT_TRUE (processor.loadLaneFromBytes (lane, bytes, false, juce::String (lane), "Hit", 0.85f, true, 0.0,
                                                      false, nullptr, nullptr));
            // The pans are -0.75, -0.25, 0.25 and 0.75. After lane 0 is cleared the first three
            // lanes must read -0.25, 0.25 and 0.75; an old value put back would leave -0.75 in the
            // first.
            processor.setLaneDsp (lane, juce::JSON::parse ("{\"pan\": " + juce::String (-0.75 + 0.5 * lane) + "}"),
                                  false);
        }
        processor.clearLane (0);
        for (int lane = 0; lane < 3; ++lane)
            ASSERT_NEAR (hostValue (processor, "lane" + juce::String (lane + 1) + "Pan"), -0.25f + 0.5f * lane, 1e-6f)
                << "round " << round << " lane " << lane;
        ASSERT_EQ (hostValue (processor, "lane4Pan"), 0.0f);
    }
    // The flag has to drop before the join, because the thread's loop has no other way to end.
    running = false;
    audio.join();
}
