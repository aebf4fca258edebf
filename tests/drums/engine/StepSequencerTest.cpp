// Step timing of the drum sequencer: the clock's windows, swing, lane step counts, ratchets,
// probability, host loops and the step the page shows.

#include "drums/engine/StepSequencer.h"
#include "tests/drums/engine/DrumTestLanes.h"

#include <gtest/gtest.h>

#include <vector>

namespace deze::drums
{
namespace
{
struct Hit
{
    double sample; // absolute output sample
    int lane, step;
    float velocity;
};

/** True when a hit at `actual` is on the sample nearest `exact`, or one sample earlier where
    `exact` rounds onto the first sample of the next block and the hit was clamped into the last
    sample of its own block (the clock's window ends a rounding error beyond the boundary). */
bool onNearestSample (double actual, double exact, int blockSize)
{
    const double nearest = std::round (exact);
    if (std::abs (actual - exact) <= 0.5 + 1.0e-6) // a tie may go either way
        return true;
    return actual == nearest - 1.0 && std::fmod (nearest, (double) blockSize) == 0.0;
}

/** Runs the internal clock over `blocks` blocks of `blockSize` samples and collects every hit. */
class SequencerRun
{
public:
    std::array<DrumLane, numLanes> lanes;
    std::array<bool, numLanes> audible{};
    SequencerClock clock;
    std::mt19937 random{0xC0FFEE16u};
    int bars = 1;
    float swing = 0.0f;

    std::vector<Hit> run (double rate, double bpm, int blockSize, int blocks)
    {
        std::vector<Hit> hits;
        const double beatsPerSecond = bpm / 60.0;
        for (int b = 0; b < blocks; ++b)
        {
            const auto window = advanceSequencerClock (clock, false, 0.0, blockSize / rate * beatsPerSecond);
            forEachStepHit (lanes, audible, window, bars, swing, rate / beatsPerSecond, blockSize, random,
                            [&] (const StepHit& h) {
                                hits.push_back ({(double) b * blockSize + h.offset, h.lane, h.step, h.velocity});
                            });
            clock.lastBlockEndBeat = window.end;
        }
        return hits;
    }

