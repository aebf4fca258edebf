#include "sampler/engine/MasterEffects.h"
#include "tests/sampler/engine/SamplerDspTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace deze::sampler
{
namespace
{
constexpr double rate = 48000.0;

struct Stereo
{
    std::vector<float> left, right;
};

/** Runs a delay over a stereo input with fixed settings; returns the output. */
Stereo runDelay (SyncedDelay& delay, const Stereo& input, double bpm, int division, float feedback, float mix)
{
    Stereo out = input;
    for (size_t i = 0; i < out.left.size(); ++i)
        delay.process (out.left[i], out.right[i], bpm, division, feedback, mix);
    return out;
}

Stereo silence (size_t count)
{
    return {std::vector<float> (count, 0.0f), std::vector<float> (count, 0.0f)};
}

/** First index at or after from where |signal| exceeds threshold, -1 when none. */
int firstAbove (const std::vector<float>& signal, float threshold, size_t from = 0)
{
    for (size_t i = from; i < signal.size(); ++i)
        if (std::abs (signal[i]) > threshold)
            return (int) i;
    return -1;
}

TEST (SamplerSyncedDelay, EchoTimesFollowTempoAndDivision)
{
    struct Case
    {
        double bpm;
        int division;
        int expectedSamples;
    };
    const Case cases[] = {
        {120.0, 0, 24000}, {120.0, 1, 12000}, {120.0, 2, 18000},
        {120.0, 3, 6000},  {120.0, 4, 16000}, {120.0, 9, 18000}, // any other division is a dotted eighth
        {20.0, 0, 72000},                                        // tempo below 40 acts as 40
        {300.0, 0, 11077},                                       // above 260 acts as 260
    };
    for (const auto& c : cases)
    {
        SyncedDelay delay;
        delay.prepare (rate);
        auto input = silence (80000);
        input.left[0] = 1.0f;
        const auto out = runDelay (delay, input, c.bpm, c.division, 0.0f, 1.0f);
        EXPECT_EQ (firstAbove (out.left, 1.0e-6f, 1), c.expectedSamples) << c.bpm << " BPM division " << c.division;
        EXPECT_NEAR (out.left[(size_t) c.expectedSamples], 0.5f * 27.25f / 29.25f, 1.0e-6f); // softClip (0.5)
        EXPECT_EQ (firstAbove (out.right, 1.0e-6f), -1); // no feedback: nothing reaches the right side
    }
}

TEST (SamplerSyncedDelay, EchoesAlternateLeftRightLeft)
{
    SyncedDelay delay;
    delay.prepare (rate);
    auto input = silence (4 * 6000 + 200);
    input.left[0] = input.right[0] = 0.5f;
    const auto out = runDelay (delay, input, 120.0, 3, 0.7f, 1.0f);

    const auto energy = [] (const std::vector<float>& s, int from, int to)
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += std::abs (s[(size_t) i]);
        return sum;
    };
    for (int echo = 1; echo <= 3; ++echo)
    {
        const int at = echo * 6000;
        const bool onLeft = echo % 2 == 1;
        const double left = energy (out.left, at, at + 100), right = energy (out.right, at, at + 100);
        EXPECT_GT (onLeft ? left : right, 0.05) << "echo " << echo;
        EXPECT_LT (onLeft ? right : left, 1.0e-6) << "echo " << echo;
    }
}

TEST (SamplerSyncedDelay, DivisionChangesCrossfadeOneAtATime)
{
    // A 100 Hz sine through the delay with no feedback: the wet part is the sine delayed, so a
    // change of delay time shows as a change of phase, which must glide over 30 ms (1440
    // samples) rather than jump.
    SyncedDelay delay;
    delay.prepare (rate);
    ASSERT_EQ (delay.fadeLength, 1440);
    const int changeAt = 100000, secondChangeAt = changeAt + 500, total = changeAt + 6000;
    const auto sine = test::makeSine (total, 100.0, rate, 0.5f);

    std::vector<float> wet ((size_t) total);
    for (int i = 0; i < total; ++i)
    {
        const int division = i < changeAt ? 0 : (i < secondChangeAt ? 4 : 1);
        float l = sine[(size_t) i], r = sine[(size_t) i];
        delay.process (l, r, 120.0, division, 0.0f, 1.0f);
        wet[(size_t) i] = l - sine[(size_t) i];
    }

    // The left line holds softClip of the input; the wet signal is that, delayed.
    const auto tap = [&] (int i, int delaySamples)
    {
        const float x = sine[(size_t) (i - delaySamples)];
        return x * (27.0f + x * x) / (27.0f + 9.0f * x * x);
    };
    const int fadeEnd = changeAt + 1440, secondFadeEnd = fadeEnd + 1440;
    for (int i = changeAt - 200; i < changeAt; ++i)
        ASSERT_NEAR (wet[(size_t) i], tap (i, 24000), 1.0e-5f) << i;
    // Halfway through the first fade both taps are heard; at its end only the new one: the
    // second change waited and starts its own fade from there.
    const int half = changeAt + 720;
    EXPECT_GT (std::abs (wet[(size_t) half] - tap (half, 24000)), 0.05f);
    EXPECT_GT (std::abs (wet[(size_t) half] - tap (half, 16000)), 0.05f);
    for (int i = fadeEnd - 1; i <= fadeEnd + 1; ++i)
        ASSERT_NEAR (wet[(size_t) i], tap (i, 16000), 1.0e-5f) << i;
    EXPECT_GT (std::abs (wet[(size_t) fadeEnd + 720] - tap (fadeEnd + 720, 16000)), 0.05f);
    for (int i = secondFadeEnd - 1; i < total; ++i)
        ASSERT_NEAR (wet[(size_t) i], tap (i, 12000), 1.0e-5f) << i;

    // No jump: the sine's own slope is at most 0.0066 per sample; a switch would jump by up to 0.9.
    float largestStep = 0.0f;
    for (int i = changeAt - 200; i < total; ++i)
        largestStep = std::max (largestStep, std::abs (wet[(size_t) i] - wet[(size_t) i - 1]));
    EXPECT_LT (largestStep, 0.012f);
    EXPECT_GT (std::abs (tap (fadeEnd, 24000) - tap (fadeEnd, 16000)), 0.3f); // the taps really differ
}

TEST (SamplerSyncedDelay, FeedbackIsLimitedAndTheLinesStayWithinUnity)
{
    const auto noise = test::makeNoise (3 * 48000, 1.0f, 5u);
    const Stereo input{noise, test::makeNoise (3 * 48000, 1.0f, 6u)};

    SyncedDelay full, limited;
    full.prepare (rate);
    limited.prepare (rate);
    const auto a = runDelay (full, input, 140.0, 3, 1.0f, 1.0f);
    const auto b = runDelay (limited, input, 140.0, 3, 0.88f, 1.0f);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    for (const auto& line : {full.leftLine, full.rightLine})
        for (const float v : line)
            ASSERT_LE (std::abs (v), 1.0f);
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        ASSERT_LE (std::abs (a.left[i] - input.left[i]), 1.0f + 1.0e-6f);
        ASSERT_LE (std::abs (a.right[i] - input.right[i]), 1.0f + 1.0e-6f);
    }
}

