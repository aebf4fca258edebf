// The master bus as heard: what the tape stage does to delay and tone, width, volume and the
// limiter's ceiling, measured on the output.

#include "ambience/engine/ZevirMasterChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using deze::ambience::ZevirMasterChain;

namespace
{
constexpr double kPi = 3.141592653589793;

struct Settings
{
    float tapeAge = 0.0f, reverb = 0.0f, width = 1.0f, volume = 1.0f;
    int reverbMode = 1;
};

// Runs both channels through the chain; the right input is the left one unless given.
void run (ZevirMasterChain& chain, const Settings& s, const std::vector<float>& inLeft,
          const std::vector<float>& inRight, std::vector<float>& outLeft, std::vector<float>& outRight)
{
    outLeft.resize (inLeft.size());
    outRight.resize (inLeft.size());
    for (size_t i = 0; i < inLeft.size(); ++i)
    {
        float l = inLeft[i], r = inRight.empty() ? inLeft[i] : inRight[i];
        chain.process (l, r, s.tapeAge, s.reverb, s.width, s.volume, s.reverbMode);
        outLeft[i] = l;
        outRight[i] = r;
    }
}

std::vector<float> sine (double hz, double rate, int samples, float amplitude, double phase = 0.0)
{
    std::vector<float> v ((size_t) samples);
    for (int i = 0; i < samples; ++i)
        v[(size_t) i] = amplitude * (float) std::sin (2.0 * kPi * hz * i / rate + phase);
    return v;
}

// Amplitude of a single tone in a stretch of output, from its RMS (the wow moves its phase).
double amplitudeAt (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (2.0 * sum / (double) (to - from));
}
} // namespace

TEST (ZevirMasterChain, TapeAgeZeroAndNeutralSettingsPassTheSignalUntouched)
{
    ZevirMasterChain chain;
    chain.prepare (48000.0);
    const auto left = sine (440.0, 48000.0, 4800, 0.5f);
    const auto right = sine (660.0, 48000.0, 4800, 0.4f, 1.0);
    std::vector<float> outLeft, outRight;
    for (float tapeAge : {0.0f, 0.005f})
    {
        Settings s;
        s.tapeAge = tapeAge;
        s.width = 1.004f; // within the neutral band of width
        run (chain, s, left, right, outLeft, outRight);
        EXPECT_EQ (outLeft, left) << "tapeAge " << tapeAge;
        EXPECT_EQ (outRight, right) << "tapeAge " << tapeAge;
    }
}

TEST (ZevirMasterChain, FullTapeAgeDelaysTwoMillisecondsPlusWowAndTheRightSideLonger)
{
    // Small clicks every 10 ms over more than one wow cycle (1.92 s); each click's delay is
    // where its echo peaks in the output.
    const double rate = 96000.0;
    ZevirMasterChain chain;
    chain.prepare (rate);
    const int spacing = 960, clicks = 220;
    std::vector<float> input ((size_t) (spacing * clicks), 0.0f);
    for (int k = 0; k < clicks; ++k)
        input[(size_t) (k * spacing)] = 0.05f;
    Settings s;
    s.tapeAge = 1.0f;
    std::vector<float> left, right;
    run (chain, s, input, {}, left, right);

    auto delayMs = [&] (const std::vector<float>& out, int k)
    {
        size_t best = 0;
        for (size_t i = 0; i < (size_t) spacing; ++i)
            if (std::abs (out[(size_t) (k * spacing) + i]) > std::abs (out[(size_t) (k * spacing) + best]))
                best = i;
        return 1000.0 * (double) best / rate;
    };

    EXPECT_NEAR (delayMs (left, 0), 2.0, 0.05); // the modulation starts at its centre
    double minLeft = 1e9, maxLeft = 0.0, maxRight = 0.0;
    for (int k = 0; k < clicks; ++k)
    {
        minLeft = std::min (minLeft, delayMs (left, k));
        maxLeft = std::max (maxLeft, delayMs (left, k));
        maxRight = std::max (maxRight, delayMs (right, k));
    }
    // 2 ms +/- (1.85 + 0.32) ms: over one wow cycle the two peaks nearly meet (4.10 ms on
    // this grid of clicks); the shortest delay is held at one sample.
    EXPECT_NEAR (maxLeft, 4.10, 0.05);
    EXPECT_LT (minLeft, 0.1);
    EXPECT_NEAR (maxRight / maxLeft, 1.015, 0.004);
}

TEST (ZevirMasterChain, FullTapeAgeDarkensAboveThreePointSevenKilohertzByElevenAndAHalfDecibels)
{
    const double rate = 96000.0;
    auto levelDb = [&] (double hz)
    {
        ZevirMasterChain chain;
        chain.prepare (rate);
        Settings s;
        s.tapeAge = 1.0f;
        std::vector<float> left, right;
        run (chain, s, sine (hz, rate, 96000, 0.01f), {}, left, right);
        // The delay moves slowly: measure the level over 0.25 s of settled output.
        return 20.0 * std::log10 (amplitudeAt (left, 24000, 48000));
    };
    const double low = levelDb (200.0);
    EXPECT_NEAR (levelDb (1000.0) - low, 0.0, 1.5);
    EXPECT_NEAR (levelDb (3700.0) - low, -5.75, 1.5); // the shelf's midpoint
    EXPECT_NEAR (levelDb (14000.0) - low, -11.5, 1.0);
}

