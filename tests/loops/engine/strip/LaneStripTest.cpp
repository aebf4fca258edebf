/*
 * Checks a stereo channel strip, and its drive and punch stages alone, against closed-form
 * formulas, reference instances and the stages' own cached state. Most tests go through run(),
 * which spreads a Controls value over the arguments of process() or checks one frame at a time;
 * samples are changed in place, so inputs are refilled before the next call. Filter memories,
 * envelopes and the gain smoother carry over between frames, so a test that needs a clean start
 * builds a new object or calls reset(). Comparisons are exact where two paths must do the same
 * arithmetic and have a tolerance where a formula gives the expected value.
 */
#include "loops/engine/strip/LaneStrip.h"
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace deze::loops
{
namespace
{
// One 8 ms time constant of the gain smoother is 0.008 x 48000 = 384 frames at this rate.
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// The defaults keep the six stages below their thresholds, so a test changes just what it studies.
// The tests also fill this struct by position, so the field order must stay: {200, 5000, 6, -6,
// 0.7, 0.8, 0.4, 1.5} ends with pan 0.4 and gain 1.5.
struct Controls
{
    float hpfHz = 20.0f, lpfHz = 20000.0f, lowDb = 0.0f, highDb = 0.0f, drive = 0.0f, punch = 0.0f, pan = 0.0f,
          gain = 1.0f;
};

// l and r are both input and output. The rate goes in with the frame, so a test can change it in
// mid-stream.
void run (LaneStrip& strip, float& l, float& r, const Controls& c, double rate = kRate)
{
    strip.process (l, r, rate, c.hpfHz, c.lpfHz, c.lowDb, c.highDb, c.drive, c.punch, c.pan, c.gain);
}

/** Which stages ran: each one leaves its cache set once it has processed a sample. */
struct Engaged
{
    bool hpf, lpf, low, high, drive, punch;
};

// Relies on a new strip holding a negative drive amount and a punch rate of 0. Pass a strip built
// for the case: reset() keeps caches, so a stage that ran earlier could still read as engaged.
Engaged engagedStages (const LaneStrip& s)
{
    return {s.highpass.mode != SvfSection::none, s.lowpass.mode != SvfSection::none,
            s.lowShelf.mode != SvfSection::none, s.highShelf.mode != SvfSection::none,
            s.drive.cachedAmount >= 0.0f,        s.punch.cachedRate > 0.0};
}
} // namespace

// In single precision cos (pi / 4) x sqrt 2 comes out one step below 1, so a neutral strip scales
// the signal by 0.99999994 and is not bit-transparent.
TEST (LaneStrip, NeutralControlsOnlyApplyTheCentrePanGain)
{
    LaneStrip strip;
    const float centre = std::cos (0.25f * (float) kPi) * std::sqrt (2.0f);
    EXPECT_EQ (0.99999994f, centre);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int i = 0; i < 1000; ++i)
    {
        const float inL = dist (rng), inR = dist (rng);
        float l = inL, r = inR;
        run (strip, l, r, Controls());
        // Exact equality holds because the expected path is a single float multiply; a filter or
        // shaper running at a neutral setting would disturb the last bits.
        ASSERT_EQ (inL * centre, l);
        ASSERT_EQ (inR * centre, r);
    }
    const auto e = engagedStages (strip);
    EXPECT_FALSE (e.hpf || e.lpf || e.low || e.high || e.drive || e.punch);
}

