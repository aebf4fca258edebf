/*
 * Checks the three reverb tanks, plate, feedback delay network and drive, first against rules they
 * share and then one by one. The typed tests run the same body for each tank: finite output,
 * decay, recovery from NaN input, coefficient updates, no allocation while processing, and an
 * exact reset. The later tests compare delay lengths and control ranges with worked values and
 * measure the network's decay time. A tank has to be prepared before it processes, since prepare
 * sets the rate and the line lengths, and size and damping are passed with each frame. The
 * stateIsFinite overloads read the tanks' fields directly, because a bad value can sit in a line
 * before it reaches the output.
 */
#include "suite/dsp/DriveTank.h"
#include "suite/dsp/FdnTank.h"
#include "suite/dsp/PlateTank.h"
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace deze
{
namespace
{
// Looks at the whole buffer, including slots that no current delay reads, since a longer delay
// could reach them later.
bool finite (const DelayLine& line)
{
    for (float v : line.buffer)
        if (!std::isfinite (v))
            return false;
    return true;
}

bool finite (std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite (v))
            return false;
    return true;
}

// Lists the plate's fields by hand. A new state field has to be added here as well, or the
// non-finite input test will not notice it.
bool stateIsFinite (const PlateTank& t)
{
    bool ok = finite (t.preDelayLine) && finite ({t.lowTrack, t.band, t.decay, t.decayDiffusion, t.preDelay, t.dampK});
    for (const auto& d : t.inputDiffusers)
        ok = ok && finite (d);
    for (int h = 0; h < 2; ++h)
    {
        const auto& half = t.halves[h];
        ok = ok && finite (half.modulatedAllpass) && finite (half.delay1) && finite (half.decayDiffuser) &&
             finite (half.delay2) && finite ({t.dampState[h], t.dcState[h], t.tankOut[h]});
    }
    return ok;
}

bool stateIsFinite (const FdnTank& t)
{
    bool ok = finite (t.lineA) && finite (t.lineB) && finite (t.lineC) && finite (t.lineD) &&
              finite ({t.inputHighpass[0], t.inputHighpass[1], t.erScale, t.preDelay, t.dampK});
    // Each network line has its own filters, gain and delay, and one NaN in any of them would
    // spread to the others through the feedback.
    for (int i = 0; i < FdnTank::kLines; ++i)
        ok = ok && finite (t.network[i]) && finite ({t.lineHighpass[i], t.lineDamp[i], t.lineGain[i], t.lineDelay[i]});
    for (const auto& a : t.allpasses)
        ok = ok && finite (a);
    return ok;
}

bool stateIsFinite (const DriveTank& t)
{
    // Only the two state values are checked, not the coefficients.
    auto biquadOk = [] (const LowpassBiquad& b) { return finite ({b.z1, b.z2}); };
    return finite (t.lineA) && finite (t.lineB) && finite (t.allpassC) && finite (t.allpassD) &&
           biquadOk (t.inputTone) && biquadOk (t.outputLeft) && biquadOk (t.outputRight) &&
           finite ({t.inputHighpass, t.feedbackHighpass, t.feedbackLowpass, t.vA, t.vB});
}

// Stereo impulse response (left impulse and right impulse at frame 0), as energy per frame.
template <typename Tank>
std::vector<double> impulseEnergy (Tank& tank, double rate, float size, float damping, double seconds,
                                   bool* allFinite = nullptr)
{
    // Preparing here gives each measurement a fresh start, whatever the tank did before.
    tank.prepare (rate);
    const int frames = (int) (seconds * rate);
    std::vector<double> energy ((size_t) frames);
    bool ok = true;
    for (int n = 0; n < frames; ++n)
    {
        const float x = n == 0 ? 1.0f : 0.0f;
        float l = 0.0f, r = 0.0f;
        // The right input is half the left, so the two channels are not treated as
        // interchangeable.
        tank.process (x, x * 0.5f, size, damping, l, r);
        ok = ok && std::isfinite (l) && std::isfinite (r);
        energy[(size_t) n] = (double) l * l + (double) r * r;
    }
    // The caller may pass null when only the energy is wanted.
    if (allFinite != nullptr)
        *allFinite = ok;
    return energy;
}

double windowEnergy (const std::vector<double>& e, double rate, double fromSeconds, double toSeconds)
{
    double sum = 0.0;
    // The window stops at the end of the data, so one that reaches too far gives a smaller sum and
    // no read outside the vector.
    for (size_t n = (size_t) (fromSeconds * rate); n < (size_t) (toSeconds * rate) && n < e.size(); ++n)
        sum += e[n];
    return sum;
}

// An empty fixture is enough: the type parameter carries the tank, and each test creates its own.
template <typename Tank> class ReverbTank : public ::testing::Test
{
};
using TankTypes = ::testing::Types<PlateTank, FdnTank, DriveTank>;
TYPED_TEST_SUITE (ReverbTank, TankTypes);

TYPED_TEST (ReverbTank, ImpulseResponseIsFiniteAudibleAndDecays)
{
    const double rate = 48000.0;
    for (const float size : {0.0f, 0.56f, 1.0f})
    {
        TypeParam tank;
        bool allFinite = false;
        const auto energy = impulseEnergy (tank, rate, size, 0.38f, 8.0, &allFinite);
        EXPECT_TRUE (allFinite) << "size " << size;
        const double early = windowEnergy (energy, rate, 0.0, 1.0);
        const double late = windowEnergy (energy, rate, 7.0, 8.0);
        // The lower limit rules out a tank that decays merely because it hardly sounds at all.
        EXPECT_GT (early, 1.0e-4) << "size " << size;
        EXPECT_LT (late, early * 1.0e-2) << "size " << size; // at least 20 dB down after 7 s
        EXPECT_TRUE (stateIsFinite (tank));
    }
}

TYPED_TEST (ReverbTank, NonFiniteInputLeavesNoNonFiniteState)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const double rate : {16000.0, 44100.0, 96000.0})
    {
        TypeParam tank;
        tank.prepare (rate);
        // A fixed seed feeds the same noise on each run, so a failure can be repeated.
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        float l = 0.0f, r = 0.0f;
        // Fills the lines and filters with sound first, so that the bad values meet a tank in
        // normal use.
        for (int n = 0; n < 2000; ++n)
            tank.process (noise (rng), noise (rng), 0.7f, 0.3f, l, r);

        tank.process (nan, 0.1f, 0.7f, 0.3f, l, r);
        EXPECT_TRUE (std::isfinite (l) && std::isfinite (r));
        tank.process (inf, -inf, 0.7f, 0.3f, l, r);
        tank.process (0.2f, nan, 0.7f, 0.3f, l, r);
        bool outputsFinite = true;
        // A NaN stored in a line would show only when its delay has passed, so the tank runs on
        // for 20000 frames, 1.25 s at 16 kHz and 0.21 s at 96 kHz.
        for (int n = 0; n < 20000; ++n)
        {
            tank.process (noise (rng), noise (rng), 0.7f, 0.3f, l, r);
            outputsFinite = outputsFinite && std::isfinite (l) && std::isfinite (r);
        }
        EXPECT_TRUE (outputsFinite) << rate;
        EXPECT_TRUE (stateIsFinite (tank)) << rate;
        // NaN controls are ignored rather than poisoning the coefficients.
        tank.process (0.1f, 0.1f, nan, nan, l, r);
        EXPECT_TRUE (stateIsFinite (tank)) << rate;
    }
}

