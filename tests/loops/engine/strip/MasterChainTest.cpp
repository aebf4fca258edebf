/*
 * Checks a stereo output chain with glue compression, a DJ filter, reverb, width, output gain and
 * a closing soft clip against formulas, a separate SuiteReverb and the chain's own block form.
 * Chains mostly come from preparedChain(), which sets the rate before run() sends frames through
 * in place. Because the soft clip comes last, expected values either stay in its linear range or
 * are passed through MasterChain::softClip first. Several tests also read coefficients, smoothed
 * values and filter memories directly, so a change to those fields reaches these tests even when
 * the sound stays the same.
 */
#include "loops/engine/strip/MasterChain.h"
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace deze::loops
{
namespace
{
constexpr double kRate = 48000.0;

// The defaults make the stages neutral, leaving just the soft clip. Tests fill the struct by
// position, so the order glue, dj, width, output, reverbMix, mode must stay.
struct Controls
{
    float glue = 0.0f, dj = 0.0f, width = 1.0f, output = 1.0f, reverbMix = 0.0f;
    int mode = 0;
};

// Takes no rate, unlike the lane strip's helper: the chain works with the one given to prepare().
void run (MasterChain& chain, float& l, float& r, const Controls& c)
{
    chain.process (l, r, c.glue, c.dj, c.width, c.output, c.reverbMix, c.mode);
}

// The caller owns the chain. Without prepare() it would run on its 44.1 kHz defaults, and the
// frame counts computed from kRate would no longer fit.
std::unique_ptr<MasterChain> preparedChain (double rate = kRate)
{
    auto chain = std::make_unique<MasterChain>();
    chain->prepare (rate);
    return chain;
}
} // namespace

TEST (MasterChain, NeutralSettingsPassThroughTheSoftClip)
{
    auto chain = preparedChain();
    struct Case
    {
        float in, out;
    };
    // Up to 0.85 the clip returns its input unchanged; above that it bends towards 0.96605, so 2.0
    // gives 0.955413 and even 1e30 stays at the limit.
    const Case cases[] = {{0.5f, 0.5f},      {-0.85f, -0.85f},    {0.9f, 0.884944f},
                          {2.0f, 0.955413f}, {-2.0f, -0.955413f}, {1.0e30f, 0.96605f}};
    for (const auto& c : cases)
    {
        float l = c.in, r = c.in;
        run (*chain, l, r, Controls());
        EXPECT_NEAR (c.out, l, 1.0e-6f) << c.in;
        EXPECT_EQ (l, r);
        EXPECT_LE (std::fabs (l), 0.96605f); // the knee's limit, reached only by rounding
    }
    EXPECT_EQ (0.5f, MasterChain::softClip (0.5f));
    // NaN and infinity become 0, while the largest finite float is treated as a loud sample and
    // held at the limit.
    EXPECT_EQ (0.0f, MasterChain::softClip (std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ (0.0f, MasterChain::softClip (-std::numeric_limits<float>::infinity()));
    EXPECT_LE (MasterChain::softClip (std::numeric_limits<float>::max()), 0.96605f);
    EXPECT_LT (MasterChain::softClip (5.0f), 0.96605f);
    // Even after the loud inputs, the neutral glue and filter must not have started or gathered
    // any state.
    EXPECT_FALSE (chain->djFilterActive);
    EXPECT_EQ (0.0, chain->glueEnvelope);
}

TEST (MasterChain, PrepareSetsTheTimeConstants)
{
    // Left unprepared on purpose: the constants must already suit 44.1 kHz, where a 10 ms attack
    // is 441 frames and 1 - exp (-1 / 441) is 0.002265.
    MasterChain chain;
    EXPECT_NEAR (0.002265, chain.attackCoefficient, 1.0e-6);
    EXPECT_NEAR (0.000189, chain.releaseCoefficient, 1.0e-6);
    EXPECT_NEAR (0.00283f, chain.smoothingCoefficient, 1.0e-5f);

    for (double rate : {48000.0, 96000.0, 8000.0})
    {
        // The same chain is prepared repeatedly, so a constant left over from the previous rate
        // would show.
        chain.prepare (rate);
        // A rate of 8000 or less is replaced by 44100, and the reverb must receive the replacement
        // too.
        const double r = rate > 8000.0 ? rate : 44100.0;
        EXPECT_EQ (r, chain.sampleRate);
        EXPECT_DOUBLE_EQ (1.0 - std::exp (-1.0 / (0.01 * r)), chain.attackCoefficient);
        EXPECT_DOUBLE_EQ (1.0 - std::exp (-1.0 / (0.12 * r)), chain.releaseCoefficient);
        EXPECT_FLOAT_EQ ((float) (1.0 - std::exp (-1.0 / (0.008 * r))), chain.smoothingCoefficient);
        EXPECT_EQ (r, chain.getReverb().getSampleRate());
    }
}

// The expected value is built in the order of the curve: level over threshold, gain reduction,
// make-up gain, then a normalised tanh. The cases fall above the knee, at its centre, in its upper
// half and below it.
TEST (MasterChain, GlueFollowsItsCurve)
{
    // Steady levels: the envelope settles on the level, then the static curve applies.
    struct Case
    {
        float glue, level;
    };
    const Case cases[] = {{1.0f, 1.0f}, {1.0f, 0.0794f}, {0.5f, 0.3f}, {0.2f, 0.05f}};
    for (const auto& c : cases)
    {
        auto chain = preparedChain();
        Controls controls;
        controls.glue = c.glue;
        float l = 0.0f, r = 0.0f;
        // Three seconds are 25 release time constants of 120 ms, enough for the envelope to
        // settle.
        for (int i = 0; i < (int) kRate * 3; ++i)
        {
            l = c.level;
            // The expected gain is worked out from the left level alone, so the quieter, inverted
            // right channel must not pull the envelope down and must get the same gain.
            r = -0.5f * c.level;
            run (*chain, l, r, controls);
        }
        const double a = c.glue;
        const double threshold = -4.0 - 18.0 * a;
        // The compression ratio is 1 + 3a, so glue 1 means 4:1 and a slope of 0.75: three quarters
        // of the excess is taken away.
        const double slope = 1.0 - 1.0 / (1.0 + 3.0 * a);
        const double over = 20.0 * std::log10 (c.level) - threshold;
        // The knee is 6 dB wide and meets both straight parts: at 3 dB over, slope x 36 / 12
        // equals slope x 3. With glue 1, a level of 0.0794 sits almost on the -22 dB threshold and
        // loses about 0.56 dB.
        const double reduction = over > 3.0    ? slope * over
                                 : over > -3.0 ? slope * (over + 3.0) * (over + 3.0) / 12.0
                                               : 0.0;
        const double gain = std::pow (10.0, (3.2 * a - reduction) / 20.0);
        const double drive = 1.0 + 0.45 * a;
        // Dividing by tanh (drive) makes a gained level of exactly 1 come out as 1.
        const double expected = std::tanh (gain * drive * c.level) / std::tanh (drive);
        EXPECT_NEAR (expected, l, 2.0e-4) << c.glue << " " << c.level;
        EXPECT_NEAR (std::tanh (gain * drive * -0.5 * c.level) / std::tanh (drive), r, 2.0e-4);
    }

    // Glue 1 on full scale: threshold -22 dB and slope 0.75 take 16.5 dB, make-up gives 3.2.
    const double gain = std::pow (10.0, (3.2 - 16.5) / 20.0);
    auto chain = preparedChain();
    Controls controls;
    controls.glue = 1.0f;
    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < (int) kRate * 3; ++i)
    {
        l = r = 1.0f;
        run (*chain, l, r, controls);
    }
    // -13.3 dB is a factor of about 0.216; times the drive of 1.45 and through the tanh this gives
    // about 0.339, well inside the soft clip's linear range.
    EXPECT_NEAR (std::tanh (gain * 1.45) / std::tanh (1.45), l, 2.0e-4);

    // Glue at 0.005 or below, or negative, is off.
    for (float off : {0.005f, -1.0f})
    {
        auto quiet = preparedChain();
        controls.glue = off;
        l = r = 0.4f;
        run (*quiet, l, r, controls);
        EXPECT_EQ (0.4f, l);
        EXPECT_EQ (0.0, quiet->glueEnvelope);
    }
}

// Negative values sweep a low-pass from 20 kHz down to 180 Hz, positive ones a high-pass from 20
// Hz up to 1800 Hz. The part beyond the 0.02 dead zone, divided by 0.98, moves the cutoff
// exponentially: 0.5 gives 0.48 / 0.98 = 0.49 of the way, about 181 Hz.
TEST (MasterChain, DjFilterSweepsAndClearsInsideTheDeadZone)
{
    auto chain = preparedChain();
    Controls controls;
    struct Case
    {
        float dj;
        double cutoff;
        std::int32_t mode;
    };
    const Case cases[] = {{-1.0f, 180.0, SvfSection::lowpass},
                          {-0.021f, 20000.0 * std::exp (-0.001 / 0.98 * 4.710530701645918), SvfSection::lowpass},
                          {1.0f, 1800.0, SvfSection::highpass},
                          {0.5f, 20.0 * std::exp (0.48 / 0.98 * 4.499809670330265), SvfSection::highpass}};
    for (const auto& c : cases)
    {
        // After a reset the first frame takes the new value without gliding, so one frame is
        // enough to read the final cutoff.
        chain->reset();
        controls.dj = c.dj;
        float l = 0.3f, r = 0.3f;
        run (*chain, l, r, controls);
        EXPECT_TRUE (chain->djFilterActive) << c.dj;
        EXPECT_NEAR (c.cutoff, chain->djCutoffHz, c.cutoff * 1.0e-3) << c.dj;
        EXPECT_EQ (c.mode, chain->djFilter.mode);
        EXPECT_DOUBLE_EQ (0.95, chain->djFilter.cachedQ);
    }

    // From -0.5 back to 0: the filter stays on while the smoothed value is outside ±0.02,
    // then its memories are cleared and the signal passes dry.
    chain->reset();
    controls.dj = -0.5f;
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int i = 0; i < 2000; ++i)
    {
        float l = dist (rng), r = dist (rng);
        run (*chain, l, r, controls);
    }
    controls.dj = 0.0f;
    // Counts the frames until the glide enters the dead zone: ln 25 = 3.22 time constants of 384
    // frames, about 1236, checked to within 96.
    int filtered = 0;
    bool cleared = false;
    for (int i = 0; i < (int) kRate && !cleared; ++i)
    {
        const float inL = dist (rng), inR = dist (rng);
        float l = inL, r = inR;
        run (*chain, l, r, controls);
        if (chain->djFilterActive)
        {
            ASSERT_LT (chain->smoothedDj, -0.02f);
            ++filtered;
            continue;
        }
        // This is the first frame with the filter off. It must already be dry to the last bit, and
        // the memories must be empty so that old audio cannot return when the filter next engages.
        cleared = true;
        EXPECT_GE (chain->smoothedDj, -0.02f);
        EXPECT_EQ (inL, l);
        EXPECT_EQ (inR, r);
        EXPECT_EQ (0.0, chain->djFilter.ic1Left + chain->djFilter.ic2Left + chain->djFilter.ic1Right +
                            chain->djFilter.ic2Right);
        EXPECT_EQ (0.0f, chain->cachedDjValue);
    }
    EXPECT_TRUE (cleared);
    // ln (0.5 / 0.02) time constants of 8 ms.
    EXPECT_NEAR (std::log (0.5 / 0.02) * 0.008 * kRate, filtered, 0.002 * kRate);
}

TEST (MasterChain, ReverbRunsWithTheChainsFixedSettingsInEveryMode)
{
    for (int mode = 0; mode < SuiteReverb::kModeCount; ++mode)
    {
        auto chain = preparedChain();
        // Has its own memories, so it must see the same input from the first frame on to stay in
        // step with the chain's reverb.
        SuiteReverb reference;
        reference.prepare (kRate);
        Controls controls;
        controls.reverbMix = 1.4f; // clamped to 1
        controls.mode = mode;
        std::mt19937 rng (13);
        std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
        // 1000 frames of noise, then 2000 of silence, so the tail is compared as well.
        for (int i = 0; i < 3000; ++i)
        {
            const float inL = i < 1000 ? dist (rng) : 0.0f, inR = i < 1000 ? dist (rng) : 0.0f;
            float l = inL, r = inR;
            run (*chain, l, r, controls);
            float el = inL, er = inR;
            // The mix is the clamped 1; 0.56, 0.38 and 0 are settings the chain supplies itself,
            // so changing them there means changing them here.
            reference.processSample (el, er, mode, 1.0f, 0.56f, 0.38f, 0.0f);
            ASSERT_EQ (MasterChain::softClip (el), l) << "mode " << mode << " frame " << i;
            ASSERT_EQ (MasterChain::softClip (er), r);
        }
        EXPECT_EQ (mode, chain->getReverb().getCurrentMode());
    }
}

TEST (MasterChain, WidthAndOutputAreSmoothedMidSideAndGain)
{
    struct Case
    {
        float width, output;
    };
    const Case cases[] = {{0.0f, 1.0f}, {2.0f, 0.5f}, {1.002f, 1.2f}, {5.0f, 3.0f}};
    for (const auto& c : cases)
    {
        auto chain = preparedChain();
        Controls controls;
        controls.width = c.width;
        controls.output = c.output;
        // Gives mid 0.25 and side 0.15. Width 2 and output 0.5 then make left (0.25 + 0.30) x 0.5
        // = 0.275 and right -0.025.
        float l = 0.4f, r = 0.1f;
        run (*chain, l, r, controls);
        const float w = std::min (c.width, 2.0f), g = std::min (c.output, 1.5f);
        // Widths within 0.003 of 1 leave the side signal alone, which the case 1.002 covers. The
        // limits of 2 and 1.5 above turn the case {5, 3} into 0.825 on the left.
        const bool widthApplies = std::fabs (w - 1.0f) > 0.003f;
        const float mid = 0.25f, side = 0.15f * (widthApplies ? w : 1.0f);
        EXPECT_FLOAT_EQ (MasterChain::softClip ((mid + side) * g), l) << c.width << " " << c.output;
        EXPECT_FLOAT_EQ (MasterChain::softClip ((mid - side) * g), r);
    }

    // Later changes glide; close to the target the value lands on it.
    auto chain = preparedChain();
    Controls controls;
    float l = 0.2f, r = 0.2f;
    // This frame starts both smoothers at 1; without it the change below would be taken at once
    // and there would be no glide to check.
    run (*chain, l, r, controls);
    controls.output = 0.0f;
    controls.width = 0.0f;
    l = r = 0.2f;
    run (*chain, l, r, controls);
    EXPECT_FLOAT_EQ (1.0f - chain->smoothingCoefficient, chain->smoothedOutput);
    EXPECT_FLOAT_EQ (1.0f - chain->smoothingCoefficient, chain->smoothedWidth);
    for (int i = 0; i < (int) kRate; ++i)
    {
        l = r = 0.2f;
        run (*chain, l, r, controls);
    }
    EXPECT_EQ (0.0f, chain->smoothedOutput);
    EXPECT_EQ (0.0f, chain->smoothedWidth);
    EXPECT_EQ (0.0f, l);
}

// The block form in blocks of any length gives every frame what the frame form gives it:
// the glue's vectorised passes, the DJ filter's runs of a shared cutoff (held, gliding
// after a move, crossing into and out of the dead zone) and the smoothers.
TEST (MasterChain, BlocksOfAnyLengthMatchFrameByFrame)
{
    std::mt19937 rng (23);
    std::normal_distribution<float> noise (0.0f, 0.4f);
    std::vector<float> left (30000), right (30000);
    // The level changes every 3000 frames and the controls every 5000, so the envelope is caught
    // rising and falling under different settings.
    for (size_t i = 0; i < left.size(); ++i)
    {
        const float level = (i / 3000) % 2 == 0 ? 1.0f : 0.02f; // the glue's envelope rises and falls
        left[i] = noise (rng) * level;
        // Partly shared with the left, so the width stage has both a mid and a side signal to work
        // on.
        right[i] = 0.6f * left[i] + 0.4f * noise (rng) * level;
    }
    // Controls per 5000 frames: the DJ value moves between low-pass, dead zone and high-pass.
    const Controls controls[] = {{0.6f, -0.35f, 1.3f, 0.9f, 0.35f, 1}, {0.6f, -0.8f, 0.7f, 1.2f, 0.35f, 1},
                                 {0.0f, 0.01f, 1.0f, 1.0f, 0.35f, 1},  {1.0f, 0.5f, 1.3f, 0.9f, 0.0f, 1},
                                 {0.3f, -0.021f, 2.0f, 0.5f, 0.6f, 1}, {-1.0f, 0.03f, 1.3f, 1.0f, 0.35f, 1}};
    const int blockSizes[] = {64, 1, 511, 3, 128, 1000, 17, 256, 65};

    auto frameChain = preparedChain(), blockChain = preparedChain();
    std::vector<float> frameLeft = left, frameRight = right, blockLeft = left, blockRight = right;
    for (size_t i = 0; i < left.size(); ++i)
        run (*frameChain, frameLeft[i], frameRight[i], controls[i / 5000]);
    for (size_t start = 0, b = 0; start < left.size(); ++b)
    {
        // Cuts a block short where the controls change, since a block has one set of them. The
        // block of 1000 that starts at frame 4797, for example, ends at 5000 after 203 frames.
        const size_t segmentEnd = (start / 5000 + 1) * 5000;
        const size_t end = std::min (segmentEnd, start + (size_t) blockSizes[b % std::size (blockSizes)]);
        const auto& c = controls[start / 5000];
        blockChain->processBlock (blockLeft.data() + start, blockRight.data() + start, (int) (end - start), c.glue,
                                  c.dj, c.width, c.output, c.reverbMix, c.mode);
        start = end;
    }
    // Exact equality is asked for, so the vectorised passes must round just as the frame form
    // does.
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (frameLeft[i], blockLeft[i]) << i;
        ASSERT_EQ (frameRight[i], blockRight[i]) << i;
    }
}