// Pairs of values on either side of a threshold pin down where it lies and whether it is
// inclusive. The shelves engage at a magnitude of 0.02 dB and punch at 0.005, both included, while
// drive at exactly 0.005, the high-pass at 22 Hz and the low-pass at 19800 Hz stay off.
TEST (LaneStrip, StagesEngageAtTheirThresholds)
{
    struct Case
    {
        const char* name;
        Controls controls;
        Engaged expected;
    };
    // Starts from the neutral defaults and returns a changed copy, so a case differs from neutral
    // in one control and can engage one stage at most.
    auto with = [] (auto change)
    {
        Controls c;
        change (c);
        return c;
    };
    // An empty {} for the expected stages value-initialises the flags to false, meaning that
    // nothing may run.
    const Case cases[] = {
        {"hpf 22", with ([] (Controls& c) { c.hpfHz = 22.0f; }), {}},
        {"hpf 22.5", with ([] (Controls& c) { c.hpfHz = 22.5f; }), {true, false, false, false, false, false}},
        {"lpf 19800", with ([] (Controls& c) { c.lpfHz = 19800.0f; }), {}},
        {"lpf 19799", with ([] (Controls& c) { c.lpfHz = 19799.0f; }), {false, true, false, false, false, false}},
        {"low 0.019", with ([] (Controls& c) { c.lowDb = 0.019f; }), {}},
        {"low -0.02", with ([] (Controls& c) { c.lowDb = -0.02f; }), {false, false, true, false, false, false}},
        {"high 0.02", with ([] (Controls& c) { c.highDb = 0.02f; }), {false, false, false, true, false, false}},
        {"drive 0.005", with ([] (Controls& c) { c.drive = 0.005f; }), {}},
        {"drive 0.0051", with ([] (Controls& c) { c.drive = 0.0051f; }), {false, false, false, false, true, false}},
        {"punch 0.0049", with ([] (Controls& c) { c.punch = -0.0049f; }), {}},
        {"punch -0.005", with ([] (Controls& c) { c.punch = -0.005f; }), {false, false, false, false, false, true}},
    };
    for (const auto& c : cases)
    {
        // A new strip per case, or the caches left by the case before would count as engaged
        // stages.
        LaneStrip strip;
        float l = 0.3f, r = -0.3f;
        run (strip, l, r, c.controls);
        const auto e = engagedStages (strip);
        EXPECT_EQ (c.expected.hpf, e.hpf) << c.name;
        EXPECT_EQ (c.expected.lpf, e.lpf) << c.name;
        EXPECT_EQ (c.expected.low, e.low) << c.name;
        EXPECT_EQ (c.expected.high, e.high) << c.name;
        EXPECT_EQ (c.expected.drive, e.drive) << c.name;
        EXPECT_EQ (c.expected.punch, e.punch) << c.name;
    }

    // Out-of-range settings are clamped before they reach the sections.
    LaneStrip strip;
    // Silence will do here, since the checks read the cached settings and not the sound.
    float l = 0.0f, r = 0.0f;
    run (strip, l, r,
         with (
             [] (Controls& c)
             {
                 c.hpfHz = 5000.0f;
                 c.lpfHz = 50.0f;
                 c.lowDb = 30.0f;
                 c.highDb = -30.0f;
             }));
    // The cutoffs are held at 2000 Hz from above and 200 Hz from below, and the shelf gains at 12
    // dB either way, so 30 becomes 12 and -30 becomes -12.
    EXPECT_DOUBLE_EQ (2000.0, strip.highpass.cachedFrequency);
    EXPECT_DOUBLE_EQ (200.0, strip.lowpass.cachedFrequency);
    EXPECT_DOUBLE_EQ (12.0, strip.lowShelf.cachedGainDb);
    EXPECT_DOUBLE_EQ (-12.0, strip.highShelf.cachedGainDb);
    // The shelf corners are no controls: 110 Hz and 6500 Hz are constants of the strip.
    EXPECT_DOUBLE_EQ (110.0, strip.lowShelf.cachedFrequency);
    EXPECT_DOUBLE_EQ (6500.0, strip.highShelf.cachedFrequency);
}