TYPED_TEST (ReverbTank, CoefficientsFollowOnlyMovesAboveTheThreshold)
{
    TypeParam tank;
    tank.prepare (48000.0);
    // -1 lies outside the control range of 0 to 1, so the first processed frame always computes
    // the coefficients.
    EXPECT_EQ (tank.sizeCache, -1.0f);
    EXPECT_EQ (tank.dampingCache, -1.0f);
    float l, r;
    tank.process (0.0f, 0.0f, 0.5f, 0.5f, l, r);
    EXPECT_EQ (tank.sizeCache, 0.5f);
    EXPECT_EQ (tank.dampingCache, 0.5f);

    tank.process (0.0f, 0.0f, 0.50009f, 0.49991f, l, r); // within 1e-4: kept
    // The cache still holds 0.5 and not the new control, so a slow drift adds up until it passes
    // the threshold instead of being missed.
    EXPECT_EQ (tank.sizeCache, 0.5f);
    EXPECT_EQ (tank.dampingCache, 0.5f);

    tank.process (0.0f, 0.0f, 0.5002f, 0.4998f, l, r); // beyond: recomputed
    EXPECT_EQ (tank.sizeCache, 0.5002f);
    EXPECT_EQ (tank.dampingCache, 0.4998f);

    tank.process (0.0f, 0.0f, 3.0f, -2.0f, l, r); // controls clamp to 0..1
    EXPECT_EQ (tank.sizeCache, 1.0f);
    EXPECT_EQ (tank.dampingCache, 0.0f);

    tank.reset();
    EXPECT_EQ (tank.sizeCache, -1.0f);
    EXPECT_EQ (tank.dampingCache, -1.0f);
}

