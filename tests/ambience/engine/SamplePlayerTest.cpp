#include <gtest/gtest.h>

#include "ambience/engine/LayerSamplePlayer.h"
#include "tests/ambience/engine/LayerEngineTestSignals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace deze::ambience;
using namespace deze::ambience::test;

namespace
{
struct PlayerSettings
{
    double sourceRate = 48000.0;
    double hostRate = 48000.0;
    double trimStart = 0.05;
    double trimEnd = 0.95;
    double pitch = 0.0;
    bool reverse = false;
};

// Plays `count` samples from a fresh player (or the one given); returns the left channel.
std::vector<float> play (const juce::AudioBuffer<float>& buffer, const PlayerSettings& s, int count,
                         LayerSamplePlayer* player = nullptr, std::vector<float>* right = nullptr)
{
    LayerSamplePlayer local;
    auto& p = player != nullptr ? *player : local;
    std::vector<float> left ((size_t) count);
    if (right != nullptr)
        right->resize ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        float l = 0.0f, r = 0.0f;
        p.process (buffer, s.sourceRate, s.hostRate, s.trimStart, s.trimEnd, s.pitch, s.reverse, l, r);
        left[(size_t) i] = l;
        if (right != nullptr)
            (*right)[(size_t) i] = r;
    }
    return left;
}

double rms (const std::vector<float>& v, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) v[i] * v[i];
    return std::sqrt (sum / (double) (to - from));
}
} // namespace

TEST (SamplePlayer, SoundsShorterThan64SamplesAreSilentAndChangeNothing)
{
    const auto tiny = makeSine (63, 1000.0, 48000.0);
    LayerSamplePlayer player;
    player.position = 5.5;
    player.playhead = 0.3f;
    for (int i = 0; i < 100; ++i)
    {
        float l = 1.0f, r = 1.0f;
        player.process (tiny, 48000.0, 48000.0, 0.0, 1.0, 12.0, false, l, r);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
    }
    EXPECT_EQ (player.position, 5.5);
    EXPECT_EQ (player.playhead, 0.3f);

    // One sample more plays.
    const auto enough = makeSine (64, 1000.0, 48000.0);
    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < 10; ++i)
        player.process (enough, 48000.0, 48000.0, 0.0, 1.0, 0.0, false, l, r);
    EXPECT_NE (player.position, 5.5);
}

TEST (SamplePlayer, TrimsAreHeldInsideTheirLimits)
{
    // The same sound played with an out-of-range trim and with the trim it is limited to
    // gives the same output; a trim just inside the limit gives a different one.
    const auto noise = makeNoise (48000);
    struct Case
    {
        const char* name;
        double trimStart, trimEnd, limitedStart, limitedEnd, insideStart, insideEnd;
    };
    const Case cases[] = {
        {"start above 0.88", 0.95, 1.0, 0.88, 1.0, 0.87, 1.0},
        {"end below start + 0.08", 0.3, 0.32, 0.3, 0.38, 0.3, 0.39},
        {"end above 1", 0.2, 1.7, 0.2, 1.0, 0.2, 0.99},
        {"negative start", -0.4, 0.5, 0.0, 0.5, 0.01, 0.5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlayerSettings given, limited, inside;
        given.trimStart = c.trimStart;
        given.trimEnd = c.trimEnd;
        limited.trimStart = c.limitedStart;
        limited.trimEnd = c.limitedEnd;
        inside.trimStart = c.insideStart;
        inside.trimEnd = c.insideEnd;
        const auto a = play (noise, given, 20000);
        const auto b = play (noise, limited, 20000);
        const auto d = play (noise, inside, 20000);
        EXPECT_EQ (a, b);
        EXPECT_NE (a, d);
    }
}

TEST (SamplePlayer, PitchAndSourceRateSetTheStep)
{
    // 500 Hz written at the source rate, measured on the output in the loop body.
    struct Case
    {
        double sourceRate, hostRate, pitch, expectedHz, expectedStep;
    };
    const Case cases[] = {
        {48000.0, 48000.0, 0.0, 500.0, 1.0},
        {48000.0, 48000.0, 12.0, 1000.0, 2.0},
        {96000.0, 48000.0, 0.0, 500.0, 2.0},
        {44100.0, 48000.0, -12.0, 250.0, 0.459375},
        {48000.0, 48000.0, 60.0, 4000.0, 8.0},           // limited to +36 semitones
        {4000.0, 48000.0, 0.0, 500.0, 4000.0 / 48000.0}, // a low source rate plays at its own rate too
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sourceRate << " Hz source, " << c.hostRate << " Hz host, pitch "
                                         << c.pitch);
        const auto sine = makeSine ((int) (c.sourceRate * 40.0), 500.0, c.sourceRate);
        PlayerSettings s;
        s.sourceRate = c.sourceRate;
        s.hostRate = c.hostRate;
        s.pitch = c.pitch;
        s.trimStart = 0.0;
        s.trimEnd = 1.0;
        LayerSamplePlayer player;
        const auto out = play (sine, s, 4800, &player);
        EXPECT_NEAR (player.position, 4800.0 * c.expectedStep, 1e-6 * 4800.0 * c.expectedStep);
        EXPECT_NEAR (measureFrequency (out, c.hostRate), c.expectedHz, c.expectedHz * 0.002);
    }
}

