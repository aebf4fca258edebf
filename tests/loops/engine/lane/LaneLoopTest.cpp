#include "loops/engine/lane/Lane.h"
#include "loops/engine/lane/WaveformPeaks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace deze::loops
{
namespace
{
constexpr double kHalfPi = 1.5707963267948966;

// Left is a distinct positive value per sample, right its negative.
float valueAt (int i)
{
    return 0.1f + 0.0005f * (float) i;
}

void fillRamp (Lane& lane, int samples, int channels = 2)
{
    lane.audio.setSize (channels, samples);
    for (int i = 0; i < samples; ++i)
    {
        lane.audio.setSample (0, i, valueAt (i));
        if (channels > 1)
            lane.audio.setSample (1, i, -valueAt (i));
    }
}

float readLeft (const Lane& lane, int start, int end, double phase, bool looping, bool reverse)
{
    float l = 99.0f, r = 99.0f;
    lane.readLoopFrame (start, end, phase, looping, reverse, l, r);
    EXPECT_FLOAT_EQ (r, -l) << "phase " << phase;
    return l;
}
} // namespace

TEST (LaneReadLoopFrame, SeamCrossfadesAndFades)
{
    Lane lane;
    fillRamp (lane, 1000);
    const auto cosine = [] (double x) { return (float) std::cos (x * kHalfPi); };
    const auto sine = [] (double x) { return (float) std::sin (x * kHalfPi); };

    const struct
    {
        const char* what;
        int start, end;
        double phase;
        bool looping, reverse;
        float expected;
    } cases[] = {
        // Whole forward buffer: no fade in, fade out over the last 64 samples only.
        {"whole middle", 0, 1000, 500.7, true, false, valueAt (500)},
        {"whole first", 0, 1000, 0.0, true, false, valueAt (0)},
        {"whole before fade", 0, 1000, 935.0, true, false, valueAt (935)},
        {"whole fade start", 0, 1000, 936.0, true, false, valueAt (936)},
        {"whole last", 0, 1000, 999.0, true, false, cosine (63.0 / 64.0) * valueAt (999)},
        // Partial forward region 200..800: equal-power blend 96 samples either side.
        {"partial end", 200, 800, 599.0, true, false,
         cosine (95.0 / 192.0) * valueAt (799) + sine (95.0 / 192.0) * valueAt (199)},
        {"partial end zone start", 200, 800, 504.0, true, false, valueAt (704) + 0.0f * valueAt (104)},
        {"partial start", 200, 800, 0.0, true, false, sine (0.5) * valueAt (200) + cosine (0.5) * valueAt (800)},
        {"partial start zone end", 200, 800, 95.0, true, false,
         sine (95.0 / 192.0 + 0.5) * valueAt (295) + cosine (95.0 / 192.0 + 0.5) * valueAt (895)},
        {"partial past zones", 200, 800, 96.0, true, false, valueAt (296)},
        // Wrapping phases.
        {"wraps forward", 200, 800, 700.0, true, false, valueAt (300)},
        {"wraps backward", 200, 800, -500.0, true, false, valueAt (300)},
        // Reverse whole buffer: no partner outside the buffer, so it fades in and out.
        {"reverse first", 0, 1000, 0.0, true, true, 0.0f},
        {"reverse fade in", 0, 1000, 48.0, true, true, sine (0.5) * valueAt (951)},
        {"reverse last", 0, 1000, 999.0, true, true, cosine (95.0 / 96.0) * valueAt (0)},
        // Reverse partial region: its partners lie in the buffer.
        {"reverse partial end", 200, 800, 599.0, true, true,
         cosine (95.0 / 192.0) * valueAt (200) + sine (95.0 / 192.0) * valueAt (800)},
        {"reverse partial start", 200, 800, 0.0, true, true, sine (0.5) * valueAt (799) + cosine (0.5) * valueAt (199)},
        // Not looping: no blending, silence outside the region.
        {"once last", 200, 800, 599.0, false, false, valueAt (799)},
        {"once past end", 200, 800, 600.0, false, false, 0.0f},
        {"once before start", 200, 800, -0.5, false, false, 0.0f},
        // Regions under 400 samples are read without a crossfade.
        {"short region", 200, 599, 398.0, true, false, valueAt (598)},
        // Empty regions are silent.
        {"empty region", 500, 500, 0.0, true, false, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR (readLeft (lane, c.start, c.end, c.phase, c.looping, c.reverse), c.expected, 1e-6f) << c.what;
}

TEST (LaneReadLoopFrame, SeamIsContinuousAndMonoFeedsBothSides)
{
    // The blend on both sides of the wrap uses the same pair of gains, so a steady level
    // reads the same just before and just after the seam.
    Lane lane;
    lane.audio.setSize (1, 2000);
    for (int i = 0; i < 2000; ++i)
        lane.audio.setSample (0, i, 0.5f);
    float l = 0.0f, r = 0.0f;
    lane.readLoopFrame (500, 1500, 999.0, true, false, l, r);
    const float endOfLoop = l;
    lane.readLoopFrame (500, 1500, 1000.0, true, false, l, r);
    EXPECT_NEAR (endOfLoop, l, 0.006f); // the wrap lands where the end left off
    EXPECT_EQ (l, r);

    Lane empty;
    empty.readLoopFrame (0, 100, 5.0, true, false, l, r);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
}

TEST (WaveformPeaks, PointCountClampsAndNormalises)
{
    juce::AudioBuffer<float> sound (2, 10000);
    sound.clear();
    sound.setSample (1, 2500, -0.5f); // the loudest sample, in the right channel
    sound.setSample (0, 7500, 0.25f);

    EXPECT_EQ (computePeakPoints (sound, 5).size(), 10);
    EXPECT_EQ (computePeakPoints (sound, 5000).size(), 1000);

    const auto points = computePeakPoints (sound, 4);
    ASSERT_EQ (points.size(), 10);
    EXPECT_EQ (points[2], 1.0f); // samples 2000..2999
    EXPECT_EQ (points[7], 0.5f);
    EXPECT_EQ (points[0], 0.0f);

    // Silence is not blown up by normalising.
    juce::AudioBuffer<float> quiet (1, 500);
    quiet.clear();
    quiet.setSample (0, 3, 0.00005f);
    const auto quietPoints = computePeakPoints (quiet, 100);
    ASSERT_EQ (quietPoints.size(), 100);
    EXPECT_FLOAT_EQ (quietPoints[0], 0.00005f);

    // Fewer samples than points: every point still covers one sample.
    juce::AudioBuffer<float> few (1, 3);
    few.clear();
    few.setSample (0, 2, 1.0f);
    const auto fewPoints = computePeakPoints (few, 10);
    ASSERT_EQ (fewPoints.size(), 10);
    EXPECT_EQ (fewPoints[9], 1.0f);
    EXPECT_TRUE (computePeakPoints (juce::AudioBuffer<float>(), 10).isEmpty());
}
} // namespace deze::loops

namespace deze::loops
{
TEST (LaneDescribeLoop, LoopFactsForTheAudition)
{
    Lane lane;
    double beats = 0.0, length = 0.0, bpm = -1.0;
    lane.describeLoop (true, 120.0, beats, length, bpm); // empty
    EXPECT_EQ (beats, 4.0);
    EXPECT_EQ (length, 0.0);
    EXPECT_EQ (bpm, 0.0);

    lane.audio.setSize (2, 100000);
    lane.loopBeats = 8.0;
    lane.loopLengthSamples = 88200.0;
    lane.inferredBpm = 0.0;
    lane.taggedBeats = 0.5;
    lane.taggedBpm = 97.0;

    const struct
    {
        bool smart;
        double reference, loopLength, loopBeats;
        bool oneShot;
        double expectedBeats, expectedLength, expectedBpm;
    } cases[] = {
        {true, 128.0, 88200.0, 8.0, false, 8.0, 88200.0, 128.0},   // no tempo: the reference
        {true, 10.0, 88200.0, 8.0, false, 8.0, 88200.0, 120.0},    // nor a reference: 120
        {true, 128.0, 200000.0, 0.5, false, 4.0, 100000.0, 128.0}, // implausible analysis
        {true, 128.0, 900.0, 8.0, false, 8.0, 100000.0, 128.0},
        {false, 128.0, 88200.0, 8.0, false, 1.0, 100000.0, 97.0}, // tagged facts, at least 1 beat
        {true, 128.0, 88200.0, 8.0, true, 4.0, 100000.0, 0.0},    // one-shot
    };
    for (const auto& c : cases)
    {
        lane.loopLengthSamples = c.loopLength;
        lane.loopBeats = c.loopBeats;
        lane.isOneShot = c.oneShot;
        lane.describeLoop (c.smart, c.reference, beats, length, bpm);
        EXPECT_EQ (beats, c.expectedBeats);
        EXPECT_EQ (length, c.expectedLength);
        EXPECT_EQ (bpm, c.expectedBpm);
    }
    lane.isOneShot = false;
    lane.inferredBpm = 131.0;
    lane.loopLengthSamples = 88200.0;
    lane.describeLoop (true, 128.0, beats, length, bpm);
    EXPECT_EQ (bpm, 131.0);
}

// Runs of frames are read in one go where nothing blends or wraps; every frame must still be
// exactly what the frame reader gives, across seams, wraps, clamped and silent positions.
TEST (LaneLoop, BlockReadsGiveExactlyWhatFrameReadsGive)
{
    struct Case
    {
        int channels, samples, start, end;
        bool looping, reverse;
        double first;
        int count;
    };
    const Case cases[] = {
        {2, 4000, 0, 4000, true, false, -300.0, 9000},     // whole buffer, both seams, wraps
        {2, 4000, 500, 3500, true, false, 2800.0, 2000},   // partial region across its seam
        {2, 4000, 500, 3500, true, true, 10.0, 4000},      // reverse
        {2, 4000, 500, 3500, false, false, -50.0, 3200},   // one-shot: silence outside
        {2, 4000, 3900, 4200, true, false, 0.0, 1000},     // short region reaching past the buffer
        {1, 3000, 0, 3000, true, false, 100.0, 500},       // mono
        {2, 4000, 0, 4000, true, false, 1234.5, 700},      // fractional phases: frame by frame
        {2, 4000, 0, 4000, true, false, std::nan (""), 5}, // no position
    };
    for (const auto& c : cases)
    {
        Lane lane;
        fillRamp (lane, c.samples, c.channels);
        std::vector<float> blockLeft ((size_t) c.count, 9.0f), blockRight ((size_t) c.count, 9.0f);
        readLoopFramesFrom (lane.audio, c.start, c.end, c.first, c.count, c.looping, c.reverse, blockLeft.data(),
                            blockRight.data());
        for (int i = 0; i < c.count; ++i)
        {
            float l = 0.0f, r = 0.0f;
            readLoopFrameFrom (lane.audio, c.start, c.end, c.first + i, c.looping, c.reverse, l, r);
            ASSERT_EQ (l, blockLeft[(size_t) i]) << "region " << c.start << ".." << c.end << " frame " << i;
            ASSERT_EQ (r, blockRight[(size_t) i]) << "region " << c.start << ".." << c.end << " frame " << i;
        }
    }
}
} // namespace deze::loops