TYPED_TEST (ReverbTank, ProcessingAllocatesNothing)
{
    TypeParam tank;
    tank.prepare (48000.0);
    float l, r, sum = 0.0f;
    // The counter starts after prepare, which may allocate the lines, so it covers only processing
    // and reset.
    deze::test::AllocationCounter counter;
    for (int n = 0; n < 5000; ++n)
    {
        // The size steps through 0, 0.15 up to 0.9 and changes with each frame, so the
        // recalculation of the coefficients is counted too.
        tank.process (n % 100 == 0 ? 1.0f : 0.0f, 0.0f, (float) (n % 7) * 0.15f, 0.4f, l, r);
        sum += l + r;
    }
    tank.reset();
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_TRUE (std::isfinite (sum));
}

TYPED_TEST (ReverbTank, ResetReturnsToThePreparedState)
{
    TypeParam tank;
    const auto first = impulseEnergy (tank, 44100.0, 0.6f, 0.2f, 0.5);
    float l, r;
    // Leaves different sound and different control values in the tank, which reset then has to
    // remove completely.
    for (int n = 0; n < 3000; ++n)
        tank.process (0.3f, -0.2f, 0.9f, 0.9f, l, r);
    tank.reset();
    std::vector<double> again;
    for (int n = 0; n < (int) first.size(); ++n)
    {
        const float x = n == 0 ? 1.0f : 0.0f;
        // Must feed the same input and controls as impulseEnergy did, because the results are
        // compared for exact equality.
        tank.process (x, x * 0.5f, 0.6f, 0.2f, l, r);
        again.push_back ((double) l * l + (double) r * r);
    }
    // Exact equality also requires that any modulation starts again from the same phase, not just
    // that the lines are silent.
    EXPECT_EQ (first, again);
}