TEST (SamplerChorus, TapsSitAtTheirBaseDelaysAndMixZeroIsBitIdentical)
{
    StereoChorus chorus;
    chorus.prepare (rate);
    auto input = silence (2000);
    input.left[0] = 1.0f;
    auto out = input;
    for (size_t i = 0; i < out.left.size(); ++i)
        chorus.process (out.left[i], out.right[i], 0.5f, 0.7f, 0.0f);
    // Depth 0: the left side hears the left line at 14 ms, the right side the left line at 17.5 ms.
    EXPECT_FLOAT_EQ (out.left[0], 1.0f - 0.45f * 0.5f);
    EXPECT_FLOAT_EQ (out.left[672], 0.5f * 0.65f);
    EXPECT_FLOAT_EQ (out.right[840], 0.5f * 0.35f);
    EXPECT_EQ (firstAbove (out.left, 1.0e-6f, 1), 672);
    EXPECT_EQ (firstAbove (out.right, 1.0e-6f), 840);

    const Stereo noise{test::makeNoise (4800, 1.0f, 1u), test::makeNoise (4800, 1.0f, 2u)};
    auto dry = noise;
    for (size_t i = 0; i < dry.left.size(); ++i)
        chorus.process (dry.left[i], dry.right[i], i % 2 == 0 ? 0.0f : 0.001f, 1.3f, 0.8f);
    EXPECT_EQ (dry.left, noise.left);
    EXPECT_EQ (dry.right, noise.right);

    StereoChorus unprepared;
    float l = 0.3f, r = -0.2f;
    unprepared.process (l, r, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ (l, 0.3f);
    EXPECT_EQ (r, -0.2f);
}

TEST (SamplerChorus, ModulationMovesTheTapAtTheRate)
{
    // A click train every 2400 samples through depth 1 at 2 Hz: the echo of each click moves
    // between 14 - 5.5 and 14 + 5.5 ms with the phasor.
    StereoChorus chorus;
    chorus.prepare (rate);
    auto input = silence (48000);
    for (size_t i = 0; i < input.left.size(); i += 2400)
        input.left[i] = 1.0f;
    auto out = input;
    for (size_t i = 0; i < out.left.size(); ++i)
        chorus.process (out.left[i], out.right[i], 1.0f, 2.0f, 1.0f);

    int shortest = 1 << 30, longest = 0;
    for (size_t click = 0; click + 2400 <= out.left.size(); click += 2400)
    {
        const int echo = firstAbove (out.left, 0.05f, click + 1) - (int) click;
        shortest = std::min (shortest, echo);
        longest = std::max (longest, echo);
    }
    EXPECT_NEAR (shortest, 672 - 264, 6);
    EXPECT_NEAR (longest, 672 + 264, 6);
}

TEST (SamplerColourStage, NeutralSettingsAreBitIdentical)
{
    const Stereo noise{test::makeNoise (4800, 1.0f, 11u), test::makeNoise (4800, 1.0f, 12u)};
    for (const bool prepared : {false, true})
    {
        ColourStage stage;
        if (prepared)
        {
            stage.prepare (rate);
            stage.setCurrentValues (0.0f, 0.0f, 1.0f);
        }
        auto out = noise;
        for (size_t i = 0; i < out.left.size(); ++i)
            stage.process (out.left[i], out.right[i], 0.0f, 0.0f, 0.0f, 1.0f);
        EXPECT_EQ (out.left, noise.left);
        EXPECT_EQ (out.right, noise.right);
    }
}

TEST (SamplerColourStage, CrushHoldsAndQuantises)
{
    ColourStage stage;
    stage.prepare (rate);
    stage.setCurrentValues (0.0f, 0.0f, 1.0f);
    const int count = 21 * 100;
    std::vector<float> out ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        float l = (float) i / (float) count, r = -l; // a ramp 0..1
        stage.process (l, r, 0.0f, 1.0f, 0.0f, 1.0f);
        out[(size_t) i] = l;
    }
    const float levels = std::exp2 (4.7f);
    EXPECT_FLOAT_EQ (stage.holdLength, 21.0f);
    EXPECT_FLOAT_EQ (stage.levels, levels);

    // The first hold is taken on the 21st sample; from then on every value lasts 21 samples,
    // and every value is a whole number of 1/26 steps (fully wet).
    std::set<float> distinct;
    for (int i = 20; i < count; ++i)
    {
        EXPECT_EQ (out[(size_t) i], out[(size_t) (20 + (i - 20) / 21 * 21)]) << i;
        const float steps = out[(size_t) i] * levels;
        EXPECT_NEAR (steps, std::round (steps), 1.0e-3f) << i;
        distinct.insert (out[(size_t) i]);
    }
    EXPECT_NEAR ((int) distinct.size(), 26, 1);
}