// Pan maps to an angle of (pan + 1) x pi / 4, with left taking the cosine and right the sine, both
// times sqrt 2. Pan 0.5 gives 0.375 pi, so the gains are about 0.541 and 1.307, whose squares add
// up to 2 as they do at the centre.
TEST (LaneStrip, PanGainsAreEqualPowerInSinglePrecision)
{
    struct Case
    {
        float pan, left, right;
    };
    const float sqrt2 = std::sqrt (2.0f);
    // Hard left gives an exact 0 on the right, as the sine of 0 is exact, but hard right leaves a
    // tiny residue on the left. Pan 3 is clamped to 1 and must give the same pair.
    const Case cases[] = {
        {0.0f, 0.99999994f, 0.99999994f},
        {-1.0f, 1.4142135f, 0.0f},
        {1.0f, std::cos (0.5f * (float) kPi) * sqrt2, 1.4142135f},
        {3.0f, std::cos (0.5f * (float) kPi) * sqrt2, 1.4142135f},
        {0.5f, std::cos (0.375f * (float) kPi) * sqrt2, std::sin (0.375f * (float) kPi) * sqrt2},
    };
    for (const auto& c : cases)
    {
        // The first frame of a new strip takes its gains at once, so with an input of 1 the output
        // is the pan gain itself. A used strip would still be gliding.
        LaneStrip strip;
        Controls controls;
        controls.pan = c.pan;
        float l = 1.0f, r = 1.0f;
        run (strip, l, r, controls);
        EXPECT_EQ (c.left, l) << "pan " << c.pan;
        EXPECT_EQ (c.right, r) << "pan " << c.pan;
    }
    // The float nearest to pi / 2 lies slightly above it, so its cosine is about -4.4e-8, and sqrt
    // 2 makes that -6.2e-8. This keeps the hard-right expectations from being mistaken for zero.
    EXPECT_NEAR (-6.2e-8f, std::cos (0.5f * (float) kPi) * sqrt2, 0.1e-8f);
}

TEST (LaneStrip, GainGlidesAndFadesToExactZero)
{
    LaneStrip strip;
    Controls controls;
    controls.pan = -1.0f; // left gain sqrt 2, right exactly 0
    float l = 1.0f, r = 1.0f;
    run (strip, l, r, controls);
    EXPECT_EQ (1.4142135f, l); // the first frame after a reset takes the gain at once

    // Share of the remaining distance covered per frame: 1 - exp (-1 / 384), about 0.0026. The
    // first frame after the change thus moves the left gain from 1.41421 to about 1.41789.
    const float k = (float) (1.0 - std::exp (-1.0 / (0.008 * kRate)));
    controls.gain = 2.0f;
    l = r = 1.0f;
    run (strip, l, r, controls);
    EXPECT_FLOAT_EQ (1.4142135f + (2.8284271f - 1.4142135f) * k, l);

    controls.gain = 0.0f;
    int frames = 0;
    // The loop ends on an exact 0, which needs the smoother to land on its target instead of
    // creeping towards it. The limit of one second turns a fade that fails to land into a test
    // failure, not a hang.
    do
    {
        l = r = 1.0f;
        run (strip, l, r, controls);
        ++frames;
        ASSERT_LT (frames, (int) kRate);
    } while (l != 0.0f);
    // About ln (2.8 / 1e-5) time constants of 8 ms.
    EXPECT_NEAR (std::log (2.83 / 1.0e-5) * 0.008 * kRate, frames, 0.01 * kRate);
    for (int i = 0; i < 100; ++i)
    {
        l = r = 1.0f;
        run (strip, l, r, controls);
        ASSERT_EQ (0.0f, l);
        ASSERT_EQ (0.0f, r);
    }
    // The smoothed gain itself must be 0, not just small enough for the product to vanish.
    EXPECT_EQ (0.0f, strip.smoothedGainLeft);

    // Gains above 2.5 are clamped.
    LaneStrip loud;
    // The new strip takes the clamped gain in its first frame: 0.1 x 2.5 = 0.25, times the centre
    // pan gain.
    controls.gain = 10.0f;
    controls.pan = 0.0f;
    l = r = 0.1f;
    run (loud, l, r, controls);
    EXPECT_FLOAT_EQ (0.25f * 0.99999994f, l);
}

TEST (LaneStrip, DriveShapesWithTheNormalisedBiasedTanh)
{
    // A steady input passes the half-band allpasses unchanged, so the saturator's static
    // curve appears at the output: (tanh (pre x + bias) - tanh (bias)) x normaliser.
    for (float amount : {0.1f, 0.5f, 1.0f})
    {
        for (float x : {-0.8f, -0.05f, 0.0f, 0.3f, 1.0f})
        {
            DriveStage drive;
            float l = x, r = -x;
            // Repeats the same input until the filter memories have settled after the step from
            // silence; just the last frame is compared.
            for (int i = 0; i < 4000; ++i)
            {
                l = x;
                r = -x;
                drive.process (l, r, amount);
            }
            const double bias = 0.06 * amount;
            const double expected =
                (std::tanh ((1.0 + 7.5 * amount) * x + bias) - std::tanh (bias)) / (1.0 + 0.58 * amount);
            // The negative side needs its own formula because the bias makes the curve lopsided:
            // at amount 1, 0.3 maps to about 0.588 but -0.3 to about -0.662.
            const double expectedNegative =
                (std::tanh (-(1.0 + 7.5 * amount) * x + bias) - std::tanh (bias)) / (1.0 + 0.58 * amount);
            EXPECT_NEAR (expected, l, 1.0e-5) << amount << " " << x;
            EXPECT_NEAR (expectedNegative, r, 1.0e-5) << amount << " " << x;
        }
    }
}