TEST (PlateTank, LengthsScaleFromThePublishedRate)
{
    struct Case
    {
        double rate;
        int leftDelay1, leftDelay2, rightDelay1, rightDelay2, leftDecayDiffuser, firstDiffuser;
    };
    // Lengths are defined at 29761 Hz and scaled by the rate: 4453 * 44100 / 29761 = 6598.5 gives
    // 6598, and 142 becomes 210. The last row uses 16000, where 4453 becomes 2394.
    const Case cases[] = {
        {29761.0, 4453, 3720, 4217, 3163, 1800, 142},
        {44100.0, 6598, 5512, 6249, 4687, 2667, 210},
        {8000.0, 2394, 2000, 2267, 1700, 968, 76}, // below the range: prepared at 16 kHz
    };
    for (const auto& c : cases)
    {
        PlateTank plate;
        plate.prepare (c.rate);
        EXPECT_EQ (plate.delay1Lengths[0], c.leftDelay1) << c.rate;
        EXPECT_EQ (plate.delay2Lengths[0], c.leftDelay2) << c.rate;
        EXPECT_EQ (plate.delay1Lengths[1], c.rightDelay1) << c.rate;
        EXPECT_EQ (plate.delay2Lengths[1], c.rightDelay2) << c.rate;
        EXPECT_EQ (plate.decayDiffuserLengths[0], c.leftDecayDiffuser) << c.rate;
        EXPECT_EQ (plate.inputDiffuserDelays[0], c.firstDiffuser) << c.rate;
        // Every line holds at least its length plus 16 samples.
        EXPECT_GE (plate.halves[0].delay1.mask + 1, c.leftDelay1 + 16);
    }
    PlateTank plate;
    plate.prepare (29761.0);
    // At the reference rate the scale is 1, so the taps appear here unscaled.
    EXPECT_EQ (plate.leftTaps[1], 2974);
    EXPECT_EQ (plate.rightTaps[6], 121);
    EXPECT_FLOAT_EQ (plate.modulatedCentres[0], 672.0f);
    EXPECT_FLOAT_EQ (plate.modDepth, 11.5f);
}

TEST (ReverbTanks, ControlLawEndpoints)
{
    float l, r;
    PlateTank plate;
    plate.prepare (48000.0);
    plate.process (0, 0, 0.0f, 0.0f, l, r);
    EXPECT_FLOAT_EQ (plate.decay, 0.24f);
    EXPECT_FLOAT_EQ (plate.decayDiffusion, 0.36f);
    EXPECT_FLOAT_EQ (plate.preDelay, 0.0035f * 48000.0f);
    EXPECT_FLOAT_EQ (plate.dampK, 0.96f); // 16.5 kHz asks for more than the cap
    plate.process (0, 0, 1.0f, 1.0f, l, r);
    EXPECT_FLOAT_EQ (plate.decay, 0.935f);
    EXPECT_FLOAT_EQ (plate.decayDiffusion, 0.56f);
    EXPECT_NEAR (plate.preDelay, 0.0175f * 48000.0f, 1.0e-3f);
    // The damping coefficient is 2 * pi * cutoff / rate: 1500 Hz at 48 kHz gives 0.196, well below
    // the cap.
    EXPECT_NEAR (plate.dampK, 1500.0 * kTwoPi / 48000.0, 1.0e-4);

    FdnTank fdn;
    fdn.prepare (48000.0);
    fdn.process (0, 0, 0.0f, 1.0f, l, r);
    EXPECT_FLOAT_EQ (FdnTank::reverbTimeForSize (0.0f), 0.62f);
    EXPECT_FLOAT_EQ (FdnTank::reverbTimeForSize (1.0f), 7.02f);
    // The line is 31.7 ms long at 48 samples per millisecond, and the smallest size scales it by
    // 0.55, which gives about 837 samples.
    EXPECT_NEAR (fdn.lineDelay[0], 0.55f * 31.7f * 48.0f, 1.0e-2f);
    EXPECT_NEAR (fdn.dampK, 1200.0 * kTwoPi / 48000.0, 1.0e-4);
    fdn.process (0, 0, 1.0f, 1.0f, l, r);
    EXPECT_NEAR (fdn.lineDelay[7], 1.27f * 99.7f * 48.0f, 1.0e-2f);
    // At its largest the read point moves by modDepth and interpolation looks 2 samples further.
    // The sum has to stay below the mask, or the read would be clamped or wrap round.
    EXPECT_LT (fdn.lineDelay[7] + fdn.modDepth + 2.0f, (float) fdn.network[7].mask); // inside the allowance

    DriveTank drive;
    drive.prepare (48000.0);
    drive.process (0, 0, 0.0f, 0.0f, l, r);
    EXPECT_FLOAT_EQ (drive.feedback, 0.36f);
    EXPECT_FLOAT_EQ (drive.baseDelay, 0.072f * 48000.0f);
    EXPECT_FLOAT_EQ (drive.toneHz, 7600.0f);
    drive.process (0, 0, 1.0f, 1.0f, l, r);
    EXPECT_FLOAT_EQ (drive.feedback, 0.9f);
    EXPECT_NEAR (drive.baseDelay, 0.19f * 48000.0f, 1.0e-2f);
    EXPECT_NEAR (drive.toneHz, 2200.0f, 0.01f);

    PlateTank lowRate;
    lowRate.prepare (16000.0);
    // At 16 kHz the coefficient is still at the cap with damping at 0.3, because the same cutoff
    // is a larger share of a lower rate.
    lowRate.process (0, 0, 0.5f, 0.3f, l, r);
    EXPECT_FLOAT_EQ (lowRate.dampK, 0.96f);
}