TEST (SamplerColourStage, WidthMakesMonoOrDoublesTheSide)
{
    const Stereo noise{test::makeNoise (1000, 0.7f, 21u), test::makeNoise (1000, 0.7f, 22u)};
    for (const float width : {0.0f, 2.0f})
    {
        ColourStage stage;
        stage.prepare (rate);
        stage.setCurrentValues (0.0f, 0.0f, width);
        for (size_t i = 0; i < noise.left.size(); ++i)
        {
            float l = noise.left[i], r = noise.right[i];
            stage.process (l, r, 0.0f, 0.0f, 0.0f, width);
            const float mid = (noise.left[i] + noise.right[i]) * 0.5f;
            const float side = (noise.left[i] - noise.right[i]) * 0.5f;
            ASSERT_NEAR ((l + r) * 0.5f, mid, 1.0e-6f);
            ASSERT_NEAR ((l - r) * 0.5f, side * width, 1.0e-6f);
            if (width == 0.0f)
            {
                ASSERT_EQ (l, r);
            }
        }
    }
}

TEST (SamplerColourStage, ToneTiltsTowardsLowsOrHighs)
{
    // Relative to tone 0, dark lifts 60 Hz and cuts 8 kHz; bright does the opposite.
    const auto level = [] (float tone, double hz)
    {
        ColourStage stage;
        stage.prepare (rate);
        stage.setCurrentValues (0.0f, tone, 1.0f);
        auto signal = test::makeSine (48000, hz, rate, 0.3f);
        for (auto& x : signal)
        {
            float r = x;
            stage.process (x, r, 0.0f, 0.0f, tone, 1.0f);
        }
        return test::amplitudeAt (signal, hz, rate, 24000, 24000) / 0.3;
    };
    EXPECT_NEAR (level (-1.0f, 60.0), 1.42, 0.03);
    EXPECT_LT (level (-1.0f, 8000.0), 0.35);
    EXPECT_NEAR (level (1.0f, 60.0), 0.74, 0.03);
    EXPECT_GT (level (1.0f, 8000.0), 1.8);
}

