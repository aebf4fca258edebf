#include "ambience/engine/AmbienceDsp.h"
#include "ambience/engine/AmbienceDspPairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace deze::ambience
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
const float nan = std::numeric_limits<float>::quiet_NaN();

TEST (AmbienceDsp, CatmullRomReads)
{
    const std::vector<float> ramp{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    const std::vector<float> bumps{2.0f, -1.0f, 4.0f, 0.5f};
    struct Case
    {
        std::string name;
        const std::vector<float>* values;
        int count;
        double position;
        float expected;
    };
    const Case cases[]{
        {"before the start reads the first sample", &bumps, 4, -3.0, 2.0f},
        {"beyond the end reads the last sample", &bumps, 4, 17.5, 0.5f},
        {"one sample reads 0", &bumps, 1, 0.0, 0.0f},
        {"a whole position reads its sample", &bumps, 4, 2.0, 4.0f},
        {"a straight line is interpolated exactly", &ramp, 6, 2.25, 2.25f},
        {"at the edge the end sample repeats as neighbour", &ramp, 6, 4.5, 4.5625f},
        {"a position that is not a number reads the first sample", &bumps, 4, (double) nan, 2.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (readCatmullRom (c.values->data(), c.count, c.position), c.expected) << c.name;
    EXPECT_EQ (readCatmullRom (nullptr, 4, 1.0), 0.0f);

    juce::AudioBuffer<float> mono (1, 4);
    for (int i = 0; i < 4; ++i)
        mono.setSample (0, i, bumps[(size_t) i]);
    float left = 9.0f, right = 9.0f;
    readCatmullRomStereo (mono, 2.0, left, right);
    EXPECT_EQ (left, 4.0f);
    EXPECT_EQ (right, 4.0f);

    juce::AudioBuffer<float> stereo (2, 1);
    stereo.clear();
    readCatmullRomStereo (stereo, 0.0, left, right);
    EXPECT_EQ (left, 0.0f);
    EXPECT_EQ (right, 0.0f);
}

TEST (AmbienceDsp, CircularReads)
{
    std::vector<float> line (16);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = (float) i;

    EXPECT_FLOAT_EQ (readLinearCircular (line, 2, 3.5), 14.5f);
    EXPECT_FLOAT_EQ (readLinearCircular (line, 2, 2.5), 7.5f) << "between the last and the first sample";
    EXPECT_FLOAT_EQ (readLinearCircular (line, 2, 2.0 + 16.0 * 3), 0.0f) << "delays beyond one turn wrap";

    EXPECT_FLOAT_EQ (readCatmullRomCircular (line, 10, 2.5), 7.5f);
    EXPECT_FLOAT_EQ (readCatmullRomCircular (line, 10, 0.2), 9.0f) << "delay at least 1";
    EXPECT_FLOAT_EQ (readCatmullRomCircular (line, 10, 100.0), 13.0f) << "delay at most size - 3";

    const std::vector<float> shortLine (7, 1.0f);
    EXPECT_EQ (readCatmullRomCircular (shortLine, 3, 2.0), 0.0f);
    EXPECT_EQ (readLinearCircular (nullptr, 0, 0, 1.0), 0.0f);
    EXPECT_EQ (readLinearCircular (line, 2, (double) nan), 0.0f);
    EXPECT_EQ (readCatmullRomCircular (line, 2, (double) nan), 0.0f);
}

/** Gain of a filter for a sine of `frequency`, measured on the output after it settled. */
double svfGain (SvfCoefficients svf, double frequency, double sampleRate)
{
    double peak = 0.0;
    const int total = (int) sampleRate;
    for (int i = 0; i < total; ++i)
    {
        float left = (float) std::sin (2.0 * pi * frequency * i / sampleRate);
        float right = left;
        svf.processStereo (left, right);
        if (i > total / 2)
            peak = std::max (peak, (double) std::abs (left));
    }
    return peak;
}

TEST (AmbienceDsp, SvfClampsItsSettings)
{
    SvfCoefficients reference, clamped;
    reference.set (SvfCoefficients::lowpass, 48000.0, 1000.0, 28.0, 0.0);
    clamped.set (SvfCoefficients::lowpass, 48000.0, 1000.0, 40.0, 0.0);
    EXPECT_EQ (clamped.a1, reference.a1) << "q 40 uses Q 28";
    EXPECT_TRUE (clamped.saturate);

    reference.set (SvfCoefficients::highpass, 48000.0, 22320.0, 1.0, 0.0);
    clamped.set (SvfCoefficients::highpass, 48000.0, 30000.0, 1.0, 0.0);
    EXPECT_EQ (clamped.a1, reference.a1) << "30 kHz is limited to 22320 Hz at 48 kHz";
    EXPECT_EQ (clamped.a3, reference.a3);
    EXPECT_FALSE (clamped.saturate);

    clamped.set (SvfCoefficients::highShelf, 48000.0, 1000.0, 1.0, 9.5);
    EXPECT_TRUE (clamped.saturate) << "a shelf above 9 dB saturates";

    const SvfCoefficients fresh;
    float left = 0.3f, right = -0.7f;
    SvfCoefficients passThrough = fresh;
    passThrough.processStereo (left, right);
    EXPECT_EQ (left, 0.3f);
    EXPECT_EQ (right, -0.7f);
}

TEST (AmbienceDsp, SvfResponses)
{
    const double rate = 48000.0;
    SvfCoefficients low, high, shelf;
    low.set (SvfCoefficients::lowpass, rate, 1000.0, std::sqrt (0.5), 0.0);
    high.set (SvfCoefficients::highpass, rate, 1000.0, std::sqrt (0.5), 0.0);
    shelf.set (SvfCoefficients::highShelf, rate, 1000.0, std::sqrt (0.5), 6.0);

    EXPECT_NEAR (svfGain (low, 1000.0, rate), std::sqrt (0.5), 0.01) << "-3 dB at the cutoff";
    EXPECT_NEAR (svfGain (low, 50.0, rate), 1.0, 0.01);
    EXPECT_LT (svfGain (low, 10000.0, rate), 0.02);
    EXPECT_NEAR (svfGain (high, 1000.0, rate), std::sqrt (0.5), 0.01);
    EXPECT_LT (svfGain (high, 50.0, rate), 0.01);
    EXPECT_NEAR (svfGain (shelf, 12000.0, rate), std::pow (10.0, 6.0 / 20.0), 0.03);
    EXPECT_NEAR (svfGain (shelf, 50.0, rate), 1.0, 0.01);
}

TEST (AmbienceDsp, SvfStatesFlushAndSaturate)
{
    SvfCoefficients svf;
    svf.set (SvfCoefficients::lowpass, 48000.0, 1000.0, 0.7, 0.0);
    svf.ic1Left = 1.0e-25;
    svf.ic2Left = 1.0e-22;
    svf.ic1Right = std::numeric_limits<double>::quiet_NaN();
    svf.ic2Right = std::numeric_limits<double>::infinity();
    float left = 0.0f, right = 0.0f;
    svf.processStereo (left, right);
    EXPECT_EQ (svf.ic1Left, 0.0);
    EXPECT_EQ (svf.ic2Left, 0.0);
    EXPECT_EQ (svf.ic1Right, 0.0);
    EXPECT_EQ (svf.ic2Right, 0.0);

    // A resonant filter hit hard keeps its states within the saturator's bound of 3.
    svf.set (SvfCoefficients::lowpass, 48000.0, 1000.0, 40.0, 0.0);
    for (int i = 0; i < 4800; ++i)
    {
        left = right = (float) (50.0 * std::sin (2.0 * pi * 1000.0 * i / 48000.0));
        svf.processStereo (left, right);
        ASSERT_LE (std::abs (svf.ic1Left), 3.0);
        ASSERT_LE (std::abs (svf.ic2Left), 3.0);
    }
}

/** One channel of the trapezoidal state-variable filter, written out plainly: what each lane of
    `processStereo` must give, to the bit. */
struct PlainSvfChannel
{
    double ic1 = 0.0, ic2 = 0.0;

    float tick (const SvfCoefficients& c, float input)
    {
        const auto settle = [&c] (double state)
        {
            if (c.saturate && std::abs (state) > 2.2)
                state = 3.0 * std::tanh (state / 3.0);
            return flushState (state);
        };
        const double x = input;
        const double h = x - ic2;
        const double band = c.a1 * ic1 + c.a2 * h;
        const double low = ic2 + c.a2 * ic1 + c.a3 * h;
        ic1 = settle (2.0 * band - ic1);
        ic2 = settle (2.0 * low - ic2);
        return (float) (c.m0 * x + c.m1 * band + c.m2 * low);
    }
};

TEST (AmbienceDsp, SvfStereoRunsTheOneChannelFormulaOnEachSide)
{
    struct Case
    {
        int mode;
        double q, gainDb;
    };
    // Every mode, and resonant or loud settings whose states saturate.
    const Case cases[]{{SvfCoefficients::lowpass, 0.7071, 0.0},
                       {SvfCoefficients::highpass, 0.7071, 0.0},
                       {SvfCoefficients::highShelf, 0.7071, -11.5},
                       {SvfCoefficients::lowpass, 20.0, 0.0},
                       {SvfCoefficients::highShelf, 1.0, 12.0}};
    for (const auto& c : cases)
    {
        SvfCoefficients svf;
        svf.set (c.mode, 96000.0, 1500.0, c.q, c.gainDb);
        PlainSvfChannel plainLeft, plainRight;
        for (int i = 0; i < 20000; ++i)
        {
            // Loud bursts drive the states past the saturator's knee; quiet stretches decay
            // towards the flush threshold.
            const double level = (i / 2500) % 2 == 0 ? 6.0 : 1.0e-3;
            float left = (float) (level * std::sin (2.0 * pi * 1500.0 * i / 96000.0));
            float right = (float) (0.5 * level * std::sin (2.0 * pi * 230.0 * i / 96000.0 + 1.0));
            const float expectedLeft = plainLeft.tick (svf, left);
            const float expectedRight = plainRight.tick (svf, right);
            svf.processStereo (left, right);
            ASSERT_EQ (left, expectedLeft) << "mode " << c.mode << " q " << c.q << " sample " << i;
            ASSERT_EQ (right, expectedRight) << "mode " << c.mode << " q " << c.q << " sample " << i;
        }
        EXPECT_EQ (svf.ic1Left, plainLeft.ic1);
        EXPECT_EQ (svf.ic2Right, plainRight.ic2);
    }
}

TEST (AmbienceDsp, TanhPairsGiveTheSingleFunctionsBits)
{
    // floatTanhPair against floatTanh over a sweep of float bit patterns (both signs, every
    // range: below 2^-12, the series, beyond 10, infinities and NaNs).
    for (std::uint64_t pattern = 0; pattern < (std::uint64_t{1} << 32); pattern += 99991)
    {
        const auto bits = (std::uint32_t) pattern;
        float first = 0.0f, second = 0.0f;
        std::memcpy (&first, &bits, sizeof first);
        const std::uint32_t otherBits = bits ^ 0x80000001u;
        std::memcpy (&second, &otherBits, sizeof second);
        const float expectedFirst = floatTanh (first), expectedSecond = floatTanh (second);
        floatTanhPair (first, second);
        if (std::isnan (expectedFirst))
            ASSERT_TRUE (std::isnan (first)) << bits;
        else
            ASSERT_EQ (first, expectedFirst) << bits;
        if (std::isnan (expectedSecond))
            ASSERT_TRUE (std::isnan (second)) << otherBits;
        else
            ASSERT_EQ (second, expectedSecond) << otherBits;
    }

    // tanhAdaaPair against two tanhAdaa over sequences: jumps across the asymptote and the
    // clamp, nearly equal inputs (the midpoint branch) on one side only, a NaN on one side,
    // skipped samples on one or both sides.
    std::vector<std::pair<float, float>> inputs{
        {0.0f, 0.0f}, {0.5f, -3.0f},      {9.99f, 10.01f},       {30.0f, -40.0f}, {0.25f, 0.25f}, {0.250001f, -2.0f},
        {nan, 1.0f},  {2.0f, 2.0000001f}, {1.0e-30f, -1.0e-30f}, {-24.0f, 24.0f}, {0.1f, 0.1f}};
    for (int i = 0; i < 20000; ++i)
        inputs.emplace_back ((float) (14.0 * std::sin (2.0 * pi * 997.0 * i / 48000.0)),
                             (float) (3.0 * std::sin (2.0 * pi * 31.0 * i / 48000.0)));
    TanhAdaaState pairFirst, pairSecond, singleFirst, singleSecond;
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        const auto [x0, x1] = inputs[i];
        if (i % 7 == 3)
        {
            tanhAdaaSkip (pairFirst, x0);
            tanhAdaaSkip (singleFirst, x0);
            if (i % 2 == 0)
            {
                tanhAdaaSkip (pairSecond, x1);
                tanhAdaaSkip (singleSecond, x1);
                continue;
            }
        }
        float y0 = x0, y1 = x1;
        tanhAdaaPair (pairFirst, pairSecond, y0, y1);
        ASSERT_EQ (y0, tanhAdaa (singleFirst, x0)) << "sample " << i;
        ASSERT_EQ (y1, tanhAdaa (singleSecond, x1)) << "sample " << i;
    }

    // tanhAdaaPairTwice against two tanhAdaaPair over the same sequences, two samples a call:
    // each case above falls in the first and in the second of the two, and some calls follow
    // skipped samples.
    for (size_t offset : {size_t{0}, size_t{1}})
    {
        TanhAdaaState twiceFirst, twiceSecond, onceFirst, onceSecond;
        for (size_t i = offset; i + 1 < inputs.size(); i += 2)
        {
            if (i % 10 == 4)
            {
                tanhAdaaSkip (twiceFirst, inputs[i].first);
                tanhAdaaSkip (onceFirst, inputs[i].first);
                continue;
            }
            float a0 = inputs[i].first, a1 = inputs[i].second, b0 = inputs[i + 1].first, b1 = inputs[i + 1].second;
            float e0 = a0, e1 = a1, f0 = b0, f1 = b1;
            tanhAdaaPairTwice (twiceFirst, twiceSecond, a0, a1, b0, b1);
            tanhAdaaPair (onceFirst, onceSecond, e0, e1);
            tanhAdaaPair (onceFirst, onceSecond, f0, f1);
            const auto same = [] (float got, float expected)
            { return std::isnan (expected) ? std::isnan (got) : got == expected; };
            ASSERT_TRUE (same (a0, e0) && same (a1, e1) && same (b0, f0) && same (b1, f1))
                << "samples " << i << " and " << i + 1 << ": " << a0 << " " << a1 << " " << b0 << " " << b1
                << " against " << e0 << " " << e1 << " " << f0 << " " << f1;
        }
        EXPECT_EQ (twiceFirst.input, onceFirst.input);
        EXPECT_EQ (twiceSecond.logCoshInput, onceSecond.logCoshInput);
    }
}

TEST (AmbienceDsp, AllpassPairFlushesAndPassesAllFrequencies)
{
    AllpassPair pair{halfBandCoefficientsA[0], halfBandCoefficientsA[1]};
    pair.out1 = 1.0e-30f;
    pair.out2 = 1.0e-30f;
    EXPECT_EQ (pair.process (0.0f), 0.0f);
    EXPECT_EQ (pair.out1, 0.0f);
    EXPECT_EQ (pair.out2, 0.0f);

    // An all-pass keeps the energy of a sine at any frequency.
    for (double frequency : {200.0, 5000.0, 15000.0})
    {
        AllpassPair branch{halfBandCoefficientsB[0], halfBandCoefficientsB[1]};
        double inEnergy = 0.0, outEnergy = 0.0;
        for (int i = 0; i < 48000; ++i)
        {
            const float x = (float) std::sin (2.0 * pi * frequency * i / 48000.0);
            const float y = branch.process (x);
            if (i >= 24000)
            {
                inEnergy += x * x;
                outEnergy += y * y;
            }
        }
        EXPECT_NEAR (outEnergy / inEnergy, 1.0, 1.0e-3) << frequency;
    }
}

/** The plain first-order antiderivative form of tanh over the previous clamped input, both
    log-cosh terms computed afresh: what `tanhAdaa` must give. */
double plainTanhAdaa (double& previous, float x)
{
    if (!std::isfinite (x))
    {
        previous = 0.0;
        return 0.0;
    }
    const auto logCosh = [] (double v)
    { return std::abs (v) > 10.0 ? std::abs (v) - std::log (2.0) : std::log (std::cosh (v)); };
    const double u = std::clamp ((double) x, -24.0, 24.0);
    const double d = u - previous;
    const double y = std::abs (d) > 1.0e-5 ? (logCosh (u) - logCosh (previous)) / d : std::tanh (0.5 * (u + previous));
    previous = u;
    return y;
}

TEST (AmbienceDsp, TanhAdaa)
{
    TanhAdaaState state;
    tanhAdaa (state, 0.8f);
    EXPECT_NEAR (tanhAdaa (state, 0.8f), std::tanh (0.8), 1.0e-6) << "the same value twice gives its tanh";

    EXPECT_EQ (tanhAdaa (state, nan), 0.0f);
    EXPECT_EQ (state.input, 0.0) << "a NaN forgets the state";
    EXPECT_NEAR (tanhAdaa (state, 2.0f), (std::log (std::cosh (2.0))) / 2.0, 1.0e-6)
        << "the step after a reset starts from 0";

    state.reset();
    tanhAdaa (state, 100.0f);
    EXPECT_NEAR (tanhAdaa (state, 100.0f), 1.0, 1.0e-6) << "inputs are held within -24..24";
    EXPECT_EQ (state.input, 24.0);

    // Between close samples the result is tanh of their midpoint; far apart it stays bounded.
    state.reset();
    tanhAdaa (state, 0.3f);
    EXPECT_NEAR (tanhAdaa (state, 0.3000001f), std::tanh (0.30000005), 1.0e-6);
    state.reset();
    tanhAdaa (state, -20.0f);
    const float jump = tanhAdaa (state, 20.0f);
    EXPECT_NEAR (jump, 0.0f, 1.0e-6);
}

TEST (AmbienceDsp, TanhAdaaMatchesThePlainFormulaOverSequences)
{
    // Sequences that cross the asymptote at 10, the clamp at 24, the midpoint branch for
    // nearly equal inputs, a NaN in the middle, and a long stretch of a loud sine.
    std::vector<std::vector<float>> sequences{
        {0.0f, 0.5f, -0.5f, 3.0f, 9.99f, 10.01f, 11.0f, -12.0f, 30.0f, 24.0f, -40.0f, 0.0f},
        {0.25f, 0.250001f, 0.250002f, 0.250002f, -0.25f, -0.2500005f},
        {1.0f, nan, 2.0f, std::numeric_limits<float>::infinity(), -3.0f, 1.0e-30f, -1.0e-30f},
    };
    std::vector<float> sine;
    for (int i = 0; i < 20000; ++i)
        sine.push_back ((float) (14.0 * std::sin (2.0 * pi * 997.0 * i / 48000.0) * std::sin (pi * i / 20000.0)));
    sequences.push_back (sine);

    for (size_t s = 0; s < sequences.size(); ++s)
    {
        TanhAdaaState state;
        double previous = 0.0;
        for (size_t i = 0; i < sequences[s].size(); ++i)
        {
            const float x = sequences[s][i];
            const auto expected = (float) plainTanhAdaa (previous, x);
            ASSERT_NEAR (tanhAdaa (state, x), expected, 2.0e-7f * std::max (1.0f, std::abs (expected)))
                << "sequence " << s << " sample " << i;
        }
    }
}

TEST (AmbienceDsp, SinesOfATurnAloneAndFourAtOnceMatchThePairAndTheLibrary)
{
    // Phases in every quarter and on its edges, negative ones, the turns the units' phase
    // accumulators reach, ones beyond the series' range and values that are not finite: the
    // sine alone and the four-lane pairs are the pair's values to the bit; within two turns
    // the pair is the library's within 2e-15 (further out the library's rounded 2 pi x
    // differs more).
    std::vector<double> phases{0.0,   0.1,  0.125, 0.25,   0.3,     0.375, 0.5,      0.6,
                               0.75,  0.9,  0.999, 1.0,    -0.1,    -0.25, -0.6,     0.7499999999,
                               123.4, -7.3, 5.0e9, 2.0e12, -2.0e12, nan,   1.0 / 0.0};
    for (int i = 0; i < 1000; ++i)
        phases.push_back (i * 0.001234567);
    for (const double phase : phases)
    {
        double sine = 0.0, cosine = 0.0;
        sinCosTwoPi (phase, sine, cosine);
        const double alone = sinTwoPi (phase);
        if (std::isnan (sine))
        {
            EXPECT_TRUE (std::isnan (alone)) << phase;
            continue;
        }
        EXPECT_EQ (alone, sine) << phase;
        // Four at once, in every lane, beside phases that keep the lanes on or send them all
        // the scalar way.
        for (const double other : {0.3, -0.85, 4.0e8})
            for (int lane = 0; lane < 4; ++lane)
            {
                double four[4]{other, other, other, other}, sines[4]{}, cosines[4]{};
                four[lane] = phase;
                sinCosTwoPiFour (four, sines, cosines);
                double otherSine = 0.0, otherCosine = 0.0;
                sinCosTwoPi (other, otherSine, otherCosine);
                for (int k = 0; k < 4; ++k)
                {
                    EXPECT_EQ (sines[k], k == lane ? sine : otherSine) << phase << " lane " << lane;
                    EXPECT_EQ (cosines[k], k == lane ? cosine : otherCosine) << phase << " lane " << lane;
                }
            }
        if (std::abs (phase) < 2.0)
        {
            EXPECT_NEAR (sine, std::sin (2.0 * pi * phase), 2.0e-15) << phase;
            EXPECT_NEAR (cosine, std::cos (2.0 * pi * phase), 2.0e-15) << phase;
        }
    }
}

TEST (AmbienceDsp, SoftClip)
{
    struct Case
    {
        float x;
        float low;
        float high;
    };
    const Case cases[]{
        {0.8f, 0.8f, 0.8f},       {-0.8f, -0.8f, -0.8f},
        {0.89f, 0.89f, 0.89f},    {5.0f, 1.149f, 1.15f},
        {-5.0f, -1.15f, -1.149f}, {1.0f, 0.99f, 1.0f},
        {nan, 0.0f, 0.0f},        {std::numeric_limits<float>::infinity(), 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        const float y = softClip (c.x, effectClipCeiling);
        EXPECT_GE (y, c.low) << c.x;
        EXPECT_LE (y, c.high) << c.x;
    }
    EXPECT_LT ((double) softClip (5.0f, 2.0f), 2.0);
}

TEST (AmbienceDsp, XorShift32Steps)
{
    XorShift32 rng (1u);
    EXPECT_EQ (rng.next(), 270369u);
    EXPECT_EQ (rng.next(), 67634689u);
    EXPECT_EQ (rng.next(), 2647435461u);

    XorShift32 fromZero (0u);
    EXPECT_EQ (fromZero.state, 2654435769u);
    EXPECT_FLOAT_EQ (fromZero.uniform(), 0.047944605350494385f); // state 1359758873
    EXPECT_FLOAT_EQ (fromZero.bipolar(), 2.0f * 0.18098819255828857f - 1.0f);
    EXPECT_EQ (XorShift32().state, 2654435769u);

    XorShift32 spread (12345u);
    double sum = 0.0;
    for (int i = 0; i < 100000; ++i)
    {
        const float u = spread.uniform();
        ASSERT_GE (u, 0.0f);
        ASSERT_LT (u, 1.0f);
        sum += u;
    }
    EXPECT_NEAR (sum / 100000.0, 0.5, 0.01);
}

juce::AudioBuffer<float> sineBuffer (int channels, double seconds, double rate, double amplitude = 1.0,
                                     double frequency = 1000.0)
{
    juce::AudioBuffer<float> buffer (channels, (int) (seconds * rate));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, (float) (amplitude * std::sin (2.0 * pi * frequency * i / rate)));
    return buffer;
}

TEST (AmbienceDsp, KWeightingCoefficientsAt48k)
{
    const auto c = kWeightingCoefficients (48000.0);
    const double shelfB[]{1.53512485958697, -2.69169618940638, 1.19839281085285};
    const double shelfA[]{1.0, -1.69065929318241, 0.73248077421585};
    const double highpassA[]{1.0, -1.99004745483398, 0.99007225036621};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR (c.shelfB[i], shelfB[i], 1.0e-9) << i;
        EXPECT_NEAR (c.shelfA[i], shelfA[i], 1.0e-9) << i;
        EXPECT_NEAR (c.highpassA[i], highpassA[i], 1.0e-9) << i;
    }
    // The high-pass numerator is [1, -2, 1] scaled by 1/a0.
    EXPECT_NEAR (c.highpassB[1], -2.0 * c.highpassB[0], 1.0e-15);
    EXPECT_NEAR (c.highpassB[2], c.highpassB[0], 1.0e-15);
    EXPECT_NEAR (20.0 * std::log10 (c.highpassB[0]), -0.043, 0.002);

    const auto fallback = kWeightingCoefficients (4000.0);
    EXPECT_EQ (fallback.shelfA[1], kWeightingCoefficients (44100.0).shelfA[1]);
}

TEST (AmbienceDsp, LoudnessMeasurement)
{
    const double rate = 48000.0;
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    EXPECT_EQ (measureLoudnessBs1770 (silence, rate), -70.0f);
    EXPECT_EQ (measureLoudnessBs1770 (juce::AudioBuffer<float>(), rate), -70.0f);

    // A full-scale 1 kHz sine in both channels reads about 0 LUFS.
    const auto stereo = sineBuffer (2, 2.0, rate);
    EXPECT_NEAR (measureLoudnessBs1770 (stereo, rate), 0.0, 0.15);

    // A one-channel sound counts twice: 3 dB above the same signal in the left channel only.
    const auto mono = sineBuffer (1, 2.0, rate, 0.25);
    juce::AudioBuffer<float> leftOnly (2, mono.getNumSamples());
    leftOnly.clear();
    leftOnly.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    EXPECT_NEAR (measureLoudnessBs1770 (mono, rate) - measureLoudnessBs1770 (leftOnly, rate), 10.0 * std::log10 (2.0),
                 1.0e-4);

    // Silence around a sound does not count (samples under the threshold are left out): one
    // second of sound in ten reads as loud as the second alone, not 10 dB lower; only the
    // filters' decay after the sound adds a little ...
    const auto oneSecond = sineBuffer (2, 1.0, rate, 0.5);
    juce::AudioBuffer<float> padded (2, 10 * 48000);
    padded.clear();
    for (int ch = 0; ch < 2; ++ch)
        padded.copyFrom (ch, 48000, oneSecond, ch, 0, oneSecond.getNumSamples());
    EXPECT_NEAR (measureLoudnessBs1770 (padded, rate), measureLoudnessBs1770 (oneSecond, rate), 0.2);

    // ... but a sound shorter than 80 ms is averaged over 80 ms: 20 ms reads 6 dB lower.
    const auto burst = sineBuffer (2, 0.02, rate, 0.5);
    juce::AudioBuffer<float> shortBurst (2, 2 * 48000);
    shortBurst.clear();
    for (int ch = 0; ch < 2; ++ch)
        shortBurst.copyFrom (ch, 1000, burst, ch, 0, burst.getNumSamples());
    EXPECT_NEAR (measureLoudnessBs1770 (shortBurst, rate) - measureLoudnessBs1770 (oneSecond, rate),
                 10.0 * std::log10 (0.25), 0.2);
}

TEST (AmbienceDsp, LoudestWindow)
{
    juce::AudioBuffer<float> tiny (1, 100);
    tiny.clear();
    EXPECT_EQ (findLoudestWindow (tiny, 44100.0), 50) << "one 1102-sample window over 100 samples";
    EXPECT_EQ (findLoudestWindow (juce::AudioBuffer<float>(), 44100.0), 0);

    // 44.1 kHz: window 1102, hop 551. A click in the second half of the stereo buffer's right
    // channel is found in the window that starts at 8 hops.
    juce::AudioBuffer<float> click (2, 44100);
    click.clear();
    click.setSample (1, 8 * 551 + 700, 1.0f);
    EXPECT_EQ (findLoudestWindow (click, 44100.0), 8 * 551 + 551);

    // Two equally loud windows: the first wins.
    juce::AudioBuffer<float> twin (1, 44100);
    twin.clear();
    twin.setSample (0, 2 * 551 + 10, 0.5f);
    twin.setSample (0, 40 * 551 + 10, 0.5f);
    EXPECT_EQ (findLoudestWindow (twin, 44100.0), 551 + 551);

    // A low rate uses the 64-sample minimum window; the last window is cut at the end.
    juce::AudioBuffer<float> tail (1, 100);
    tail.clear();
    tail.setSample (0, 99, 1.0f);
    EXPECT_EQ (findLoudestWindow (tail, 1000.0), 64 + (100 - 64) / 2);
}
} // namespace
} // namespace deze::ambience