    void activateAll (int lane)
    {
        audible[(size_t) lane] = true;
        for (auto& step : lanes[(size_t) lane].steps)
            step.active = true;
    }
};

TEST (StepSequencer, StepsFireOnTheNearestSampleOfTheirTime)
{
    // 120 BPM at 44.1 kHz: a step every 5512.5 samples.
    SequencerRun seq;
    seq.activateAll (0);
    const auto hits = seq.run (44100.0, 120.0, 64, 44100 * 4 / 64);
    ASSERT_GE (hits.size(), 31u);
    for (size_t i = 0; i < hits.size(); ++i)
    {
        EXPECT_TRUE (onNearestSample (hits[i].sample, (double) i * 5512.5, 64)) << i << ": " << hits[i].sample;
        EXPECT_EQ (hits[i].step, (int) (i % 16));
    }
}

TEST (StepSequencer, SwingDelaysOddStepsUnlessTheLaneOverridesIt)
{
    struct Case
    {
        float laneSwing;
        double expectedLateBeats;
    };
    // Global swing 0.5: odd steps 0.165 x 0.5 = 0.0825 beat late; lane swing 0 ignores it.
    const Case cases[] = {{-1.0f, 0.0825}, {0.0f, 0.0}, {0.3f, 0.165 * 0.3}, {2.0f, 0.165 * 0.75}};
    for (const auto& c : cases)
    {
        SequencerRun seq;
        seq.swing = 0.5f;
        seq.activateAll (0);
        seq.lanes[0].laneSwing = c.laneSwing;
        const auto hits = seq.run (48000.0, 120.0, 64, 2000);
        ASSERT_GE (hits.size(), 6u);
        const double samplesPerBeat = 24000.0;
        for (size_t i = 0; i < 6; ++i)
        {
            const double expected = ((double) i * 0.25 + (i % 2 ? c.expectedLateBeats : 0.0)) * samplesPerBeat;
            EXPECT_TRUE (onNearestSample (hits[i].sample, expected, 64))
                << "lane swing " << c.laneSwing << " step " << i << ": " << hits[i].sample;
        }
    }
}

TEST (StepSequencer, ShortLanesLoopWithinTheBarAndCountAcrossBars)
{
    EXPECT_EQ (laneStepIndex (16, 3, 2), 17);
    SequencerRun seq;
    seq.bars = 2;
    seq.activateAll (0);
    seq.lanes[0].stepCount = 3;
    const auto hits = seq.run (48000.0, 120.0, 64, 48000 * 8 / 64 + 10);
    ASSERT_GE (hits.size(), 33u);
    const int expected[] = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 17, 18, 16, 17, 18, 16};
    for (size_t i = 0; i < std::size (expected); ++i)
        EXPECT_EQ (hits[i].step, expected[i]) << i;
    // Bar 3 is bar 1 again.
    EXPECT_EQ (hits[32].step, 32 % 3);
}

TEST (StepSequencer, RatchetsGrowLouderAndSplitTheStep)
{
    SequencerRun seq;
    seq.audible[0] = true;
    auto& step = seq.lanes[0].steps[0];
    step.active = true;
    step.ratchet = 4;
    step.velocity = 1.0f;
    const auto hits = seq.run (48000.0, 120.0, 64, 100);
    ASSERT_EQ (hits.size(), 4u);
    const float velocities[] = {0.835f, 0.89f, 0.945f, 1.0f};
    for (size_t j = 0; j < 4; ++j)
    {
        EXPECT_NEAR (hits[j].velocity, velocities[j], 1.0e-6f);
        EXPECT_NEAR (hits[j].sample, (double) j * 0.0625 * 24000.0, 0.5);
    }
}

TEST (StepSequencer, ProbabilityDrawsPerHitOnlyBelowOne)
{
    SequencerRun seq;
    seq.activateAll (0);
    const auto before = seq.random;
    seq.run (48000.0, 120.0, 512, 2000);
    EXPECT_TRUE (seq.random == before); // probability 1 never draws

    for (auto& step : seq.lanes[0].steps)
        step.probability = 0.05f;
    const auto hits = seq.run (48000.0, 174.0, 512, 200000);
    // 200000 blocks of 512 at 174 BPM: about 24700 steps, of which about 5 % fire.
    const double steps = 200000.0 * 512.0 / 48000.0 * 174.0 / 60.0 * 4.0;
    EXPECT_NEAR ((double) hits.size() / steps, 0.05, 0.005);
}

TEST (StepSequencer, HostWindowsContinueAndCatchTheTopOfALoop)
{
    struct Case
    {
        double lastEnd;
        double ppq;
        double expectedStart;
    };
    const Case cases[] = {
        {8.0, 0.01, 0.0},         // loop from 7.99 back to 0.01: 8 mod 4 = 0 -> start 0
        {7.9, 0.01, 0.0},         // m = 3.9 > 3.75 -> start 0
        {6.0, 0.01, 0.01},        // m = 2 is not within the first beat: start at the host's position
        {4.0 + 0.02, 0.03, 0.02}, // m = 0.02 <= ppq + 0.025 -> start m
        {12.0, 12.01, 12.0},      // a small gap continues the previous window
        {12.0, 11.99, 12.0},      {12.0, 14.0, 14.0}, // a jump forward starts where the host is
    };
    for (const auto& c : cases)
    {
        SequencerClock clock;
        clock.clockRunning = true;
        clock.lastBlockEndBeat = c.lastEnd;
        const auto window = advanceSequencerClock (clock, true, c.ppq, 0.05);
        EXPECT_NEAR (window.start, c.expectedStart, 1.0e-12) << c.lastEnd << " -> " << c.ppq;
        EXPECT_DOUBLE_EQ (clock.clockBeat, window.end);
    }

    // Step 0 fires in the block after the loop.
    std::array<DrumLane, numLanes> lanes;
    std::array<bool, numLanes> audible{};
    audible[0] = true;
    lanes[0].steps[0].active = true;
    SequencerClock clock;
    clock.clockRunning = true;
    clock.lastBlockEndBeat = 8.0;
    const auto window = advanceSequencerClock (clock, true, 0.01, 64.0 / 48000.0 * 2.0);
    std::mt19937 random;
    int fired = 0;
    forEachStepHit (lanes, audible, window, 1, 0.0f, 24000.0, 64, random,
                    [&] (const StepHit& hit)
                    {
                        EXPECT_EQ (hit.step, 0);
                        EXPECT_EQ (hit.offset, 0);
                        ++fired;
                    });
    EXPECT_EQ (fired, 1);
}

TEST (StepSequencer, VisibleStepTrailsByTheDisplayLatency)
{
    struct Case
    {
        double position;
        int latencyMs;
        float swing;
        double elapsed;
        int expected;
    };
    // 120 BPM: 2 beats per second; 100 ms latency is 0.2 beat.
    const Case cases[] = {
        {1.0, 0, 0.0f, 10.0, 4},     {1.0, 100, 0.0f, 10.0, 3}, {1.1, 100, 0.0f, 10.0, 3},
        {1.25, 100, 0.0f, 10.0, 4},  {0.3, 100, 0.5f, 10.0, 0}, // 0.1 beat: before the swung odd step (0.25 + 0.0825)
        {0.55, 100, 0.5f, 10.0, 1},                             // 0.35 beat: after it
        {0.1, 100, 0.0f, 10.0, 15},                             // wraps back into the pattern
        {0.1, 100, 0.0f, 0.0, 0},                               // just after a start: held at the anchor
        {20.0, 400, 0.0f, 10.0, 13}, // latency at most 0.3 s = 0.6 beat: 19.4 beats -> 3.4 -> step 13
    };
    for (const auto& c : cases)
    {
        SequencerClock clock;
        clock.runElapsedBeats = c.elapsed;
        const int step = visibleSequencerStep (clock, c.position, 0.05, 2.0, c.latencyMs, 16, c.swing);
        EXPECT_EQ (step, c.expected) << c.position << " beats, " << c.latencyMs << " ms";
        EXPECT_DOUBLE_EQ (clock.runElapsedBeats, c.elapsed + 0.05);
    }
}
} // namespace
} // namespace deze::drums
