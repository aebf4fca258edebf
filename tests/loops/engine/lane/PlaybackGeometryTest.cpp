#include "loops/engine/lane/PlaybackGeometry.h"
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace deze::loops
{
namespace
{
// A 4-beat loop at 120 BPM, 44.1 kHz: 88200 samples, analysed as such.
void loadLoop (Lane& lane, int samples = 88200, double bpm = 120.0, double beats = 4.0)
{
    lane.audio.setSize (2, samples);
    lane.audio.clear();
    lane.audioSampleRate = 44100.0;
    lane.isLoop = true;
    lane.isOneShot = false;
    lane.inferredBpm = bpm;
    lane.taggedBpm = bpm;
    lane.loopBeats = beats;
    lane.taggedBeats = beats;
    lane.loopLengthSamples = samples;
}
} // namespace

TEST (PlaybackGeometry, RegionClampsToTheLoop)
{
    Lane lane;
    loadLoop (lane);
    auto at = [] (double beats) { return (int) std::lround (beats * 88200.0 / 4.0); };

    const struct
    {
        double start, length;
        int expectedStart, expectedEnd;
        double expectedBeats;
    } cases[] = {
        {0.0, 0.0, 0, 88200, 4.0},           // whole loop
        {1.0, 0.0, at (1.0), 88200, 3.0},    // to the end
        {1.0, 2.0, at (1.0), at (3.0), 2.0}, // an inner region
        {3.9, 1.0, at (3.75), 88200, 0.25},  // moved back to 3.75
        {0.0, 0.1, 0, at (0.25), 0.25},      // at least a quarter beat
        {-2.0, 2.0, 0, at (2.0), 2.0},       // a negative start is 0
        {0.5, 9.0, at (0.5), 88200, 3.5},    // no longer than the rest
    };
    for (const auto& c : cases)
    {
        lane.loopStartBeats = c.start;
        lane.loopLengthBeats = c.length;
        const auto g = computePlaybackGeometry (lane, true, true, 120.0, 44100.0, 0.0f);
        EXPECT_EQ (g.startSample, c.expectedStart) << c.start << "+" << c.length;
        EXPECT_EQ (g.endSample, c.expectedEnd) << c.start << "+" << c.length;
        EXPECT_DOUBLE_EQ (g.regionBeats, c.expectedBeats) << c.start << "+" << c.length;
        EXPECT_DOUBLE_EQ (g.regionLength, c.expectedEnd - c.expectedStart);
    }

    // A very short loop: the region still spans 64 samples, within the loop.
    Lane tiny;
    loadLoop (tiny, 1200, 120.0, 64.0);
    tiny.loopStartBeats = 10.0;
    tiny.loopLengthBeats = 0.25;
    const auto g = computePlaybackGeometry (tiny, true, true, 120.0, 44100.0, 0.0f);
    EXPECT_EQ (g.startSample, 188);
    EXPECT_EQ (g.endSample, 188 + 64);
}

TEST (PlaybackGeometry, TempoRatioFoldsByOctaves)
{
    const struct
    {
        double loopBpm, hostBpm;
        bool sync;
        double expectedRate;
    } cases[] = {
        {70.0, 140.0, true, 1.0}, // folded to the loop's own tempo
        {100.0, 120.0, true, 1.2},
        {120.0, 60.0, true, 1.0},
        {120.0, 80.0, true, 80.0 / 120.0 * 2.0}, // 0.667 is more than half an octave down
        {90.0, 170.0, true, 170.0 / 90.0 / 2.0},
        {100.0, 120.0, false, 1.0}, // no tempo sync
        {100.0, 15.0, true, 1.0},   // no usable host tempo
    };
    for (const auto& c : cases)
    {
        Lane lane;
        loadLoop (lane, 88200, c.loopBpm);
        const auto g = computePlaybackGeometry (lane, true, c.sync, c.hostBpm, 44100.0, 0.0f);
        EXPECT_NEAR (g.rate, c.expectedRate, 1e-9) << c.loopBpm << " in " << c.hostBpm;
        EXPECT_DOUBLE_EQ (g.bpm, c.loopBpm);
        EXPECT_FALSE (g.bpmMissing);
    }
}

TEST (PlaybackGeometry, SpeedTempoFallbacksRateCorrectionAndPitch)
{
    Lane lane;
    loadLoop (lane);
    lane.speedMultiplier = 2.0f;
    EXPECT_DOUBLE_EQ (computePlaybackGeometry (lane, true, true, 120.0, 44100.0, 0.0f).rate, 2.0);
    lane.speedMultiplier = 3.0f; // outside 0.4..2.1 counts as 1
    EXPECT_DOUBLE_EQ (computePlaybackGeometry (lane, true, true, 120.0, 44100.0, 0.0f).speed, 1.0f);
    lane.speedMultiplier = 0.5f;

    // A buffer at 44.1 kHz played at 48 kHz consumes 44.1/48 of a source sample per output.
    auto g = computePlaybackGeometry (lane, true, true, 120.0, 48000.0, 0.0f);
    EXPECT_NEAR (g.rate, 0.5 * 44100.0 / 48000.0, 1e-12);

    // Smart loop without a tempo follows the host; without smart loop the tagged tempo counts.
    lane.speedMultiplier = 1.0f;
    lane.inferredBpm = 0.0;
    g = computePlaybackGeometry (lane, true, true, 100.0, 44100.0, 0.0f);
    EXPECT_DOUBLE_EQ (g.bpm, 100.0);
    EXPECT_DOUBLE_EQ (g.rate, 1.0);
    lane.taggedBpm = 0.0;
    g = computePlaybackGeometry (lane, false, true, 100.0, 44100.0, 0.0f);
    EXPECT_TRUE (g.bpmMissing);
    EXPECT_DOUBLE_EQ (g.rate, 1.0);

    // The analysed loop length counts only with smart loop.
    lane.loopLengthSamples = 80000.0;
    EXPECT_DOUBLE_EQ (computePlaybackGeometry (lane, true, true, 120.0, 44100.0, 0.0f).sourceLength, 80000.0);
    EXPECT_DOUBLE_EQ (computePlaybackGeometry (lane, false, true, 120.0, 44100.0, 0.0f).sourceLength, 88200.0);

    // One-shots: whole buffer, 4 beats, no tempo, whatever the region says.
    lane.isLoop = false;
    lane.loopStartBeats = 2.0;
    g = computePlaybackGeometry (lane, true, true, 120.0, 44100.0, 0.0f);
    EXPECT_TRUE (g.bpmMissing);
    EXPECT_EQ (g.startSample, 0);
    EXPECT_EQ (g.endSample, 88200);
    EXPECT_DOUBLE_EQ (g.sourceBeats, 4.0);

    lane.pitchSemitones = 12.0f;
    lane.reversePlayback = true;
    g = computePlaybackGeometry (lane, true, true, 120.0, 44100.0, 20.0f);
    EXPECT_FLOAT_EQ (g.pitch, 24.0f);
    EXPECT_TRUE (g.reverse);

    Lane empty;
    g = computePlaybackGeometry (empty, true, true, 120.0, 44100.0, 0.0f);
    EXPECT_EQ (g.endSample, 0);
    EXPECT_DOUBLE_EQ (g.sourceBeats, 4.0);
    EXPECT_DOUBLE_EQ (g.rate, 1.0);
}

TEST (PlaybackGeometry, NeverAllocates)
{
    Lane lane;
    loadLoop (lane);
    lane.loopStartBeats = 1.0;
    const deze::test::AllocationCounter counter;
    double sum = 0.0;
    for (int i = 0; i < 100; ++i)
        sum += computePlaybackGeometry (lane, i % 2 == 0, true, 100.0 + i, 48000.0, 1.0f).rate;
    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < 1000; ++i)
        lane.readLoopFrame (100, 80000, i * 79.5, true, i % 2 == 0, l, r);
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_GT (sum, 0.0);
}
} // namespace deze::loops
