/*
 * Checks what the processor reports about its lanes without loading a sound or rendering a block.
 * The tests write state straight into the processor's public fields, or set host parameters
 * through its bridge, then read it back through getEngineSnapshot, getLaneLoopBeats and
 * laneNeedsProcessing. Within a test the checks build on the state the earlier ones left, so their
 * order matters; between tests nothing carries over, as the fixture makes a new processor for
 * each.
 */
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

namespace
{
struct SnapshotTest : ::testing::Test
{
    // Declared before the processor so that it is constructed first and outlives it: members are
    // destroyed in reverse order.
    deze::test::TempHome home;
    std::unique_ptr<DazoVozovaAudioProcessor> processor;

    void SetUp() override { processor = std::make_unique<DazoVozovaAudioProcessor>(); }

    void setParam (const juce::String& id, float plain)
    {
        // A failed ASSERT leaves only this helper, so the calling test runs on with the parameter
        // unset.
        ASSERT_TRUE (processor->parameterBridge.setParameterValue (id, plain));
    }
};
} // namespace

TEST_F (SnapshotTest, EmptyLanesAndAuditionReportDefaults)
{
    // Parameter ids count lanes from 1 and the arrays from 0, so this value shows up in tracks[1].
    setParam ("lane2Hpf", 150.0f);
    const auto s = processor->getEngineSnapshot();
    for (const auto& t : s.tracks)
    {
        EXPECT_FALSE (t.isLoaded);
        EXPECT_EQ (t.progress, 0.0);
        EXPECT_EQ (t.bpm, 0.0); // the lane's own default, not the record's
        EXPECT_EQ (t.cleanLoopBeats, 4.0);
    }
    EXPECT_FLOAT_EQ (s.tracks[1].hpfHz, 150.0f); // current DSP values through the snapshot
    EXPECT_EQ (s.auditionProgress, 0.0);
    EXPECT_EQ (s.auditionCurrentTime, 0.0);
    EXPECT_EQ (s.auditionDuration, 0.0);
    EXPECT_EQ (s.luftsMode, "off");
    EXPECT_EQ (s.instanceSeed, processor->instanceSeed);
    EXPECT_FLOAT_EQ (s.masterGain, 1.0f);
}

TEST_F (SnapshotTest, ProgressAuditionTimingAndLoudnessText)
{
    auto& lane = processor->lanes[0];
    // Progress is position over length: 250 / 1000 = 0.25. Lane 1 has a position but no length and
    // must report 0, not the result of a division by zero.
    lane.playableLength = 1000.0;
    lane.readPosition = 250.0;
    processor->lanes[1].playableLength = 0.0;
    processor->lanes[1].readPosition = 40.0;
    // 48000 of 96000 samples is half way; at 48 kHz that is 1 s into 2 s.
    processor->auditionLane.playableLength = 96000.0;
    processor->auditionLane.readPosition = 48000.0;
    processor->auditionLane.audioSampleRate = 48000.0;
    processor->loudnessMode = 2;

    const auto s = processor->getEngineSnapshot();
    EXPECT_DOUBLE_EQ (s.tracks[0].progress, 0.25);
    EXPECT_EQ (s.tracks[1].progress, 0.0);
    EXPECT_DOUBLE_EQ (s.auditionProgress, 0.5);
    EXPECT_DOUBLE_EQ (s.auditionCurrentTime, 1.0);
    EXPECT_DOUBLE_EQ (s.auditionDuration, 2.0);
    EXPECT_EQ (s.luftsMode, "-18");
    EXPECT_EQ (deze::loops::loudnessModeText (1), "-14");
    // A mode outside the known ones reads as off.
    EXPECT_EQ (deze::loops::loudnessModeText (7), "off");
}

