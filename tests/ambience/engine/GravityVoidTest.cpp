#include "ambience/engine/GravityFx.h"
#include "ambience/engine/VoidFx.h"
#include "tests/ambience/engine/FxTestSignals.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace deze::ambience
{
namespace
{
using test::peakFrequency;
using test::rms;
using test::sineWave;
using test::toneAmplitude;

constexpr double rate = 48000.0;

struct Stereo
{
    std::vector<float> left, right;
};

/** Gravity at mix 1 with every colour off; configure sets what a case needs. */
Stereo renderGravity (const std::vector<float>& input, const std::function<void (GravityParams&)>& configure)
{
    GravityFx fx;
    fx.prepare (rate);
    GravityParams p;
    p.enabled = true;
    p.mix = 1.0f;
    p.shiftHz = 0.0f;
    p.spread = 0.0f;
    p.sub = 0.0f;
    p.feedback = 0.0f;
    p.tone = 1.0f;
    configure (p);
    Stereo out;
    for (float v : input)
    {
        float l = v, r = v;
        fx.process (l, r, p);
        out.left.push_back (l);
        out.right.push_back (r);
    }
    return out;
}

TEST (GravityFx, NeutralSettingsPassTheInPhaseAllPassChainAndTone)
{
    // All-pass: every frequency keeps its level (the 18 kHz tone low-pass is flat this low)
    // while the waveform is shifted in phase.
    for (double hz : {60.0, 440.0, 1000.0, 4000.0})
    {
        const auto in = sineWave (hz, rate, 48000, 0.3f);
        const auto out = renderGravity (in, [] (GravityParams&) {});
        EXPECT_NEAR (test::decibels (toneAmplitude (out.left, 24000, 24000, hz, rate) / 0.3), 0.0, 0.1) << hz;
        EXPECT_EQ (out.left, out.right);
        double difference = 0.0;
        for (size_t n = 24000; n < in.size(); ++n)
            difference = std::max (difference, (double) std::abs (out.left[n] - in[n]));
        EXPECT_GT (difference, 0.01) << hz << " Hz should be phase shifted";
    }
}

TEST (GravityFx, ShiftMovesASineUpByTheShiftAndIsLimitedTo250Hz)
{
    const auto in = sineWave (1000.0, rate, 3 * 16384, 0.3f);
    const auto up = renderGravity (in, [] (GravityParams& p) { p.shiftHz = 100.0f; });
    EXPECT_NEAR (peakFrequency (up.left, 16384, 15, rate), 1100.0, 1.0);
    EXPECT_LT (toneAmplitude (up.left, 16384, 32768, 900.0, rate),
               0.03 * toneAmplitude (up.left, 16384, 32768, 1100.0, rate))
        << "the lower sideband is suppressed";

    const auto limited = renderGravity (in, [] (GravityParams& p) { p.shiftHz = -300.0f; });
    EXPECT_EQ (limited.left, renderGravity (in, [] (GravityParams& p) { p.shiftHz = -250.0f; }).left);
    EXPECT_NEAR (peakFrequency (limited.left, 16384, 15, rate), 750.0, 1.0);
}

TEST (GravityFx, MirrorModeMovesTheChannelsApart)
{
    const auto in = sineWave (1000.0, rate, 3 * 16384, 0.3f);
    const auto out = renderGravity (in,
                                    [] (GravityParams& p)
                                    {
                                        p.mode = 1;
                                        p.shiftHz = 100.0f;
                                        p.spread = 1.0f;
                                    });
    EXPECT_NEAR (peakFrequency (out.left, 16384, 15, rate), 1125.0, 1.0);
    EXPECT_NEAR (peakFrequency (out.right, 16384, 15, rate), 875.0, 1.0);
}

TEST (GravityFx, SubOctaveFollowsTheInputOneOrTwoOctavesDown)
{
    const auto in = sineWave (200.0, rate, 2 * 48000, 0.4f);
    for (int subOct : {0, 1})
    {
        const auto out = renderGravity (in,
                                        [subOct] (GravityParams& p)
                                        {
                                            p.sub = 1.0f;
                                            p.subOct = subOct;
                                        });
        const double at50 = toneAmplitude (out.left, 48000, 48000, 50.0, rate);
        const double at100 = toneAmplitude (out.left, 48000, 48000, 100.0, rate);
        if (subOct == 1)
        {
            EXPECT_GT (at50, 0.1) << "a quarter of the fundamental";
            EXPECT_GT (at50, 10.0 * at100);
        }
        else
        {
            EXPECT_GT (at100, 0.1) << "half the fundamental";
            EXPECT_GT (at100, 10.0 * at50);
        }
    }
}

// Void -------------------------------------------------------------------------------------

VoidParams echoParams()
{
    VoidParams p;
    p.enabled = true;
    p.pingPong = false;
    p.feedback = 0.0f;
    p.smear = 0.0f;
    p.drift = 0.0f;
    p.darkness = 0.0f;
    p.mix = 1.0f;
    return p;
}

/** Samples from an impulse to its echo's peak on the left output. */
int echoDelay (VoidParams& p, double bpm)
{
    VoidFx fx;
    fx.prepare (rate);
    for (int n = 0; n < 48000; ++n) // let the delay time glide to its target
    {
        float l = 0.0f, r = 0.0f;
        fx.process (l, r, p, bpm);
    }
    int peakAt = -1;
    float peak = 0.0f;
    for (int n = 0; n < 3 * 48000; ++n)
    {
        float l = n == 0 ? 0.8f : 0.0f, r = l;
        fx.process (l, r, p, bpm);
        if (n > 0 && std::abs (l) > peak)
        {
            peak = std::abs (l);
            peakAt = n;
        }
    }
    EXPECT_GT (peak, 0.3f);
    return peakAt;
}

TEST (VoidFx, DelayTimesFreeAndSynced)
{
    auto p = echoParams();
    p.sync = false;
    p.time = 1.0f;
    EXPECT_NEAR (echoDelay (p, 120.0), 2.0 * rate, 2);

    // Eight beats at 30 bpm ask for 16 s; the line holds 2.1 s.
    p.sync = true;
    p.time = 0.99f;
    EXPECT_DOUBLE_EQ (voidDelayMs (0.99f, true, 30.0), 2100.0);
    EXPECT_NEAR (echoDelay (p, 30.0), 2.1 * rate, 2);
}

TEST (VoidFx, DisabledUnitPlaysItsTailOutBeforeResting)
{
    VoidFx fx;
    fx.prepare (rate);
    auto p = echoParams();
    p.time = 0.1f;
    p.feedback = 0.8f;
    for (float v : sineWave (300.0, rate, 24000, 0.5f))
    {
        float l = v, r = v;
        fx.process (l, r, p, 120.0);
    }

    p.enabled = false;
    int samplesRunning = 0;
    while (fx.tailPower >= 1.0e-6f && samplesRunning < 60 * 48000)
    {
        const int before = fx.writeIndex;
        float l = 0.0f, r = 0.0f;
        fx.process (l, r, p, 120.0);
        ASSERT_NE (fx.writeIndex, before) << "the tail keeps running while it sounds";
        ++samplesRunning;
    }
    EXPECT_GT (samplesRunning, 48000) << "the tail outlives the 6 ms envelope";
    EXPECT_LT (samplesRunning, 60 * 48000);

    // Once the tail is below 1e-6 the unit rests and passes the signal untouched.
    float l = 0.25f, r = -0.5f;
    fx.process (l, r, p, 120.0);
    EXPECT_EQ (l, 0.25f);
    EXPECT_EQ (r, -0.5f);
    EXPECT_EQ (fx.env, 0.0f);
}

TEST (VoidFx, FreezeHoldsTheLoopLevelAndLetsNoInputIn)
{
    // A loud and a quiet tail, frozen with the unit's default smear, drift and ping-pong.
    for (const float inputLevel : {0.9f, 0.05f})
    {
        VoidParams p;
        p.enabled = true;
        p.mix = 1.0f;
        p.darkness = 0.0f; // the frozen output low-pass at 14 kHz: what is heard is the loop
        VoidFx frozen, twin;
        frozen.prepare (rate);
        twin.prepare (rate);
        juce::Random random (11);
        for (int n = 0; n < 3 * 48000; ++n)
        {
            const float v = inputLevel * (random.nextFloat() * 2.0f - 1.0f);
            float l = v, r = v, l2 = v, r2 = v;
            frozen.process (l, r, p, 120.0);
            twin.process (l2, r2, p, 120.0);
        }

        p.freeze = true;
        std::vector<float> heard;
        float largestDifference = 0.0f;
        for (int n = 0; n < 60 * 48000; ++n)
        {
            // Both copies hear the same input while the input fades out (10 ms), then one
            // hears loud new input and the other silence: their loops must stay the same.
            const float v = 0.9f * (random.nextFloat() * 2.0f - 1.0f);
            const bool fading = n < 12000;
            float l = v, r = v, l2 = fading ? v : 0.0f, r2 = l2;
            frozen.process (l, r, p, 120.0);
            twin.process (l2, r2, p, 120.0);
            heard.push_back (std::sqrt (0.5f * (l * l + r * r)));
            if (!fading)
                largestDifference = std::max (largestDifference, std::abs (l - l2));
        }
        EXPECT_LT (largestDifference, 1e-4f) << inputLevel;
        // A tail quieter than 0.06 is raised to it over the first passes (about 20 s here).
        for (int window = inputLevel > 0.5f ? 1 : 3; window < 6; ++window)
        {
            const double level = rms (heard, window * 10 * 48000, 10 * 48000);
            EXPECT_GE (level, 0.06 * 0.9) << inputLevel << " at " << window * 10 << " s";
            EXPECT_LE (level, 0.42) << inputLevel << " at " << window * 10 << " s";
        }
    }
}

TEST (VoidFx, FrozenTailHoldsTheLevelItFrozeAtForTwoMinutes)
{
    // Band-limited noise (about 150 Hz to 3 kHz, well inside the frozen output's 14 kHz
    // low-pass) fills the loop for 3 s at mix 1, where what is heard is the wet signal; then
    // the unit freezes. Every second of the next two minutes must sound within 1 dB of the
    // second before the freeze, from the first second on.
    for (const bool pingPong : {true, false})
    {
        VoidParams p;
        p.enabled = true;
        p.pingPong = pingPong;
        p.mix = 1.0f;
        p.darkness = 0.0f;
        VoidFx fx;
        fx.prepare (rate);
        juce::Random random (5);
        float low = 0.0f, lower = 0.0f;
        const auto noise = [&]
        {
            const float white = random.nextFloat() * 2.0f - 1.0f;
            low += 0.33f * (white - low);   // one-pole low-pass near 3 kHz
            lower += 0.02f * (low - lower); // minus a one-pole near 150 Hz
            return 0.7f * (low - lower);
        };
        std::vector<float> before;
        for (int n = 0; n < 3 * 48000; ++n)
        {
            const float v = noise();
            float l = v, r = v;
            fx.process (l, r, p, 120.0);
            before.push_back (std::sqrt (0.5f * (l * l + r * r)));
        }
        const double frozenAt = rms (before, 2 * 48000, 48000);
        ASSERT_GT (frozenAt, 0.08);
        ASSERT_LT (frozenAt, 0.35);

        p.freeze = true;
        std::vector<float> heard;
        heard.reserve (120 * 48000);
        for (int n = 0; n < 120 * 48000; ++n)
        {
            const float v = noise();
            float l = v, r = v;
            fx.process (l, r, p, 120.0);
            heard.push_back (std::sqrt (0.5f * (l * l + r * r)));
        }
        for (int second = 1; second < 120; ++second)
            EXPECT_NEAR (test::decibels (rms (heard, second * 48000, 48000) / frozenAt), 0.0, 1.0)
                << (pingPong ? "ping-pong" : "parallel") << ", second " << second;
    }
}

TEST (VoidFx, MixesDryAndWetWithEqualPower)
{
    auto p = echoParams();
    p.feedback = 0.5f;
    p.time = 0.05f;
    VoidFx half, full;
    half.prepare (rate);
    full.prepare (rate);
    auto pHalf = p;
    pHalf.mix = 0.5f;
    const auto input = sineWave (220.0, rate, 48000, 0.5f);
    double largestError = 0.0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        float l = input[n], r = l, lw = input[n], rw = lw;
        half.process (l, r, pHalf, 120.0);
        full.process (lw, rw, p, 120.0);
        if (n > 24000)
        {
            // mix 1 with the envelope open: the wet signal alone
            largestError = std::max (largestError, std::abs ((double) l - (std::cos (test::testPi / 4) * input[n] +
                                                                           std::sin (test::testPi / 4) * lw)));
        }
    }
    EXPECT_LT (largestError, 1e-5);

    // With mix 1 and no echo yet, the dry input is gone.
    VoidFx fresh;
    fresh.prepare (rate);
    p.time = 1.0f;
    p.sync = false;
    for (int n = 0; n < 24000; ++n)
    {
        float l = 0.5f, r = 0.5f;
        fresh.process (l, r, p, 120.0);
        if (n > 9600)
        {
            // The float envelope settles within 1e-5 of fully open: the dry input is > 90 dB down.
            ASSERT_LT (std::abs (l), 1e-5f) << n;
        }
    }
}
} // namespace
} // namespace deze::ambience