// Reverberation time from a Schroeder backward integral of the energy: the time the
// decay curve takes from -5 dB to -35 dB, extrapolated to 60 dB.
double schroederT30 (const std::vector<double>& energy, double rate)
{
    std::vector<double> curve (energy.size());
    double sum = 0.0;
    // Counts down with an unsigned index: the test comes before the decrement, so the loop ends
    // after frame 0 without wrapping. The running sum turns curve[n] into the energy from frame n
    // to the end.
    for (size_t n = energy.size(); n-- > 0;)
    {
        sum += energy[n];
        curve[n] = sum;
    }
    const double total = curve[0];
    double t5 = -1.0, t35 = -1.0;
    for (size_t n = 0; n < curve.size(); ++n)
    {
        const double db = 10.0 * std::log10 (curve[n] / total);
        // The curve never rises, so the first frame at or below a level is the only crossing.
        if (t5 < 0.0 && db <= -5.0)
            t5 = (double) n / rate;
        if (t35 < 0.0 && db <= -35.0)
        {
            t35 = (double) n / rate;
            break;
        }
    }
    // -1 means the curve never fell by 35 dB, or that there was no energy at all: the ratio is
    // then NaN and both comparisons fail.
    if (t5 < 0.0 || t35 < 0.0)
        return -1.0;
    // The two points are 30 dB apart, so doubling the time gives the time for 60 dB.
    return 2.0 * (t35 - t5);
}

TEST (FdnTank, DecayTimesApproachTheTunedValues)
{
    // The network's gains are tuned for the reverberation time alone; the damping and
    // interpolation in the loop shorten the decay of the top octaves a little more, so the
    // time is measured below 4 kHz (fourth-order low-pass on the output).
    struct Case
    {
        float size;
        double expectedSeconds, seconds;
    };
    // The last column is the length of the recording. It is more than twice the expected time, so
    // the energy cut off at the end hardly bends the decay curve.
    const Case cases[] = {{0.0f, 0.62, 3.0}, {1.0f, 7.02, 16.0}};
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        FdnTank fdn;
        fdn.prepare (rate);
        // Two second-order stages in series per channel make the fourth order. Each has its own
        // state, so the channels do not mix.
        LowpassBiquad band[2][2];
        for (auto& channel : band)
            for (auto& stage : channel)
                stage.setCutoff (rate, 4000.0);
        std::vector<double> energy;
        for (int n = 0; n < (int) (c.seconds * rate); ++n)
        {
            const float x = n == 0 ? 1.0f : 0.0f;
            float l, r;
            fdn.process (x, 0.5f * x, c.size, 0.0f, l, r);
            l = band[0][1].process (band[0][0].process (l));
            r = band[1][1].process (band[1][0].process (r));
            energy.push_back ((double) l * l + (double) r * r);
        }
        const double t30 = schroederT30 (energy, rate);
        EXPECT_NEAR (t30, c.expectedSeconds, 0.12 * c.expectedSeconds) << "size " << c.size;
        // Together with the tolerance above this allows 0.546 to 0.62 s for the smallest size and
        // about 6.18 to 7.02 s for the largest.
        EXPECT_LT (t30, c.expectedSeconds) << "size " << c.size; // losses only ever shorten it
    }
}
} // namespace
} // namespace deze