TEST (LaneStrip, DriveSuppressesAliasing)
{
    // A 7 kHz sine driven hard at 44.1 kHz: its 5th harmonic (35 kHz) folds to 9.1 kHz and
    // its 7th (49 kHz) to 4.9 kHz. The oversampled, antiderivative shaper must put far less
    // energy there than the same curve applied sample by sample.
    const double rate = 44100.0, f = 7000.0;
    // Correlates the shaper's output with a complex tone at the probe frequency and returns the
    // squared magnitude. The 44100 samples summed last exactly one second, so tones at other whole
    // frequencies complete full cycles and cancel. The first 4096 samples are left out as warm-up.
    // The result is not scaled, so compare it just with others from here.
    auto energyAt = [&] (auto&& shaper, double probe)
    {
        std::complex<double> sum;
        const int start = 4096, length = 44100;
        for (int n = 0; n < start + length; ++n)
        {
            const float y = shaper ((float) (0.8 * std::sin (2.0 * kPi * f * n / rate)));
            if (n >= start)
                sum += (double) y * std::polar (1.0, -2.0 * kPi * probe * n / rate);
        }
        return std::norm (sum);
    };
    const float amount = 1.0f;
    const double pre = 1.0 + 7.5 * amount, bias = 0.06 * amount, norm = 1.0 / (1.0 + 0.58 * amount);
    // The same static curve as the stage, but without memory or oversampling, so its harmonics
    // fold back in full and set the reference level.
    auto naive = [&] (float x) { return (float) ((std::tanh (pre * x + bias) - std::tanh (bias)) * norm); };

    for (double alias : {9100.0, 4900.0})
    {
        DriveStage drive;
        auto stage = [&] (float x)
        {
            float l = x, r = x;
            drive.process (l, r, amount);
            return l;
        };
        const double ours = energyAt (stage, alias);
        const double reference = energyAt (naive, alias);
        // A tenth of the energy means at least 10 dB less aliasing than the plain curve.
        EXPECT_LT (ours, reference * 0.1)
            << "alias at " << alias << " Hz: " << 10.0 * std::log10 (ours / reference) << " dB";
        // The harmonic that stays below Nyquist (21 kHz) is kept.
        DriveStage fresh;
        auto freshStage = [&] (float x)
        {
            float l = x, r = x;
            fresh.process (l, r, amount);
            return l;
        };
        // The third harmonic lies just below the 22.05 kHz limit, where filtering may weaken it;
        // 0.05 of the energy allows a loss of 13 dB. Without this check a stage that muted the top
        // end would pass.
        EXPECT_GT (energyAt (freshStage, 21000.0), 0.05 * energyAt (naive, 21000.0));
    }
}