TEST_F (SnapshotTest, LoopBeatsRule)
{
    auto& lane = processor->lanes[2];
    // With smart looping on, loopBeats decides and 0.5 gives the default 4; with it off,
    // taggedBeats decides and 0.5 is raised to 1. A lane that is no loop, or an index outside 0 to
    // 3, gives 4.
    lane.loopBeats = 0.5;
    lane.taggedBeats = 0.5;
    processor->smartLoopEnabled = true;
    EXPECT_EQ (processor->getLaneLoopBeats (2), 4.0);
    lane.loopBeats = 8.0;
    EXPECT_EQ (processor->getLaneLoopBeats (2), 8.0);
    processor->smartLoopEnabled = false;
    EXPECT_EQ (processor->getLaneLoopBeats (2), 1.0);
    lane.taggedBeats = 16.0;
    EXPECT_EQ (processor->getLaneLoopBeats (2), 16.0);
    lane.isLoop = false;
    EXPECT_EQ (processor->getLaneLoopBeats (2), 4.0);
    EXPECT_EQ (processor->getLaneLoopBeats (-1), 4.0);
    EXPECT_EQ (processor->getLaneLoopBeats (4), 4.0);
}

TEST_F (SnapshotTest, LaneNeedsProcessingThresholds)
{
    auto& lane = processor->lanes[0];
    EXPECT_FALSE (processor->laneNeedsProcessing (0)); // nothing loaded
    lane.isLoaded = true;
    // Keeps tempo out of the answer, so the checks below see one cause at a time.
    processor->bpmSyncEnabled = false;
    EXPECT_FALSE (processor->laneNeedsProcessing (0));
    EXPECT_FALSE (processor->laneNeedsProcessing (-1));
    EXPECT_FALSE (processor->laneNeedsProcessing (4));

    const struct
    {
        const char* id;
        // `below` still counts as neutral and `above` does not: a gain 0.02 off 0.85 is ignored,
        // 0.03 off is not. Where `below` equals `neutral`, only the neutral value itself is
        // checked as ignored.
        float neutral, below, above;
    } parameters[] = {{"lane1Gain", 0.85f, 0.87f, 0.88f},
                      {"lane1Hpf", 20.0f, 23.0f, 24.0f},
                      {"lane1Lpf", 20000.0f, 19700.0f, 19690.0f},
                      {"lane1Low", 0.0f, 0.0f, 0.1f},
                      {"lane1Pan", 0.0f, 0.0f, 0.01f},
                      {"globalPitch", 0.0f, 0.0f, 1.0f}};
    for (const auto& p : parameters)
    {
        setParam (p.id, p.below);
        EXPECT_FALSE (processor->laneNeedsProcessing (0)) << p.id << " " << p.below;
        setParam (p.id, p.above);
        EXPECT_TRUE (processor->laneNeedsProcessing (0)) << p.id << " " << p.above;
        // Back to neutral, or this parameter would keep the lane in need of processing through the
        // later rows.
        setParam (p.id, p.neutral);
    }

    // The HPF parameter moves in whole hertz; the threshold itself sits between 23 and 23.5.
    lane.hpfHz = 23.5f;
    EXPECT_FALSE (processor->laneNeedsProcessing (0)); // the cached host parameter wins

    lane.speedMultiplier = 2.0f;
    EXPECT_TRUE (processor->laneNeedsProcessing (0));
    lane.speedMultiplier = 1.0f;
    lane.loopStartBeats = 1.0;
    EXPECT_TRUE (processor->laneNeedsProcessing (0));
    lane.loopStartBeats = 0.0;
    lane.reversePlayback = true;
    EXPECT_TRUE (processor->laneNeedsProcessing (0));
    lane.reversePlayback = false;
    lane.muted = true; // mute and solo do not count
    lane.solo = true;
    EXPECT_FALSE (processor->laneNeedsProcessing (0));
}

TEST_F (SnapshotTest, TempoOffsetCountsOnlyWithSyncAndRealTempos)
{
    auto& lane = processor->lanes[3];
    lane.isLoaded = true;
    lane.bpm = 120.0;
    processor->bpmSyncEnabled = true;

    // 0.4 BPM from the lane's 120 is ignored, 0.6 is not.
    processor->hostBpm = 120.4;
    EXPECT_FALSE (processor->laneNeedsProcessing (3));
    processor->hostBpm = 120.6;
    EXPECT_TRUE (processor->laneNeedsProcessing (3));

    // The host stays at 120.6, so switching sync off is what changes the answer.
    processor->bpmSyncEnabled = false;
    EXPECT_FALSE (processor->laneNeedsProcessing (3));

    processor->bpmSyncEnabled = true;
    // Some 100 BPM from the host, yet it does not count: a lane tempo this low is not taken as a
    // real one.
    lane.bpm = 20.0;
    EXPECT_FALSE (processor->laneNeedsProcessing (3));
}