TEST (SamplePlayer, ReverseIsTheTimeMirrorOfForward)
{
    // Region 12000..36000 of a 48001-sample sound at 48 kHz: crossfade 9600, loop 14400.
    // Forward output F and reverse output R over one loop satisfy R[t] = F[(4800 - t) mod 14400].
    const auto noise = makeNoise (48001);
    PlayerSettings forward;
    forward.trimStart = 0.25;
    forward.trimEnd = 0.75;
    constexpr int loop = 14400, xf = 9600;
    std::vector<float> fRight, rRight;
    const auto f = play (noise, forward, loop, nullptr, &fRight);
    LayerSamplePlayer reversePlayer;
    std::vector<float> rPlayheads;
    std::vector<float> r ((size_t) loop), rr ((size_t) loop);
    for (int t = 0; t < loop; ++t)
    {
        reversePlayer.process (noise, 48000.0, 48000.0, 0.25, 0.75, 0.0, true, r[(size_t) t], rr[(size_t) t]);
        rPlayheads.push_back (reversePlayer.playhead);
    }
    for (int t = 0; t < loop; ++t)
    {
        const auto mirror = (size_t) (((loop - xf - t) % loop + loop) % loop);
        ASSERT_NEAR (r[(size_t) t], f[mirror], 1e-6f) << t;
        ASSERT_NEAR (rr[(size_t) t], fRight[mirror], 1e-6f) << t;
    }
    // The play position starts at end - crossfade and, in the crossfade, follows the fading
    // tail down towards the region's start until the head takes over halfway.
    EXPECT_NEAR (rPlayheads.front(), (36000.0f - xf) / 48000.0f, 0.0001f);
    const float lowest = *std::min_element (rPlayheads.begin(), rPlayheads.end());
    EXPECT_NEAR (lowest, (12000.0f + xf / 2) / 48000.0f, 0.0001f);
}

TEST (SamplePlayer, LoopSeamIsAnEqualPowerCrossfade)
{
    // A 441 Hz sine does not fill the region with whole periods, so a plain wrap would jump;
    // the crossfade carries it through the wrap with no step larger than the sine's own.
    const double rate = 48000.0;
    const auto sine = makeSine (48001, 441.0, rate, 2, 0.5f);
    PlayerSettings s;
    s.trimStart = 0.25;
    s.trimEnd = 0.75;
    const auto out = play (sine, s, 3 * 14400 + 100);
    const double sineStep = 0.5 * twoPi * 441.0 / rate;
    double largest = 0.0;
    for (size_t i = 1; i < out.size(); ++i)
        largest = std::max (largest, (double) std::abs (out[i] - out[i - 1]));
    EXPECT_LT (largest, 1.5 * sineStep);

    // Uncorrelated material keeps its level through the crossfade (a linear fade would dip
    // by 3 dB in its middle).
    const auto noise = makeNoise (48001);
    const auto n = play (noise, s, 14400);
    const double body = rms (n, 0, 4800);
    const double middle = rms (n, 4800 + 4800 - 600, 4800 + 4800 + 600);
    EXPECT_NEAR (middle / body, 1.0, 0.1);
}

TEST (SamplePlayer, APositionThatIsNotFiniteRestartsTheLoop)
{
    // std::max keeps a NaN first argument, so it cannot clean a NaN position.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE (std::isnan (std::max (nan, 0.0)));

    const auto noise = makeNoise (48000);
    PlayerSettings s;
    const auto fresh = play (noise, s, 3);
    for (const double bad : {nan, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE (bad);
        LayerSamplePlayer player;
        player.position = bad;
        const auto out = play (noise, s, 3, &player);
        EXPECT_EQ (out, fresh);
        EXPECT_DOUBLE_EQ (player.position, 3.0);
    }
}
