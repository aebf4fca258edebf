// Measured properties of the drum voice units: the state-variable filter, the drive, the
// modulation source and the envelope.

#include "drums/engine/DrumVoiceUnits.h"
#include "tests/drums/engine/DrumUnitTestUtil.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace deze::drums
{
namespace
{
using test::sineGainDb;
using test::TestNoise;

std::vector<float> filterNoise (double rate, int mode, float cutoff, float resonance, int count = 2048)
{
    StereoSvf svf;
    TestNoise noise;
    std::vector<float> out;
    for (int i = 0; i < count; ++i)
    {
        float left = noise.next(), right = noise.next();
        svf.process (left, right, rate, mode, cutoff, resonance);
        out.push_back (left);
        out.push_back (right);
    }
    return out;
}

TEST (StereoSvf, CutoffAndModeLimitsActAsTheirEquivalents)
{
    struct Case
    {
        double rate;
        int mode;
        float requested;
        int equivalentMode;
        float equivalentCutoff;
    };
    const Case cases[] = {
        {44100.0, 0, 5.0f, 0, 20.0f},        // below 20 Hz filters at 20 Hz
        {44100.0, 0, 25000.0f, 0, 20000.0f}, // 20 kHz ceiling at 44.1 kHz
        {8000.0, 2, 25000.0f, 2, 3760.0f},   // 0.47 x rate at 8 kHz
        {48000.0, 7, 1500.0f, 0, 1500.0f},   // an unknown mode is low-pass
        {48000.0, -1, 1500.0f, 0, 1500.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " mode " << c.mode << " cutoff " << c.requested);
        EXPECT_EQ (filterNoise (c.rate, c.mode, c.requested, 0.3f),
                   filterNoise (c.rate, c.equivalentMode, c.equivalentCutoff, 0.3f));
    }
    // 3760 Hz is really the ceiling at 8 kHz: a slightly lower cutoff sounds different.
    EXPECT_NE (filterNoise (8000.0, 0, 25000.0f, 0.3f), filterNoise (8000.0, 0, 3700.0f, 0.3f));
}

TEST (StereoSvf, SineAtTheCutoffLeavesTheLowPassAtOneOverK)
{
    struct Case
    {
        double rate;
        float cutoff;
        float resonance;
        double expectedDb;
    };
    const Case cases[] = {
        {48000.0, 1000.0f, 0.0f, -6.0206},
        {48000.0, 1000.0f, 0.96f, 20.0 * std::log10 (1.0 / (2.0 * (1.0 - 0.92 * 0.96)))}, // about +12.6 dB
        {44100.0, 5.0f, 0.0f, -6.0206},     // measured at 20 Hz, where the filter really is
        {48000.0, 1000.0f, 1.5f, 12.6307},  // resonance above 0.96 is held there
        {48000.0, 8000.0f, -0.5f, -6.0206}, // and below 0 at 0
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "cutoff " << c.cutoff << " resonance " << c.resonance);
        StereoSvf svf;
        const double measuredAt = std::max (c.cutoff, 20.0f);
        const double db =
            sineGainDb ([&] (float& l, float& r) { svf.process (l, r, c.rate, 0, c.cutoff, c.resonance); }, measuredAt,
                        c.rate, false, 1.0, 2.0);
        EXPECT_NEAR (db, c.expectedDb, 0.05);
    }

    // The band-pass also peaks at 1 / k at its centre; the high-pass keeps highs.
    StereoSvf bp, hp;
    EXPECT_NEAR (
        sineGainDb ([&] (float& l, float& r) { bp.process (l, r, 48000.0, 1, 1000.0f, 0.0f); }, 1000.0, 48000.0),
        -6.0206, 0.05);
    EXPECT_NEAR (
        sineGainDb ([&] (float& l, float& r) { hp.process (l, r, 48000.0, 2, 100.0f, 0.0f); }, 10000.0, 48000.0), 0.0,
        0.05);
}

TEST (StereoSvf, StatesThatLeaveTheUsableRangeAreStoredAsZero)
{
    const float inputs[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e-30f};
    for (const float bad : inputs)
    {
        SCOPED_TRACE (bad);
        StereoSvf svf;
        float left = bad, right = bad;
        svf.process (left, right, 48000.0, 0, 1000.0f, 0.5f);
        EXPECT_EQ (svf.s1Left, 0.0);
        EXPECT_EQ (svf.s2Left, 0.0);
        EXPECT_EQ (svf.s1Right, 0.0);
        EXPECT_EQ (svf.s2Right, 0.0);

        // Silence afterwards comes out as exact silence.
        float l2 = 0.0f, r2 = 0.0f;
        svf.process (l2, r2, 48000.0, 0, 1000.0f, 0.5f);
        EXPECT_EQ (l2, 0.0f);
        EXPECT_EQ (r2, 0.0f);
    }
}

TEST (VoiceDrive, BelowTheThresholdsTheInputPassesBitForBit)
{
    struct Case
    {
        int mode;
        float amount;
        float mix;
    };
    const Case cases[] = {{1, 0.001f, 1.0f}, {2, 1.0f, 0.001f}, {3, 0.0f, 1.0f},
                          {4, 0.0f, 1.0f},   {4, 1.0f, 0.0f},   {0, 1.0f, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " amount " << c.amount << " mix " << c.mix);
        VoiceDrive drive;
        TestNoise noise;
        for (int i = 0; i < 512; ++i)
        {
            const float inLeft = noise.next() * 1.5f, inRight = noise.next();
            float left = inLeft, right = inRight;
            drive.process (left, right, c.mode, c.amount, c.mix);
            ASSERT_EQ (left, inLeft);
            ASSERT_EQ (right, inRight);
        }
    }
}

TEST (VoiceDrive, CrushModeHoldsQuantisedValuesForTwentyThreeSamples)
{
    VoiceDrive drive;
    TestNoise noise;
    std::vector<float> inputs, outputs;
    for (int i = 0; i < 23 * 10; ++i)
    {
        const float x = noise.next() * 0.9f;
        float left = x, right = -x;
        drive.process (left, right, 4, 1.0f, 1.0f);
        inputs.push_back (x);
        outputs.push_back (left);
        EXPECT_EQ (right, -left);
    }

    // Silent until the counter first reaches the hold length.
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ (outputs[(size_t) i], 0.0f) << i;

    const double step = std::pow (2.0, -4.5);
    for (int block = 0; block < 9; ++block)
    {
        const size_t first = 22 + (size_t) block * 23;
        const float held = outputs[first];
        for (size_t i = first; i < first + 23; ++i)
            EXPECT_EQ (outputs[i], held) << i;
        // The held value is the input of the sample that took it, on the 2^-4.5 grid.
        const double steps = held / step;
        EXPECT_NEAR (steps, std::round (steps), 1.0e-4);
        EXPECT_LE (std::abs (held - inputs[first]), step / 2 + 1.0e-6);
    }
}

TEST (VoiceDrive, SaturatingModesStayBoundedAndKeepSign)
{
    struct Case
    {
        int mode;
        float bound;
    };
    // Full-drive peaks: tanh mode 0.88 / tanh(max(0.65 x 8.5, 1)); soft clip 1.25 / sqrt(3.2);
    // hard clip 0.95 / 2.6.
    const Case cases[] = {{1, 0.8801f}, {2, 0.7f}, {3, 0.95f / 2.6f + 1.0e-6f}};
    for (const auto& c : cases)
    {
        VoiceDrive drive;
        for (int i = -200; i <= 200; ++i)
        {
            const float x = (float) i / 50.0f;
            float left = x, right = x;
            drive.process (left, right, c.mode, 1.0f, 1.0f);
            EXPECT_LE (std::abs (left), c.bound) << "mode " << c.mode << " x " << x;
            if (std::abs (x) > 0.1f)
            {
                EXPECT_EQ (left > 0.0f, x > 0.0f) << "mode " << c.mode << " x " << x;
            }
        }
    }
}

TEST (ModLfo, SampleAndHoldFollowsTheFixedSequenceAndAdvancesOnEveryWrap)
{
    // The first held values from the seed 0x12345678.
    const double expected[] = {-0.29182879377431903, -0.7137712672617685, 0.9122606240939957,  0.3484092469672695,
                               -0.9411612115663386,  0.7680018310826275,  -0.3819180590524147, -0.13936064698252837};

    for (const int shapeBeforeSwitch : {0, 1, 2, 3, 9})
    {
        SCOPED_TRACE (shapeBeforeSwitch);
        ModLfo lfo;
        std::vector<float> held;
        // 40 Hz at 8 kHz wraps every 200 samples; the first four wraps run another shape, then
        // sample-and-hold shows where the generator has got to.
        float previous = 0.0f;
        for (int i = 0; i < 200 * 8; ++i)
        {
            const int shape = i < 200 * 4 + 50 ? shapeBeforeSwitch : 3;
            const float value = lfo.next (8000.0, shape, 40.0f, 0.0f);
            if (i >= 200 * 4 + 50 && (held.empty() || value != previous))
                held.push_back (value);
            previous = value;
        }
        // After the switch the values are the fourth held value onwards.
        ASSERT_GE (held.size(), 4u);
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR (held[k], expected[3 + k], 1.0e-6) << k;
    }

    // The generator and its held value carry over a trigger; the phase restarts.
    ModLfo lfo;
    for (int i = 0; i < 250; ++i)
        lfo.next (8000.0, 3, 40.0f, 0.0f);
    lfo.resetForTrigger();
    EXPECT_EQ (lfo.phase, 0.0);
    EXPECT_NEAR (lfo.heldValue, expected[0], 1.0e-6);
    for (int i = 0; i < 250; ++i)
        lfo.next (8000.0, 3, 40.0f, 0.0f);
    EXPECT_NEAR (lfo.heldValue, expected[1], 1.0e-6);
}

TEST (ModLfo, ShapesHaveTheirWaveforms)
{
    struct Case
    {
        int shape;
        double phase;
        float expected;
    };
    // 1 Hz at 8 kHz: sample n has phase n / 8000.
    const Case cases[] = {{0, 0.25, 1.0f}, {0, 0.75, -1.0f}, {1, 0.25, 0.0f}, {1, 0.5, 1.0f}, {1, 0.75, 0.0f},
                          {2, 0.25, 0.5f}, {2, 0.75, -0.5f}, {7, 0.25, 0.0f}, {-1, 0.5, 0.0f}};
    for (const auto& c : cases)
    {
        ModLfo lfo;
        float value = 0.0f;
        for (int i = 0; i < (int) std::lround (c.phase * 8000.0); ++i)
            value = lfo.next (8000.0, c.shape, 1.0f, 0.0f);
        EXPECT_NEAR (value, c.expected, 1.0e-3) << "shape " << c.shape << " phase " << c.phase;
    }
}

TEST (ModLfo, FollowerReachesOneOnItsFifthCallAndStaysInRange)
{
    ModLfo lfo;
    for (int call = 1; call <= 8; ++call)
    {
        const float value = lfo.next (48000.0, 4, 5.0f, 1.0f);
        if (call < 5)
        {
            EXPECT_LT (value, 1.0f) << call;
        }
        else
        {
            EXPECT_EQ (value, 1.0f) << call;
        }
    }
    // The follower does not move the phase.
    EXPECT_EQ (lfo.phase, 0.0);

    TestNoise noise;
    for (int i = 0; i < 48000; ++i)
    {
        const float input = i % 4000 < 300 ? std::abs (noise.next()) * 3.0f : 0.0f;
        const float value = lfo.next (48000.0, 4, (float) (i % 50), input);
        ASSERT_GE (value, 0.0f);
        ASSERT_LE (value, 1.0f);
    }
}

TEST (AhdEnvelope, StagesLevelsAndTimes)
{
    // Attack 0 and hold 0 start at level 1 in decay.
    AhdEnvelope direct;
    direct.trigger (44100.0, 0.0f, 0.0f, 100.0f);
    EXPECT_EQ (direct.stage, AhdEnvelope::stageDecay);
    EXPECT_EQ (direct.level, 1.0);

    // Decay 1 ms at 44.1 kHz is held to 5 ms: 60 dB over 220.5 samples.
    AhdEnvelope shortDecay;
    shortDecay.trigger (44100.0, 0.0f, 0.0f, 1.0f);
    double level = 1.0;
    for (int i = 0; i < 220; ++i)
        level = shortDecay.next();
    EXPECT_NEAR (20.0 * std::log10 (level), -60.0 * 220.0 / 220.5, 0.01);

    // Decay time floor of 64 samples at 8 kHz (5 ms would be 40).
    AhdEnvelope floorDecay;
    floorDecay.trigger (8000.0, 0.0f, 0.0f, 5.0f);
    for (int i = 0; i < 64; ++i)
        level = floorDecay.next();
    EXPECT_NEAR (20.0 * std::log10 (level), -60.0, 0.01);

    // Attack of 8 samples rises linearly to 1, then 4 hold samples at 1, then decay.
    AhdEnvelope full;
    full.trigger (8000.0, 1.0f, 0.5f, 50.0f);
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ (full.next(), i / 8.0f) << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (full.next(), 1.0f);
    EXPECT_EQ (full.stage, AhdEnvelope::stageDecay);
    EXPECT_LT (full.next(), 1.0f);

    // The decay ends idle once below 1.5e-4 and stays at 0.
    int samples = 0;
    while (full.isActive() && samples < 100000)
    {
        full.next();
        ++samples;
    }
    EXPECT_FALSE (full.isActive());
    EXPECT_EQ (full.next(), 0.0f);
}

TEST (AhdEnvelope, ReleaseIsLinearOverTwoAndAHalfMilliseconds)
{
    struct Case
    {
        double triggerRate;
        double releaseRate;
        double expectedSteps;
    };
    const Case cases[] = {
        {48000.0, 48000.0, 120.0}, {8000.0, 8000.0, 20.0}, {8000.0, 4000.0, 20.0}, {8000.0, 0.0, 20.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "release at " << c.releaseRate);
        AhdEnvelope env;
        env.trigger (c.triggerRate, 0.0f, 1000.0f, 100.0f); // holds at 1
        env.level = 0.5;                                    // as a decay would have left it
        env.release (c.releaseRate);
        EXPECT_EQ (env.stage, AhdEnvelope::stageRelease);
        double previous = 0.5;
        for (int i = 0; i < 10; ++i)
        {
            const double now = env.next();
            EXPECT_NEAR (previous - now, 0.5 / c.expectedSteps, 1.0e-7);
            previous = now;
        }
    }

    // An idle or nearly silent envelope goes idle at once.
    AhdEnvelope idle;
    idle.release (48000.0);
    EXPECT_FALSE (idle.isActive());
}

TEST (AhdEnvelope, RateBelow8kIsTakenAs44100AtTrigger)
{
    AhdEnvelope low, reference;
    low.trigger (4000.0, 2.0f, 1.0f, 30.0f);
    reference.trigger (44100.0, 2.0f, 1.0f, 30.0f);
    EXPECT_EQ (low.attackIncrement, reference.attackIncrement);
    EXPECT_EQ (low.holdCounter, reference.holdCounter);
    EXPECT_EQ (low.decayCoefficient, reference.decayCoefficient);
}
} // namespace
} // namespace deze::drums
