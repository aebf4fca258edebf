// Starting, choking and rendering the voices of a drum lane, measured on the rendered output.

#include "drums/engine/LaneVoices.h"
#include "tests/drums/engine/DrumTestLanes.h"

#include <gtest/gtest.h>

#include <vector>

namespace deze::drums
{
namespace
{
constexpr double rate = 48000.0;
constexpr float centre = 0.70710678f;

struct Render
{
    std::vector<float> left, right, reverbLeft, reverbRight, delayLeft, delayRight;

    explicit Render (int length)
        : left ((size_t) length)
        , right ((size_t) length)
        , reverbLeft ((size_t) length)
        , reverbRight ((size_t) length)
        , delayLeft ((size_t) length)
        , delayRight ((size_t) length)
    {
    }

    LaneRenderTargets mainTargets()
    {
        LaneRenderTargets t;
        t.mainLeft = left.data();
        t.mainRight = right.data();
        t.reverbLeft = reverbLeft.data();
        t.reverbRight = reverbRight.data();
        t.delayLeft = delayLeft.data();
        t.delayRight = delayRight.data();
        return t;
    }
};

/** Renders `length` samples of the lane into a fresh main pair. */
Render render (DrumLane& lane, int length)
{
    Render out (length);
    renderLaneVoices (lane, lanePadFieldValues (lane), rate, 0, length, out.mainTargets());
    return out;
}

/** Samples played: the number of non-zero output samples. */
int playedSamples (const std::vector<float>& out)
{
    int n = 0;
    for (const float x : out)
        n += x != 0.0f ? 1 : 0;
    return n;
}

class LaneVoices : public ::testing::Test
{
protected:
    DrumLane lane;

    void SetUp() override { test::makeLaneNeutral (lane); }

