#include "ambience/engine/ResonatorFx.h"
#include "tests/ambience/engine/FxTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace deze::ambience
{
namespace
{
using test::rms;
using test::sineWave;
using test::toneAmplitude;

constexpr double rate = 48000.0;

/** The resonator's arguments with the layer's defaults, and a runner over a mono signal
    fed to both channels. */
struct Resonator
{
    ResonatorFx fx;
    bool enabled = true;
    std::array<float, kResonatorCount> levels{};
    float q = 2.2f, mix = 1.0f;
    int scaleMode = 0, scaleRoot = 0;
    float waveDepth = 0.0f, waveRateHz = 0.32f;
    bool ringMod = false, downsample = false;
    float character = 0.35f, hpfHz = 20.0f, lpfHz = 20000.0f, cutoff = 1.0f, tilt = 0.0f, transpose = 0.0f;

    void process (float& left, float& right)
    {
        fx.process (left, right, rate, enabled, levels.data(), q, mix, scaleMode, scaleRoot, waveDepth, waveRateHz,
                    ringMod, downsample, character, hpfHz, lpfHz, cutoff, tilt, transpose);
    }

    /** Mean of the two channels' powers, per sample. */
    std::vector<float> runPower (const std::vector<float>& input)
    {
        std::vector<float> out (input.size());
        for (size_t n = 0; n < input.size(); ++n)
        {
            float l = input[n], r = input[n];
            process (l, r);
            out[n] = 0.5f * (l * l + r * r);
        }
        return out;
    }

    std::vector<float> run (const std::vector<float>& input)
    {
        std::vector<float> out (input.size());
        for (size_t n = 0; n < input.size(); ++n)
        {
            float l = input[n], r = input[n];
            process (l, r);
            out[n] = l;
        }
        return out;
    }
};

float bandFrequency (int band)
{
    std::array<float, kResonatorCount> f{};
    resonatorFrequencies (0, 0, 0.0, rate, f.data());
    return f[(size_t) band];
}

TEST (ResonatorFx, DisabledWithCutoffZeroIsA12dBPerOctaveLowPassNear448Hz)
{
    const auto gainAt = [] (double hz)
    {
        Resonator r;
        r.enabled = false;
        r.cutoff = 0.0f;
        const auto in = sineWave (hz, rate, 48000);
        const auto out = r.run (in);
        return test::decibels (toneAmplitude (out, 24000, 24000, hz, rate) /
                               toneAmplitude (in, 24000, 24000, hz, rate));
    };
    EXPECT_NEAR (gainAt (100.0), 0.0, 0.3);
    EXPECT_NEAR (gainAt (447.7), -3.0, 0.3);
    EXPECT_NEAR (gainAt (4 * 447.7), -24.0, 1.0);
    EXPECT_NEAR (gainAt (8 * 447.7) - gainAt (4 * 447.7), -12.0, 1.0);
}

TEST (ResonatorFx, MixZeroReturnsTheDryInputExactly)
{
    Resonator r;
    r.mix = 0.0f;
    r.levels.fill (1.0f);
    r.q = 12.0f;
    r.ringMod = r.downsample = true;
    r.waveDepth = 1.0f;
    const auto in = sineWave (330.0, rate, 4800, 0.9f);
    EXPECT_EQ (r.run (in), in);
}

TEST (ResonatorFx, LevelsAtOrBelowTheFloorGiveSilenceWithNoBandRunning)
{
    for (float level : {0.0f, 0.002f, -0.5f})
    {
        Resonator r;
        r.levels.fill (level);
        r.waveDepth = 1.0f; // the wave must not lift a silent band
        const auto out = r.run (sineWave (614.0, rate, 4800, 0.5f));
        for (float v : out)
            ASSERT_EQ (v, 0.0f) << level;
        for (bool active : r.fx.bandActive)
            EXPECT_FALSE (active);
    }
}

TEST (ResonatorFx, LevelCurveWeighsThreeQuartersAsUnityAndFullAs138)
{
    // One band sounding at Q 2.2 (no Q compensation, no stereo spread): a tone at its
    // frequency comes back at the level's weight. The tone also passes the 2x half-band
    // up/down pair, which keeps it at unity only when each branch feeds the right
    // sub-sample: the 14 kHz band shows a swapped pair plainly.
    for (int band : {10, 23})
    {
        const double hz = bandFrequency (band);
        for (const auto& [level, weight] : {std::pair{0.375f, 0.5}, std::pair{0.75f, 1.0}, std::pair{1.0f, 1.38}})
        {
            Resonator r;
            r.levels[(size_t) band] = level;
            const auto out = r.run (sineWave (hz, rate, 48000, 0.1f));
            // The anti-aliased output saturator averages neighbouring sub-samples: a gentle
            // roll-off of cos(pi f / 2 fs), -1 dB at 14 kHz.
            const double expected = weight * std::cos (test::testPi * hz / (2.0 * rate));
            EXPECT_NEAR (toneAmplitude (out, 24000, 24000, hz, rate) / 0.1, expected, 0.01 * weight)
                << band << " " << level;
        }
    }
}

TEST (ResonatorFx, WetLouderThanDryIsHeldWithin4Point5dB)
{
    // Q 12 and a full level make the wet tone about 6.9 dB louder than the dry one.
    constexpr int band = 10;
    const double hz = bandFrequency (band);
    Resonator r;
    r.q = 12.0f;
    r.levels[(size_t) band] = 1.0f;
    const auto in = sineWave (hz, rate, 96000, 0.05f);
    const auto power = r.runPower (in);
    double mean = 0.0;
    for (size_t n = 48000; n < power.size(); ++n)
        mean += power[n] / 48000.0;
    const double gain = test::decibels (std::sqrt (mean) / rms (in, 48000, 48000));
    EXPECT_LE (gain, 4.6);
    EXPECT_GE (gain, 4.0);
}

TEST (ResonatorFx, LoudWetPeaksAreCaughtInHalfAMillisecondAndReleasedOver65ms)
{
    // The 14 kHz band answers within a few samples, so the wet peak follows the input's jump.
    constexpr int band = 23;
    const double hz = bandFrequency (band);
    Resonator r;
    r.levels[(size_t) band] = 0.75f;
    const auto quiet = sineWave (hz, rate, 24000, 0.3f);
    const auto loud = sineWave (hz, rate, 4800, 3.0f);

    r.run (quiet);
    EXPECT_NEAR (r.fx.wetGain, 1.0f, 1e-3f);

    r.run (std::vector<float> (loud.begin(), loud.begin() + 24));
    EXPECT_LT (r.fx.wetGain, 0.93f) << "not pulled down within 0.5 ms";
    for (float v : r.run (std::vector<float> (loud.begin() + 24, loud.end())))
        ASSERT_LE (std::abs (v), 0.86f);
    const float held = r.fx.wetGain;
    EXPECT_GT (held, 0.6f);
    EXPECT_LT (held, 0.93f);

    // Back to the quiet tone: after 65 ms about 63 % of the way back to unity.
    r.run (std::vector<float> (quiet.begin(), quiet.begin() + (int) (0.065 * rate)));
    const float recovered = (r.fx.wetGain - held) / (1.0f - held);
    EXPECT_GT (recovered, 0.5f);
    EXPECT_LT (recovered, 0.75f);
}

TEST (ResonatorFx, NoWetSampleExceeds086)
{
    Resonator r;
    r.levels.fill (1.0f);
    r.q = 12.0f;
    r.ringMod = r.downsample = true;
    r.character = 1.0f;
    juce::Random random (7);
    std::vector<float> noise (48000);
    for (auto& v : noise)
        v = 3.0f * (random.nextFloat() * 2.0f - 1.0f);
    for (float v : r.run (noise))
        ASSERT_LE (std::abs (v), 0.86f);
}

TEST (ResonatorFx, ResetStartsLevelsAtTheirTargetsAndKeepsThePhases)
{
    Resonator r;
    r.levels.fill (0.75f);
    r.waveRateHz = 2.0f;
    r.run (sineWave (200.0, rate, 4800));
    const double phase = r.fx.lfoPhase;
    r.fx.reset();
    EXPECT_FALSE (r.fx.initialised);
    EXPECT_EQ (r.fx.lfoPhase, phase);
    float l = 0.0f, rr = 0.0f;
    r.process (l, rr);
    for (size_t i = 0; i < (size_t) kResonatorCount; ++i)
        EXPECT_NEAR (r.fx.level[i], r.fx.targetLevel[i], 1e-6f);
}

/** The band-pass bank's step written band by band, the silent bands skipped: what runBank
    must give. */
void plainBankStep (ResonatorFx& fx, float l, float r, float& wetLeft, float& wetRight)
{
    const auto flush = [] (float v)
    { return (!std::isfinite (v) || std::abs (v) < 1.0e-20f) ? 0.0f : std::clamp (v, -8.0f, 8.0f); };
    for (size_t i = 0; i < (size_t) kResonatorCount; ++i)
    {
        fx.level[i] += (fx.targetLevel[i] - fx.level[i]) * fx.levelCoef;
        if (fx.level[i] < 1.0e-4f && fx.targetLevel[i] < 1.0e-4f)
        {
            fx.level[i] = 0.0f;
            fx.ic1Left[i] = fx.ic2Left[i] = fx.ic1Right[i] = fx.ic2Right[i] = 0.0f;
            fx.bandActive[i] = false;
            continue;
        }
        fx.bandActive[i] = true;
        const auto channel = [&] (float x, float& ic1, float& ic2, float spread, float& wet)
        {
            const float gain = fx.k[i] * fx.level[i] * spread;
            const float h = x - ic2;
            const float band = fx.a1[i] * ic1 + fx.a2[i] * h;
            const float low = ic2 + fx.a2[i] * ic1 + fx.a3[i] * h;
            ic1 = flush (2.0f * band - ic1);
            ic2 = flush (2.0f * low - ic2);
            wet += band * gain;
        };
        channel (l, fx.ic1Left[i], fx.ic2Left[i], fx.spreadLeft[i], wetLeft);
        channel (r, fx.ic1Right[i], fx.ic2Right[i], fx.spreadRight[i], wetRight);
    }
}

TEST (ResonatorFx, BankStepMatchesThePlainBandByBandLoop)
{
    // Tuned banks with a mix of silent, fading and loud bands, integrators that are huge, tiny,
    // infinite or NaN, and a stretch of noisy input: the grouped step must agree with the
    // plain loop sample for sample.
    juce::Random random (1234);
    for (int trial = 0; trial < 40; ++trial)
    {
        Resonator setup;
        for (auto& v : setup.levels)
            v = random.nextFloat() < 0.3f ? 0.0f : random.nextFloat();
        setup.q = 1.2f + 10.8f * random.nextFloat();
        setup.scaleMode = trial % 6;
        setup.run (sineWave (300.0 + 50.0 * trial, rate, 256));

        ResonatorFx grouped = setup.fx;
        ResonatorFx plain = setup.fx;
        const float specials[]{1.0e30f,
                               -1.0e30f,
                               1.0e-25f,
                               std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               9.0f,
                               -7.9f};
        for (size_t i = 0; i < (size_t) kResonatorCount; ++i)
        {
            if (random.nextFloat() < 0.15f)
                grouped.ic1Left[i] = plain.ic1Left[i] = specials[(size_t) random.nextInt (7)];
            if (random.nextFloat() < 0.15f)
                grouped.ic2Right[i] = plain.ic2Right[i] = specials[(size_t) random.nextInt (7)];
            if (random.nextFloat() < 0.2f)
                grouped.targetLevel[i] = plain.targetLevel[i] = 0.0f; // fades out, then goes silent
        }

        for (int n = 0; n < 2000; ++n)
        {
            const float l = random.nextFloat() * 2.0f - 1.0f, r = random.nextFloat() * 2.0f - 1.0f;
            float groupedLeft = 0.0f, groupedRight = 0.0f, plainLeft = 0.0f, plainRight = 0.0f;
            grouped.runBank (l, r, groupedLeft, groupedRight);
            plainBankStep (plain, l, r, plainLeft, plainRight);
            // A NaN or infinite integrator gives a NaN sum on its first step in both.
            const auto same = [] (float x, float y) { return (std::isnan (x) && std::isnan (y)) || x == y; };
            ASSERT_TRUE (same (groupedLeft, plainLeft)) << "trial " << trial << " sample " << n;
            ASSERT_TRUE (same (groupedRight, plainRight)) << "trial " << trial << " sample " << n;
        }
        for (size_t i = 0; i < (size_t) kResonatorCount; ++i)
        {
            EXPECT_EQ (grouped.level[i], plain.level[i]);
            EXPECT_EQ (grouped.ic1Left[i], plain.ic1Left[i]);
            EXPECT_EQ (grouped.ic2Left[i], plain.ic2Left[i]);
            EXPECT_EQ (grouped.ic1Right[i], plain.ic1Right[i]);
            EXPECT_EQ (grouped.ic2Right[i], plain.ic2Right[i]);
            EXPECT_EQ (grouped.bandActive[i], plain.bandActive[i]);
        }
    }
}
} // namespace
} // namespace deze::ambience