TEST (MasterChain, BadSamplesBecomeZero)
{
    auto chain = preparedChain();
    Controls controls{0.8f, -0.6f, 1.5f, 1.0f, 0.5f, 1};
    float l = std::numeric_limits<float>::quiet_NaN(), r = std::numeric_limits<float>::infinity();
    // With the memories still empty, a bad input replaced by 0 must give exactly 0, even with
    // glue, filter and reverb engaged.
    run (*chain, l, r, controls);
    EXPECT_EQ (0.0f, l);
    EXPECT_EQ (0.0f, r);
    for (int i = 0; i < 5000; ++i)
    {
        l = (float) std::sin (i * 0.03);
        r = -l;
        run (*chain, l, r, controls);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
    }
    // The envelope feeds back into itself, so a NaN let in once would stay there for good.
    EXPECT_TRUE (std::isfinite (chain->glueEnvelope));
}

TEST (MasterChain, ProcessingDoesNotAllocate)
{
    auto chain = preparedChain();
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    // Created after prepare(), so that setting up the chain lies outside the count.
    test::AllocationCounter counter;
    for (int i = 0; i < 60000; ++i)
    {
        float l = dist (rng), r = dist (rng);
        // The DJ value runs through almost a full sine, from high-pass through the dead zone to
        // low-pass, and the mode changes every 5000 frames, so switching filters and reverb modes
        // must not allocate either.
        Controls controls{0.7f, (float) std::sin (i * 1.0e-4), 1.3f, 0.9f, 0.4f, (i / 5000) % 6};
        run (*chain, l, r, controls);
    }
    chain->reset();
    EXPECT_EQ (0, counter.allocations());
}
} // namespace deze::loops