TEST (ZevirMasterChain, WidthZeroIsMonoAndVolumeIsLimitedToOnePointFive)
{
    ZevirMasterChain chain;
    chain.prepare (44100.0);
    const auto left = sine (300.0, 44100.0, 2000, 0.3f);
    const auto right = sine (500.0, 44100.0, 2000, 0.2f);
    std::vector<float> outLeft, outRight;
    Settings mono;
    mono.width = 0.0f;
    run (chain, mono, left, right, outLeft, outRight);
    EXPECT_EQ (outLeft, outRight);
    EXPECT_FLOAT_EQ (outLeft[100], 0.5f * (left[100] + right[100]));

    auto render = [&] (float volume)
    {
        ZevirMasterChain c;
        c.prepare (44100.0);
        Settings s;
        s.volume = volume;
        std::vector<float> l, r;
        run (c, s, sine (300.0, 44100.0, 4000, 0.9f), {}, l, r);
        return l;
    };
    EXPECT_EQ (render (2.0f), render (1.5f));
}

TEST (ZevirMasterChain, SustainedFullScaleSineSettlesUnderTheCeiling)
{
    // A full-scale sine at volume 1 settles at about 0.949; driven harder (volume 1.5) the
    // followed peak approaches the ceiling 0.96605. No sample ever passes it, whatever the
    // tape, width and reverb do.
    const struct
    {
        Settings settings;
        double settledPeak;
    } cases[] = {{{0.0f, 0.0f, 1.0f, 1.0f, 1}, 0.949},
                 {{0.0f, 0.0f, 1.0f, 1.5f, 1}, 0.966},
                 {{1.0f, 1.0f, 2.0f, 1.5f, 0}, -1.0},
                 {{0.5f, 0.8f, 1.6f, 1.5f, 4}, -1.0}};
    for (const auto& c : cases)
    {
        ZevirMasterChain chain;
        chain.prepare (48000.0);
        const auto input = sine (1000.0, 48000.0, 3 * 48000, 1.0f);
        std::vector<float> left, right;
        run (chain, c.settings, input, sine (1000.0, 48000.0, 3 * 48000, 1.0f, 2.0), left, right);
        float peak = 0.0f, lastSecond = 0.0f;
        for (size_t i = 0; i < left.size(); ++i)
        {
            const float p = std::max (std::abs (left[i]), std::abs (right[i]));
            peak = std::max (peak, p);
            if (i >= 2 * 48000)
                lastSecond = std::max (lastSecond, p);
        }
        EXPECT_LE (peak, ZevirMasterChain::kCeiling);
        if (c.settledPeak > 0.0)
        {
            EXPECT_NEAR (lastSecond, c.settledPeak, 0.003);
        }
    }
}

TEST (ZevirMasterChain, ASampleThatIsNotANumberIsSilencedAndLeavesNoTrace)
{
    // One bad sample mid-sine, through the tape stage and the reverb: the output stays finite
    // and, once the reverb's tail of the gap has passed, equals a run fed silence there.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        const Settings s{1.0f, 0.5f, 1.0f, 1.0f, 1};
        auto input = sine (440.0, 48000.0, 48000, 0.5f);
        auto clean = input;
        input[1000] = bad;
        clean[1000] = 0.0f;
        ZevirMasterChain a, b;
        a.prepare (48000.0);
        b.prepare (48000.0);
        std::vector<float> left, right, cleanLeft, cleanRight;
        run (a, s, input, {}, left, right);
        run (b, s, clean, {}, cleanLeft, cleanRight);
        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << i;
            ASSERT_EQ (left[i], cleanLeft[i]) << i;
            ASSERT_EQ (right[i], cleanRight[i]) << i;
        }
    }
}

TEST (ZevirMasterChain, ARestartedChainSoundsAsAFreshlyPreparedOne)
{
    // A chain that has played a loud sine through the tape stage and each reverb, restarted,
    // renders what a chain just prepared at the same rate renders: no tail, no moved wow.
    // The steady reverb's far part runs on a worker thread, whose sums may round apart.
    for (const bool steady : {false, true})
        for (int mode = 0; mode < 6; ++mode)
        {
            const Settings s{1.0f, 0.8f, 1.0f, 1.0f, mode};
            ZevirMasterChain played, fresh;
            played.prepare (48000.0, steady);
            fresh.prepare (48000.0, steady);
            std::vector<float> left, right, freshLeft, freshRight;
            run (played, s, sine (220.0, 48000.0, 24000, 0.9f), {}, left, right);
            played.restart();

            const auto probe = sine (440.0, 48000.0, 24000, 0.5f);
            run (played, s, probe, {}, left, right);
            run (fresh, s, probe, {}, freshLeft, freshRight);
            const float tolerance = steady ? 1.0e-4f : 0.0f;
            for (size_t i = 0; i < probe.size(); ++i)
            {
                ASSERT_NEAR (left[i], freshLeft[i], tolerance) << "mode " << mode << ", sample " << i;
                ASSERT_NEAR (right[i], freshRight[i], tolerance) << "mode " << mode << ", sample " << i;
            }
        }
}
