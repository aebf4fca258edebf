// Measured properties of the drum master bus units: delay, transient shaper, bus equaliser,
// lo-fi crusher, saturator and compressor.

#include "drums/engine/DrumBusUnits.h"
#include "tests/drums/engine/DrumUnitTestUtil.h"

#include <gtest/gtest.h>

namespace deze::drums
{
namespace
{
using test::sineGainDb;
using test::TestNoise;

/** Index of the first output sample whose magnitude exceeds 1e-9 on either side, or -1. */
int firstOutput (TempoDelay& delay, int division, double bpm, int maxSamples)
{
    for (int i = 0; i < maxSamples; ++i)
    {
        const auto wet = delay.process (i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f, division, 0.0f, 1.0f, bpm);
        if (std::abs (wet.left) > 1.0e-9f || std::abs (wet.right) > 1.0e-9f)
            return i;
    }
    return -1;
}

TEST (TempoDelay, RepeatTimesFollowTempoAndDivision)
{
    struct Case
    {
        double rate;
        int division;
        double bpm;
        int expectedDelay;
    };
    const Case cases[] = {
        {8000.0, 0, 260.0, 462},    // 0.25 beat at 260 BPM
        {8000.0, 0, 400.0, 462},    // tempo held at 260
        {8000.0, 3, 20.0, 12000},   // 20 BPM counts as 40: a beat is 1.5 s
        {48000.0, 1, 120.0, 12000}, // 1/8 at 120 BPM
        {48000.0, 2, 120.0, 18000}, // any other division is a dotted 1/8
        {48000.0, 0, 260.0, 2769},  // round (0.25 x 60 / 260 x 48000) = round (2769.23)
        {4000.0, 3, 40.0, 12000},   // a rate below 8000 counts as 8000
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, division " << c.division << ", " << c.bpm << " BPM");
        TempoDelay delay;
        delay.prepare (c.rate);
        EXPECT_EQ (firstOutput (delay, c.division, c.bpm, 30000), c.expectedDelay);
    }
}

TEST (TempoDelay, ReturnAtTheThresholdIsSilentAndLeavesTheBuffersAlone)
{
    TempoDelay delay;
    delay.prepare (8000.0);
    TestNoise noise;
    for (int i = 0; i < 1000; ++i)
        delay.process (noise.next(), noise.next(), 1, 0.5f, 0.5f, 120.0);

    const auto left = delay.leftBuffer;
    const auto right = delay.rightBuffer;
    const auto writeIndex = delay.writeIndex;
    for (int i = 0; i < 1000; ++i)
    {
        const auto wet = delay.process (noise.next(), noise.next(), 1, 0.5f, 0.0004f, 120.0);
        ASSERT_EQ (wet.left, 0.0f);
        ASSERT_EQ (wet.right, 0.0f);
    }
    EXPECT_EQ (delay.leftBuffer, left);
    EXPECT_EQ (delay.rightBuffer, right);
    EXPECT_EQ (delay.writeIndex, writeIndex);

    // An unprepared delay is silent.
    TempoDelay unprepared;
    const auto wet = unprepared.process (1.0f, 1.0f, 0, 0.5f, 1.0f, 120.0);
    EXPECT_EQ (wet.left, 0.0f);
    EXPECT_EQ (wet.right, 0.0f);
}

TEST (TempoDelay, RepeatsStartLeftAndCrossSides)
{
    TempoDelay delay;
    delay.prepare (48000.0);
    const int d = 12000; // 1/8 at 120 BPM
    std::vector<double> leftEnergy (5), rightEnergy (5);
    for (int i = 0; i < d * 5; ++i)
    {
        const float send = i == 0 ? 1.0f : 0.0f;
        const auto wet = delay.process (send, 0.0f, 1, 0.85f, 1.0f, 120.0);
        const auto slot = (size_t) (i / d);
        leftEnergy[slot] += (double) wet.left * wet.left;
        rightEnergy[slot] += (double) wet.right * wet.right;
    }
    EXPECT_EQ (leftEnergy[0] + rightEnergy[0], 0.0);
    for (size_t repeat = 1; repeat < 5; ++repeat)
    {
        SCOPED_TRACE (repeat);
        const bool onLeft = repeat % 2 == 1;
        const double loud = onLeft ? leftEnergy[repeat] : rightEnergy[repeat];
        const double quiet = onLeft ? rightEnergy[repeat] : leftEnergy[repeat];
        EXPECT_GT (loud, 1.0e-6);
        EXPECT_LT (quiet, loud * 1.0e-6);
    }
}

/** Runs the shaper over a signal and returns output / input per sample (0 where the input is 0). */
std::vector<double> punchGains (PunchShaper& punch, const std::vector<float>& input, float attack, float sustain)
{
    std::vector<double> gains;
    for (const float x : input)
    {
        float left = x, right = x;
        punch.process (left, right, attack, sustain, 1.0f);
        gains.push_back (x != 0.0f ? (double) left / x : 0.0);
    }
    return gains;
}

TEST (PunchShaper, AttackRaisesOnsetsSustainShapesTailsSteadyInputIsUnity)
{
    const double rate = 48000.0;

    // Neutral settings leave the signal unchanged even at mix 1.
    {
        PunchShaper punch;
        punch.prepare (rate);
        TestNoise noise;
        for (int i = 0; i < 4800; ++i)
        {
            const float x = noise.next();
            float left = x, right = x;
            punch.process (left, right, 0.0f, 0.0f, 1.0f);
            ASSERT_EQ (left, x);
        }
    }

    // A steady input settles at unity gain, whatever the settings.
    for (const float amount : {1.0f, -1.0f})
    {
        PunchShaper punch;
        punch.prepare (rate);
        const auto gains = punchGains (punch, std::vector<float> (48000, 0.3f), amount, amount);
        EXPECT_NEAR (gains.back(), 1.0, 1.0e-4) << amount;
    }

    // An onset from silence with attack 1 is raised by up to 12 dB.
    {
        PunchShaper punch;
        punch.prepare (rate);
        std::vector<float> onset (4800, 0.0f);
        onset.resize (4800 + 9600, 0.05f);
        const auto gains = punchGains (punch, onset, 1.0f, 0.0f);
        double peakDb = -100.0;
        for (const double g : gains)
            if (g > 0.0)
                peakDb = std::max (peakDb, 20.0 * std::log10 (g));
        EXPECT_GT (peakDb, 11.0);
        EXPECT_LE (peakDb, 12.0 + 1.0e-4);
    }

    // A decaying tail with sustain -1 is lowered by up to 14 dB.
    {
        PunchShaper punch;
        punch.prepare (rate);
        std::vector<float> tail;
        for (int i = 0; i < 48000; ++i)
            tail.push_back ((float) (0.8 * std::exp (-i / (0.15 * rate))));
        const auto gains = punchGains (punch, tail, 0.0f, -1.0f);
        double lowestDb = 0.0;
        for (size_t i = 2400; i < gains.size(); ++i)
            lowestDb = std::min (lowestDb, 20.0 * std::log10 (gains[i]));
        EXPECT_LT (lowestDb, -6.0);
        EXPECT_GE (lowestDb, -14.0 - 1.0e-4);
    }
}

TEST (BusEq, NeutralGainsWithoutMonoSubPassBitForBit)
{
    BusEq eq;
    eq.prepare (48000.0);
    TestNoise noise;
    for (int i = 0; i < 4800; ++i)
    {
        const float inLeft = noise.next(), inRight = noise.next();
        float left = inLeft, right = inRight;
        eq.process (left, right, 0.02f, -0.02f, 0.0f, false);
        ASSERT_EQ (left, inLeft);
        ASSERT_EQ (right, inRight);
    }
    EXPECT_EQ (eq.cachedLowDb, 999.0f); // an early return leaves the cache alone
}

TEST (BusEq, BandGainsMatchTheirDesign)
{
    // Peaking band: the full gain at its centre; shelves: half the gain (in dB) at their corner.
    struct Case
    {
        float low, mid, high;
        double frequency;
        double expectedDb;
    };
    const Case cases[] = {
        {12.0f, 0.0f, 0.0f, 65.0, 6.0},     {-8.0f, 0.0f, 0.0f, 65.0, -4.0},  {0.0f, 9.0f, 0.0f, 950.0, 9.0},
        {0.0f, -12.0f, 0.0f, 950.0, -12.0}, {0.0f, 0.0f, 10.0f, 9500.0, 5.0}, {0.0f, 0.0f, -6.0f, 9500.0, -3.0},
        {20.0f, 0.0f, 0.0f, 65.0, 6.0},     // gains are held to 12 dB
        {0.0f, 0.0f, -30.0f, 9500.0, -6.0}, // and to -12 dB
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.low << " / " << c.mid << " / " << c.high << " dB at " << c.frequency);
        BusEq eq;
        eq.prepare (48000.0);
        const double db = sineGainDb ([&] (float& l, float& r) { eq.process (l, r, c.low, c.mid, c.high, false); },
                                      c.frequency, 48000.0, false, 1.0, 2.0);
        EXPECT_NEAR (db, c.expectedDb, 0.05);
    }
}

TEST (BusEq, MonoSubIsFlatAndFoldsLowsToMono)
{
    const double rate = 48000.0;
    for (double f = 20.0; f <= 20000.0; f *= 1.5)
    {
        BusEq eq;
        eq.prepare (rate);
        const double db = sineGainDb ([&] (float& l, float& r) { eq.process (l, r, 0.0f, 0.0f, 0.0f, true); }, f, rate,
                                      false, 1.0, 1.0);
        EXPECT_NEAR (db, 0.0, 0.1) << f << " Hz";
    }

    BusEq eq;
    eq.prepare (rate);
    const auto monoSub = [&] (float& l, float& r) { eq.process (l, r, 0.0f, 0.0f, 0.0f, true); };
    EXPECT_LT (sineGainDb (monoSub, 30.0, rate, true, 1.0, 2.0), -40.0);
    eq.prepare (rate);
    EXPECT_NEAR (sineGainDb (monoSub, 1000.0, rate, true), 0.0, 0.1);
}

TEST (LofiCrusher, NeutralSettingsAreBitIdenticalAndReductionsAct)
{
    const double rate = 48000.0;
    LofiCrusher lofi;
    lofi.prepare (rate);
    TestNoise noise;
    for (int i = 0; i < 4800; ++i)
    {
        const float inLeft = noise.next(), inRight = noise.next();
        float left = inLeft, right = inRight;
        lofi.process (left, right, true, 16.0f, 0.0f, 1.0f, 1.0f);
        ASSERT_EQ (left, inLeft);
        ASSERT_EQ (right, inRight);
    }

    // Bits 4: every output sample on the 1/8 grid.
    for (int i = 0; i < 480; ++i)
    {
        float left = noise.next(), right = noise.next();
        lofi.process (left, right, true, 4.0f, 0.0f, 1.0f, 1.0f);
        ASSERT_NEAR (left * 8.0f, std::round (left * 8.0f), 1.0e-5f);
    }

    // Rate 1 holds samples at about 2800 Hz.
    lofi.reset();
    int changes = 0;
    float previous = 0.0f;
    for (int i = 0; i < 48000; ++i)
    {
        float left = noise.next(), right = 0.0f;
        lofi.process (left, right, true, 16.0f, 1.0f, 1.0f, 1.0f);
        changes += left != previous ? 1 : 0;
        previous = left;
    }
    EXPECT_NEAR (changes, 2800, 2);

    // Tone 0 is a 1200 Hz low-pass: 10 kHz is strongly cut.
    lofi.reset();
    const double db =
        sineGainDb ([&] (float& l, float& r) { lofi.process (l, r, true, 16.0f, 0.0f, 0.0f, 1.0f); }, 10000.0, rate);
    EXPECT_LT (db, -30.0);
}

TEST (SaturateStereo, HardClipAtFullDriveNeverExceedsItsCeiling)
{
    const float ceiling = 0.94f / 2.25f;
    for (int i = -1000; i <= 1000; ++i)
    {
        float left = (float) i / 100.0f, right = -left;
        saturateStereo (left, right, 3, 1.0f, 1.0f);
        ASSERT_LE (std::abs (left), ceiling);
        ASSERT_LE (std::abs (right), ceiling);
    }

    // Bypass thresholds pass bit for bit.
    for (const auto& [mode, drive, mix] : {std::tuple{0, 1.0f, 1.0f}, std::tuple{1, 0.001f, 1.0f},
                                           std::tuple{2, 1.0f, 0.001f}, std::tuple{7, 1.0f, 1.0f}})
    {
        float left = 0.7f, right = -0.3f;
        saturateStereo (left, right, mode, drive, mix);
        EXPECT_EQ (left, 0.7f);
        EXPECT_EQ (right, -0.3f);
    }
}

TEST (GlueCompressor, SilenceSettlesAtTheMakeUpGainAndLoudInputIsCompressed)
{
    const double rate = 48000.0;
    GlueCompressor glue;
    glue.prepare (rate);
    float left = 0.0f, right = 0.0f;
    for (int i = 0; i < 48000; ++i)
    {
        left = right = 0.0f;
        glue.process (left, right, 1.0f, 1.0f);
    }
    EXPECT_NEAR (glue.gain, std::pow (10.0f, 4.8f / 20.0f), 1.0e-5f);
    EXPECT_EQ (left, 0.0f);

    // A tiny input (below the detector's floor) shows that make-up gain on the output.
    left = right = 1.0e-6f;
    glue.process (left, right, 1.0f, 1.0f);
    EXPECT_NEAR (left / 1.0e-6f, std::pow (10.0f, 4.8f / 20.0f), 1.0e-4f);

    // A steady 0 dBFS input at amount 1: 24 dB over the -24 dB threshold at 4:1 is 18 dB down,
    // plus 4.8 dB of make-up.
    for (int i = 0; i < 48000; ++i)
    {
        left = right = 1.0f;
        glue.process (left, right, 1.0f, 1.0f);
    }
    EXPECT_NEAR (20.0 * std::log10 (left), 4.8 - 18.0, 0.01);

    // Half the mix blends the dry signal back.
    glue.reset();
    for (int i = 0; i < 48000; ++i)
    {
        left = right = 1.0f;
        glue.process (left, right, 1.0f, 0.5f);
    }
    EXPECT_NEAR (left, 0.5f + 0.5f * std::pow (10.0f, (4.8f - 18.0f) / 20.0f), 1.0e-3f);
}
} // namespace
} // namespace deze::drums