    void trigger (int offset = 0, const DrumStep* step = nullptr, int semitones = 0, float velocity = 1.0f)
    {
        triggerDrumVoice (lane, lanePadFieldValues (lane), velocity, semitones, offset, rate, step);
    }
};

TEST_F (LaneVoices, TriggersAtOffsetsChokeEarlierVoicesAtThoseSamples)
{
    test::loadGeneratedSound (lane, 48000, rate, [] (int) { return 0.5f; });
    trigger();
    render (lane, 256);
    auto& first = lane.voices[0];
    ASSERT_TRUE (first.active);

    // One block with triggers at 100 and 300, rendered sample by sample to watch the voices.
    trigger (100);
    trigger (300);
    auto& second = lane.voices[1];
    auto& third = lane.voices[2];
    Render out (512);
    const auto pad = lanePadFieldValues (lane);
    int firstReleaseAt = -1, secondReleaseAt = -1, firstEndedAt = -1;
    int secondStartsAt = -1, thirdStartsAt = -1;
    for (int j = 0; j < 512; ++j)
    {
        const double secondPosition = second.position, thirdPosition = third.position;
        renderLaneVoices (lane, pad, rate, j, 1, out.mainTargets());
        if (firstReleaseAt < 0 && first.envelope.stage == AhdEnvelope::stageRelease)
            firstReleaseAt = j;
        if (firstEndedAt < 0 && !first.active)
            firstEndedAt = j;
        if (secondReleaseAt < 0 && second.envelope.stage == AhdEnvelope::stageRelease)
            secondReleaseAt = j;
        if (secondStartsAt < 0 && second.position != secondPosition)
            secondStartsAt = j;
        if (thirdStartsAt < 0 && third.position != thirdPosition)
            thirdStartsAt = j;
    }
    // The countdown reaches 0 on the sample before the new voice's first one.
    EXPECT_EQ (firstReleaseAt, 99);
    EXPECT_EQ (secondStartsAt, 100);
    EXPECT_EQ (secondReleaseAt, 299);
    EXPECT_EQ (thirdStartsAt, 300);
    // The fade lasts 2.5 ms at 48 kHz: 120 samples.
    EXPECT_GE (firstEndedAt, 99 + 119);
    EXPECT_LE (firstEndedAt, 99 + 121);
    EXPECT_NEAR (out.left[98], 0.5f * centre, 1.0e-6f);
    EXPECT_NEAR (out.left[250], 0.5f * centre, 1.0e-6f); // the first has faded out, the second plays

    // A trigger at offset 0 releases the other voices at once.
    trigger (0);
    EXPECT_EQ (third.envelope.stage, AhdEnvelope::stageRelease);
}

TEST_F (LaneVoices, StartAndEndPointsFollowTrimAndLocks)
{
    // 10001 frames: frame positions are fractions x 10000.
    test::loadGeneratedSound (lane, 10001, rate, [] (int i) { return 0.25f + (float) i / 40000.0f; });

    // Trim 0.5 .. 0.51: 0.52 at trigger, 0.515 while rendering without locks.
    lane.sampleStart = 0.5f;
    lane.sampleEnd = 0.51f;
    trigger();
    EXPECT_NEAR (lane.voices[0].endFraction, 0.52, 1.0e-6);
    EXPECT_EQ (playedSamples (render (lane, 1000).left), 150);

    // An end lock of 0.3 on a lane starting at 0.4: the start becomes 0.28.
    DrumStep step;
    step.lockMask = 1u << pLockEnd;
    step.pLocks[pLockEnd] = 0.3f;
    lane.sampleStart = 0.4f;
    lane.sampleEnd = 1.0f;
    trigger (0, &step);
    const auto& locked = lane.voices[1];
    EXPECT_NEAR (locked.position, 2800.0, 1.0e-3);
    EXPECT_NEAR (locked.endFraction, 0.3, 1.0e-6);
    EXPECT_EQ (playedSamples (render (lane, 1000).left), 200);

    // Reverse from start 0.25 plays from 75 % of the sample backwards to (1 - end).
    lane.sampleStart = 0.25f;
    lane.sampleEnd = 0.9f;
    lane.reverse = true;
    trigger();
    EXPECT_NEAR (lane.voices[2].position, 7500.0, 1.0e-6);
    const auto out = render (lane, 8000);
    EXPECT_GT (out.left[200], out.left[1000]);
    // 7500 down to 1000 (the end ramp lowers the last samples but keeps them above 0).
    EXPECT_EQ (playedSamples (out.left), 6500);
}

TEST_F (LaneVoices, AttackFloorOfOnePointTwoMillisecondsAfterAStartPoint)
{
    test::loadGeneratedSound (lane, 48000, rate, [] (int) { return 1.0f; });
    lane.sampleStart = 0.1f;
    trigger();
    const auto out = render (lane, 200);
    // 1.2 ms at 48 kHz is round (57.6) = 58 attack samples.
    EXPECT_NEAR (out.left[0], centre / 58.0f, 1.0e-6f);
    EXPECT_NEAR (out.left[56], centre * 57.0f / 58.0f, 1.0e-5f);
    EXPECT_NEAR (out.left[60], centre, 1.0e-6f);

    // Without a start point an attack of 0 starts at full level.
    lane.sampleStart = 0.0f;
    trigger();
    EXPECT_EQ (lane.voices[1].envelope.level, 1.0);
    EXPECT_EQ (lane.voices[1].envelope.stage, AhdEnvelope::stageHold);
}

TEST_F (LaneVoices, DriveLockTurnsOnTheTanhDriveForThatStepOnly)
{
    test::loadGeneratedSound (lane, 48000, rate, [] (int i) { return 0.6f * (float) std::sin (i * 0.05); });
    lane.driveMode = 0;
    DrumStep step;
    step.lockMask = 1u << pLockDrive;
    step.pLocks[pLockDrive] = 0.5f;

    trigger (0, &step);
    EXPECT_EQ (lane.voices[0].driveMode, 1);
    const auto driven = render (lane, 400);

    lane.voices[0].active = false;
    trigger();
    EXPECT_EQ (lane.voices[1].driveMode, 0);
    const auto clean = render (lane, 400);

    for (int i = 0; i < 400; i += 37)
        EXPECT_NEAR (clean.left[(size_t) i], 0.6f * (float) std::sin (i * 0.05) * centre, 1.0e-5f) << i;
    // Mode 1 at 0.5 lifts a 0.6 peak (tanh drive with gain 4.75).
    float drivenPeak = 0.0f;
    for (const float x : driven.left)
        drivenPeak = std::max (drivenPeak, std::abs (x));
    EXPECT_GT (drivenPeak, 0.6f * centre * 1.2f);
}

TEST_F (LaneVoices, PitchIsLimitedAndFollowsTheSourceRate)
{
    test::loadClick (lane, 48000, rate);
    lane.pitchSemitones = 24.0f;
    lane.fineCents = 100.0f;
    DrumStep step;
    step.lockMask = 1u << pLockPitch;
    step.pLocks[pLockPitch] = 24.0f;
    trigger (0, &step, 12);
    EXPECT_DOUBLE_EQ (lane.voices[0].rate, 16.0); // +48 semitones

    lane.pitchSemitones = 0.0f;
    lane.fineCents = 0.0f;
    test::loadGeneratedSound (lane, 48000, 48000.0, [] (int i) { return (float) i / 48000.0f; });
    triggerDrumVoice (lane, lanePadFieldValues (lane), 1.0f, 0, 0, 44100.0, nullptr);
    const auto& voice = lane.voices[1];
    EXPECT_DOUBLE_EQ (voice.rate, 48000.0 / 44100.0);
    Render out (441);
    renderLaneVoices (lane, lanePadFieldValues (lane), 44100.0, 0, 441, out.mainTargets());
    EXPECT_NEAR (voice.position, 480.0, 1.0e-6);
    // What is heard: the ramp read at 48000 / 44100 frames per output sample.
    EXPECT_NEAR (out.left[440] / centre, 440.0 * 48000.0 / 44100.0 / 48000.0, 1.0e-5);
}

TEST_F (LaneVoices, SendsAreWrittenOnlyOnTheMainBus)
{
    test::loadGeneratedSound (lane, 48000, rate, [] (int) { return 0.5f; });
    lane.reverbSend = 1.0f;
    lane.delaySend = 1.0f;

    trigger();
    Render onMain = render (lane, 64);
    EXPECT_NEAR (onMain.reverbLeft[10], onMain.left[10], 1.0e-7f);
    EXPECT_NEAR (onMain.delayRight[10], onMain.right[10], 1.0e-7f);

    trigger();
    Render out (64);
    std::vector<float> busLeft (64), busRight (64);
    auto targets = out.mainTargets();
    targets.busLeft = busLeft.data();
    targets.busRight = busRight.data();
    renderLaneVoices (lane, lanePadFieldValues (lane), rate, 0, 64, targets);
    EXPECT_GT (busLeft[10], 0.1f);
    EXPECT_EQ (playedSamples (out.left) + playedSamples (out.reverbLeft) + playedSamples (out.delayLeft) +
                   playedSamples (out.delayRight) + playedSamples (out.reverbRight),
               0);
}
} // namespace
} // namespace deze::drums