TEST (SamplerColourStage, DriveSaturatesWithoutOffset)
{
    ColourStage stage;
    stage.prepare (rate);
    stage.setCurrentValues (1.0f, 0.0f, 1.0f);
    auto signal = test::makeSine (48000, 220.0, rate, 0.9f);
    double sum = 0.0;
    float peak = 0.0f;
    for (auto& x : signal)
    {
        float r = x;
        stage.process (x, r, 1.0f, 0.0f, 0.0f, 1.0f);
        sum += x;
        peak = std::max (peak, std::abs (x));
    }
    EXPECT_LT (std::abs (sum / (double) signal.size()), 1.0e-3); // the DC blocker removes the offset
    EXPECT_LE (peak, 1.0f);
    // The curve adds harmonics: the third is well above the noise floor.
    EXPECT_GT (test::amplitudeAt (signal, 660.0, rate, 24000, 24000), 0.01);
}

/** Plays noise through a unit at mix 0.5, pauses it (mix 0) while the noise goes on, then
    raises the mix again over silence: the unit must stay silent, playing nothing from before
    the pause; audio that comes after the pause is heard as usual. */
template <typename Unit, typename Process> void expectNoOldAudioAfterPause (Unit& unit, Process process, int echoAt)
{
    const auto noise = test::makeNoise (48000, 0.8f, 31u);
    for (const float x : noise)
    {
        float l = x, r = 0.7f * x;
        process (unit, l, r, 0.5f);
    }
    for (const float x : noise)
    {
        float l = x, r = 0.7f * x;
        process (unit, l, r, 0.0f);
    }
    for (int i = 0; i < 3 * 48000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        process (unit, l, r, 0.5f);
        ASSERT_EQ (l, 0.0f) << "old audio at " << i;
        ASSERT_EQ (r, 0.0f) << "old audio at " << i;
    }

    // A click after the resume is echoed where it should be.
    std::vector<float> out ((size_t) echoAt + 100);
    for (size_t i = 0; i < out.size(); ++i)
    {
        float l = i == 0 ? 1.0f : 0.0f, r = 0.0f;
        process (unit, l, r, 0.5f);
        out[i] = l;
    }
    EXPECT_EQ (firstAbove (out, 1.0e-6f, 1), echoAt);
}

TEST (SamplerMasterEffects, ChorusAndDelayPlayNoOldAudioWhenTheMixReturns)
{
    StereoChorus chorus;
    chorus.prepare (rate);
    expectNoOldAudioAfterPause (
        chorus, [] (StereoChorus& c, float& l, float& r, float mix) { c.process (l, r, mix, 0.5f, 0.0f); }, 672);

    SyncedDelay delay;
    delay.prepare (rate);
    expectNoOldAudioAfterPause (
        delay, [] (SyncedDelay& d, float& l, float& r, float mix) { d.process (l, r, 120.0, 3, 0.6f, mix); }, 6000);
}
} // namespace
} // namespace deze::sampler