// The peak gain is 9 dB times the amount, which is clamped to 1: amount 0.5 gives 4.5 dB, a factor
// of about 1.68, and amount 2 the same 2.82 as amount 1.
TEST (LaneStrip, PunchBoostsAndCutsTransientsByUpToNineDecibels)
{
    struct Case
    {
        float amount;
        double peakGain;
    };
    const Case cases[] = {{1.0f, std::pow (10.0, 9.0 / 20.0)},
                          {-1.0f, std::pow (10.0, -9.0 / 20.0)},
                          {2.0f, std::pow (10.0, 9.0 / 20.0)},
                          {0.5f, std::pow (10.0, 4.5 / 20.0)}};
    for (const auto& c : cases)
    {
        PunchStage punch;
        double extreme = 1.0;
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < (int) kRate; ++i)
        {
            // A step from silence to 0.5: a transient, then a steady level.
            l = 0.5f;
            r = 0.25f;
            punch.process (l, r, c.amount, kRate);
            const double g = l / 0.5;
            extreme = c.amount > 0.0f ? std::max (extreme, g) : std::min (extreme, g);
            // The right input is half the left, so this shows that both channels get one shared
            // gain and the stereo image stays put.
            ASSERT_FLOAT_EQ (0.25f * (float) g, r);
        }
        EXPECT_NEAR (c.peakGain, extreme, 1.0e-5) << c.amount;
        // Once the envelopes meet, the gain returns to 1.
        EXPECT_NEAR (1.0, l / 0.5, 1.0e-4) << c.amount;
    }
    PunchStage punch;
    float l = 0.5f, r = 0.5f;
    punch.process (l, r, 1.0f, kRate);
    // One processed frame is enough to set the coefficients. Time constants of 2 ms and 45 ms give
    // about 0.0104 and 0.00046 at 48 kHz, and the gap between the two envelopes marks a transient.
    EXPECT_DOUBLE_EQ (1.0 - std::exp (-1.0 / (0.002 * kRate)), punch.fastCoefficient);
    EXPECT_DOUBLE_EQ (1.0 - std::exp (-1.0 / (0.045 * kRate)), punch.slowCoefficient);
}

TEST (LaneStrip, ResetClearsMemoriesAndKeepsCaches)
{
    LaneStrip strip;
    // Engages the six stages and a pan off centre, so that reset() has something to clear
    // throughout.
    Controls busy{200.0f, 5000.0f, 6.0f, -6.0f, 0.7f, 0.8f, 0.4f, 1.5f};
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int i = 0; i < 2000; ++i)
    {
        float l = dist (rng), r = dist (rng);
        run (strip, l, r, busy);
    }
    const double hpfCutoff = strip.highpass.cachedFrequency;
    const float panLeft = strip.panGainLeft;
    strip.reset();
    for (const SvfSection* s : {&strip.highpass, &strip.lowpass, &strip.lowShelf, &strip.highShelf})
        EXPECT_TRUE (s->ic1Left == 0.0 && s->ic2Left == 0.0 && s->ic1Right == 0.0 && s->ic2Right == 0.0);
    for (const auto& c : strip.drive.channels)
        EXPECT_EQ (0.0, c.previousInput + c.upAY1 + c.upBY2 + c.downAY2 + c.downBX1);
    EXPECT_EQ (0.0, strip.punch.fastEnvelope);
    EXPECT_EQ (0.0, strip.punch.slowEnvelope);
    // With the smoother marked as not started, the next frame takes its gain at once and does not
    // fade up from 0.
    EXPECT_FALSE (strip.smootherStarted);
    EXPECT_EQ (0.0f, strip.smoothedGainLeft);
    // These caches depend on the controls and not on past audio, so keeping them over a reset
    // cannot colour the sound.
    EXPECT_EQ (hpfCutoff, strip.highpass.cachedFrequency);
    EXPECT_EQ (panLeft, strip.panGainLeft);
    EXPECT_EQ (0.4f, strip.cachedPan);

    // A reset strip behaves like a fresh one with the same caches.
    LaneStrip fresh;
    for (int i = 0; i < 500; ++i)
    {
        const float x = dist (rng);
        float a = x, b = -x, c = x, d = -x;
        run (strip, a, b, busy);
        run (fresh, c, d, busy);
        ASSERT_EQ (c, a);
        ASSERT_EQ (d, b);
    }
}

