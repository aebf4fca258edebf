/*
 * Checks the building blocks of the reverbs one by one: sample clean-up, delay line, allpass,
 * one-pole filters and low-pass biquad. The delay line tests share a known ramp, so the value read
 * tells directly which delay was used. The filters are judged by what they do to a signal: impulse
 * response and energy for the allpass, measured sine gain for the biquad. Several tests feed
 * out-of-range or NaN values, because the blocks have to clamp or drop them without help from the
 * caller.
 */
#include "suite/dsp/ReverbBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace deze
{
namespace
{
TEST (SanitizeSample, FlushesNonFiniteAndTinyValuesOnly)
{
    struct Case
    {
        float in, out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Values with a magnitude below 1e-18 become zero; exactly 1e-18 is kept, with its sign.
    const Case cases[] = {{inf, 0.0f},       {-inf, 0.0f},           {1.0e-19f, 0.0f},
                          {-9.9e-19f, 0.0f}, {-1.0e-18f, -1.0e-18f}, {1.0e-18f, 1.0e-18f},
                          {0.25f, 0.25f},    {-3.0f, -3.0f}};
    for (const auto& c : cases)
        EXPECT_EQ (sanitizeSample (c.in), c.out) << c.in;
    EXPECT_EQ (sanitizeSample (std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

// A line holding the ramp 1, 2, ..., 40 (newest = 40) in a 32-sample buffer after wrap.
DelayLine makeRampLine()
{
    DelayLine line;
    line.setMinimumLength (32);
    // 40 writes into 32 slots overwrite the values 1 to 8 and leave 9 to 40, so a delay of d reads
    // 40 - d.
    for (int i = 1; i <= 40; ++i)
        line.write ((float) i);
    return line;
}

TEST (DelayLine, IntegerReadsClampTheirDelay)
{
    const DelayLine line = makeRampLine();
    ASSERT_EQ (line.mask, 31);
    EXPECT_EQ (line.readInteger (0), 40.0f);
    EXPECT_EQ (line.readInteger (5), 35.0f);
    EXPECT_EQ (line.readInteger (-7), 40.0f);  // negative: the newest sample
    EXPECT_EQ (line.readInteger (31), 9.0f);   // the oldest sample still held
    EXPECT_EQ (line.readInteger (1000), 9.0f); // beyond the mask: read at the mask
}

TEST (DelayLine, CubicReadsInterpolateAndClamp)
{
    const DelayLine line = makeRampLine();
    // Catmull-Rom reproduces a ramp exactly, so fractional delays land on the line.
    EXPECT_FLOAT_EQ (line.readCubic (4.0f), 36.0f);
    EXPECT_FLOAT_EQ (line.readCubic (4.25f), 35.75f);
    EXPECT_FLOAT_EQ (line.readCubic (12.5f), 27.5f);
    // Below 1 reads at 1; beyond the buffer reads at mask - 2.
    EXPECT_EQ (line.readCubic (0.3f), line.readCubic (1.0f));
    EXPECT_EQ (line.readCubic (-4.0f), line.readCubic (1.0f));
    // A NaN fails ordinary comparisons, so the clamp must be written so that it still ends at the
    // lower limit and not at a wild index.
    EXPECT_EQ (line.readCubic (std::numeric_limits<float>::quiet_NaN()), line.readCubic (1.0f));
    // Interpolation also needs the sample before and the two after the read point. At mask - 2 =
    // 29 the furthest one is at delay 31, the oldest held, and the result is 40 - 29 = 11.
    EXPECT_EQ (line.readCubic (500.0f), line.readCubic ((float) (line.mask - 2)));
    EXPECT_FLOAT_EQ (line.readCubic (500.0f), 11.0f);
}

TEST (DelayLine, ClearZeroesAndRewinds)
{
    DelayLine line = makeRampLine();
    line.clear();
    EXPECT_EQ (line.writeIndex, 0);
    for (float v : line.buffer)
        EXPECT_EQ (v, 0.0f);
}

TEST (AllpassLine, IsLosslessAndHasTheSchroederImpulseResponse)
{
    for (const float gain : {0.5f, -0.7f, 0.75f})
    {
        AllpassLine line;
        line.setMinimumLength (64);
        const int delay = 9; // read before write: the loop delay is delay + 1 samples
        double energy = 0.0;
        std::vector<float> out;
        for (int n = 0; n < 4000; ++n)
        {
            const float y = line.processAllpass (n == 0 ? 1.0f : 0.0f, delay, gain);
            out.push_back (y);
            energy += (double) y * y;
        }
        // With a gain of 0.5 the impulse comes out as 0.5 at once, 0.75 after 10 samples and
        // -0.375 after 20.
        EXPECT_FLOAT_EQ (out[0], gain);
        EXPECT_FLOAT_EQ (out[(size_t) delay + 1], 1.0f - gain * gain);
        EXPECT_FLOAT_EQ (out[2 * ((size_t) delay + 1)], -gain * (1.0f - gain * gain));
        // 4000 samples are 400 trips round the loop, so the energy still inside is negligible and
        // the output must hold all of the impulse's energy.
        EXPECT_NEAR (energy, 1.0, 1.0e-5) << "gain " << gain;
    }
}

TEST (AllpassLine, ModulatedFormAtIntegerDelayMatchesFixedForm)
{
    AllpassLine a, b;
    a.setMinimumLength (64);
    b.setMinimumLength (64);
    for (int n = 0; n < 300; ++n)
    {
        const float x = std::sin (0.1f * (float) n) + (n == 3 ? 1.0f : 0.0f);
        // At a whole-number delay the interpolation returns the stored sample itself, so both
        // forms must agree throughout.
        ASSERT_FLOAT_EQ (a.processAllpass (x, 17, -0.7f), b.processModulatedAllpass (x, 17.0f, -0.7f));
    }
}

TEST (OnePole, LowpassSettlesAndHighpassIsTheRemainder)
{
    float lp = 0.0f, hp = 0.0f;
    float lastLow = 0.0f, lastHigh = 0.0f;
    for (int n = 0; n < 2000; ++n)
    {
        lastLow = onePoleLowpass (lp, 1.0f, 0.05f);
        lastHigh = onePoleHighpass (hp, 1.0f, 0.05f);
    }
    // What is left of the step after 2000 samples is 0.95^2000, practically zero.
    EXPECT_NEAR (lastLow, 1.0f, 1.0e-6f);
    EXPECT_NEAR (lastHigh, 0.0f, 1.0e-6f);

    float state = 0.0f;
    // The state moves a quarter of the way from 0 to 1, and the output is what remains: 1 - 0.25 =
    // 0.75.
    EXPECT_FLOAT_EQ (onePoleHighpass (state, 1.0f, 0.25f), 0.75f);
    EXPECT_FLOAT_EQ (state, 0.25f);
    // A NaN input never sticks in the state.
    onePoleLowpass (state, std::numeric_limits<float>::quiet_NaN(), 0.25f);
    EXPECT_EQ (state, 0.0f);
}

// Steady-state gain of a sine at frequencyHz through the filter, in dB.
double measuredGainDb (LowpassBiquad filter, double sampleRate, double frequencyHz)
{
    filter.reset();
    // The first 20000 samples are left out so that the filter's transient has died away. At 44.1
    // kHz they cover 36 cycles of 80 Hz, the lowest cutoff tested.
    const int settle = 20000, measure = 200000;
    double inEnergy = 0.0, outEnergy = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const float x = (float) std::sin (kTwoPi * frequencyHz * n / sampleRate);
        const float y = filter.process (x);
        if (n >= settle)
        {
            inEnergy += (double) x * x;
            outEnergy += (double) y * y;
        }
    }
    // These are energies, not amplitudes, hence the factor of 10.
    return 10.0 * std::log10 (outEnergy / inEnergy);
}

TEST (LowpassBiquad, FreshFilterPassesSignalUnchanged)
{
    LowpassBiquad filter;
    for (float x : {0.5f, -0.25f, 1.0f, 0.0f})
        EXPECT_EQ (filter.process (x), x);
}

TEST (LowpassBiquad, MinusThreeDbAtTheClampedCutoff)
{
    struct Case
    {
        double rate, requestedHz, effectiveRate, effectiveHz;
    };
    const Case cases[] = {
        {44100.0, 1000.0, 44100.0, 1000.0},   {48000.0, 4600.0, 48000.0, 4600.0},
        {44100.0, 30.0, 44100.0, 80.0},       // raised to 80 Hz
        {44100.0, 30000.0, 44100.0, 19845.0}, // lowered to 0.45 of the rate
        {4000.0, 1000.0, 8000.0, 1000.0},     // rates below 8000 count as 8000
    };
    for (const auto& c : cases)
    {
        LowpassBiquad filter;
        filter.setCutoff (c.rate, c.requestedHz);
        // The sine runs at the clamped rate and frequency, so the half-power point, 10 *
        // log10(0.5) = -3.0103 dB, appears there only if setCutoff clamped its arguments the same
        // way.
        EXPECT_NEAR (measuredGainDb (filter, c.effectiveRate, c.effectiveHz), -3.0103, 0.02)
            << c.rate << " Hz, " << c.requestedHz << " Hz";
        // An octave above the cutoff a second-order Butterworth is about 12 dB down or more.
        if (c.effectiveHz * 2.0 < 0.45 * c.effectiveRate)
        {
            // The analogue filter is 10 * log10(1 + 2^4) = 12.3 dB down here, so -11 leaves some
            // margin. The condition above skips the 19845 Hz case, whose octave lies beyond half
            // the rate.
            EXPECT_LT (measuredGainDb (filter, c.effectiveRate, c.effectiveHz * 2.0), -11.0);
        }
    }
}

TEST (LowpassBiquad, SetCutoffKeepsTheState)
{
    LowpassBiquad filter;
    filter.setCutoff (48000.0, 2000.0);
    for (int n = 0; n < 10; ++n)
        filter.process (1.0f);
    const float z1 = filter.z1, z2 = filter.z2;
    filter.setCutoff (48000.0, 500.0);
    // Only the coefficients may change, so moving the cutoff while sound runs does not restart the
    // filter.
    EXPECT_EQ (filter.z1, z1);
    EXPECT_EQ (filter.z2, z2);
}
} // namespace
} // namespace deze