TEST (LaneStrip, BadSamplesActAsSilenceAndDoNotPoisonTheStages)
{
    // A strip fed NaN, infinity or a tiny value behaves exactly like one fed 0.
    Controls busy{200.0f, 5000.0f, 6.0f, -6.0f, 0.7f, 0.8f, 0.4f, 1.5f};
    // 1e-25 is still a normal float, far above the denormal range, so it must be zeroed by a
    // threshold and not by the processor's denormal handling.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e-25f};
    LaneStrip strip, reference;
    double energy = 0.0;
    for (int i = 0; i < 1000; ++i)
    {
        const float x = (float) std::sin (i * 0.05);
        // Three spoiled frames open each hundred, and i % 3 puts the three kinds into each burst.
        // The right channel gets them negated, which adds minus infinity.
        const bool spoil = i % 100 < 3;
        float l = spoil ? bad[i % 3] : x, r = spoil ? -bad[i % 3] : x;
        float el = spoil ? 0.0f : x, er = el;
        run (strip, l, r, busy);
        run (reference, el, er, busy);
        // Comparing the good frames too shows that no trace stays in the memories. A NaN would
        // fail even if both strips produced it, as NaN is unequal to itself.
        ASSERT_EQ (el, l) << i;
        ASSERT_EQ (er, r) << i;
        energy += l * l;
    }
    // Guards against a pass in which both strips are merely silent.
    EXPECT_GT (energy, 10.0);
}

TEST (LaneStrip, BlocksGiveExactlyWhatFramesGive)
{
    // Blocks of assorted lengths (across the drive's internal runs) with the controls
    // changing between blocks, bad samples included, against the same input frame by frame.
    const Controls settings[] = {{200.0f, 5000.0f, 6.0f, -6.0f, 0.7f, 0.8f, 0.4f, 1.5f},
                                 {20.0f, 20000.0f, 0.0f, 0.0f, 0.3f, -0.6f, -1.0f, 0.0f},
                                 {900.0f, 1200.0f, -12.0f, 12.0f, 1.0f, 0.0f, 0.0f, 2.5f},
                                 {20.0f, 20000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f, 0.8f}};
    // The 24 blocks go through this list three times and through the settings six times, 5343
    // frames in total.
    const int lengths[] = {1, 7, 64, 65, 512, 129, 1000, 3};
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e-30f};

    LaneStrip blocks, frames;
    std::vector<float> left, right;
    // Runs on across blocks, so the signal is continuous and the bad samples fall at places
    // unrelated to block edges.
    int t = 0;
    for (int k = 0; k < 24; ++k)
    {
        const auto& c = settings[(std::size_t) k % 4];
        const int n = lengths[(std::size_t) k % 8];
        left.resize ((std::size_t) n);
        right.resize ((std::size_t) n);
        for (int i = 0; i < n; ++i, ++t)
        {
            const float x = (float) (0.9 * std::sin (t * 0.031) + 0.3 * std::sin (t * 0.57));
            // The two periods put bad samples into left and right on different frames, so a bad
            // sample in one channel meets a good one in the other.
            left[(std::size_t) i] = t % 397 == 5 ? bad[t % 3] : x;
            right[(std::size_t) i] = t % 211 == 9 ? bad[t % 3] : -0.7f * x;
        }
        // Copied before processBlock() overwrites the input in place.
        auto expectedLeft = left, expectedRight = right;
        blocks.processBlock (left.data(), right.data(), n, kRate, c.hpfHz, c.lpfHz, c.lowDb, c.highDb, c.drive, c.punch,
                             c.pan, c.gain);
        for (int i = 0; i < n; ++i)
            run (frames, expectedLeft[(std::size_t) i], expectedRight[(std::size_t) i], c);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (expectedLeft[(std::size_t) i], left[(std::size_t) i]) << "block " << k << " frame " << i;
            ASSERT_EQ (expectedRight[(std::size_t) i], right[(std::size_t) i]) << "block " << k << " frame " << i;
        }
    }
}

TEST (LaneStrip, ProcessingDoesNotAllocate)
{
    LaneStrip strip;
    Controls busy{200.0f, 5000.0f, 6.0f, -6.0f, 0.7f, 0.8f, 0.4f, 1.5f};
    test::AllocationCounter counter;
    for (int i = 0; i < 20000; ++i)
    {
        float l = (float) std::sin (i * 0.01), r = -l;
        // Moving the pan forces its gains to be worked out again, and the change of rate halfway
        // does the same for the rate-dependent coefficients, so these paths are covered as well as
        // steady running.
        busy.pan = (float) std::sin (i * 0.001);
        run (strip, l, r, busy, i < 10000 ? 44100.0 : 96000.0);
    }
    strip.reset();
    EXPECT_EQ (0, counter.allocations());
}
} // namespace deze::loops
