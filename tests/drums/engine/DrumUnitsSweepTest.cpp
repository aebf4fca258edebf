// Every drum unit swept over its parameter ranges (and past them) with silence, noise and
// full-scale input: no output or state may become NaN or infinite, and no process step may
// allocate.

#include "drums/engine/DrumBusUnits.h"
#include "tests/common/AllocationCounter.h"
#include "tests/drums/engine/DrumUnitTestUtil.h"

#include <gtest/gtest.h>

namespace deze::drums
{
namespace
{
enum class Input
{
    silence,
    noise,
    fullScale
};

/** Input sample `i`: silence, noise, or a full-scale square wave of period 64. */
float inputSample (Input kind, int i, test::TestNoise& noise)
{
    switch (kind)
    {
        case Input::silence:
            return 0.0f;
        case Input::noise:
            return noise.next();
        case Input::fullScale:
            // Integer division makes the sign flip every 32 samples: 0 to 31 give 1, 32 to 63 give
            // -1.
            return (i / 32) % 2 == 0 ? 1.0f : -1.0f;
    }
    return 0.0f;
}

/** Counts non-finite outputs while the units run; the allocation counter is live throughout. */
struct SweepRig
{
    int nonFinite = 0;
    // Runs on from one setting to the next, so settings get different stretches of noise, while
    // the fixed seed makes a test run repeatable.
    test::TestNoise noise;

    void check (float left, float right)
    {
        // Bad samples are counted, not asserted, so the sweep goes on through the remaining
        // settings and the test checks the total at the end.
        if (!std::isfinite (left) || !std::isfinite (right))
            ++nonFinite;
    }
};

constexpr int samplesPerSetting = 600;
// -0.5 and 1.5 lie outside the 0 to 1 range; 0.001, 0.002 and 0.999 lie just inside its ends.
const float unitSteps[] = {-0.5f, 0.0f, 0.001f, 0.002f, 0.25f, 0.5f, 0.999f, 1.0f, 1.5f};
const double rates[] = {0.0, 4000.0, 8000.0, 44100.0, 48000.0, 192000.0};
const Input inputs[] = {Input::silence, Input::noise, Input::fullScale};

TEST (DrumUnitsSweep, VoiceUnitsStayFiniteAndNeverAllocate)
{
    SweepRig rig;
    // Starts before the units are built, so their constructors and resets are held to no
    // allocation as well.
    const deze::test::AllocationCounter counter;
    for (const double rate : rates)
        for (const Input input : inputs)
        {
            StereoSvf svf;
            VoiceDrive drive;
            ModLfo lfo;
            AhdEnvelope env;
            for (const int mode : {-1, 0, 1, 2, 3, 4, 5})
                for (const float amount : unitSteps)
                {
                    svf.reset();
                    drive.reset();
                    lfo.resetForTrigger();
                    // The steps give attacks from -10 to 30 ms, holds from -2.5 to 7.5 ms and
                    // decays from -200 to 600 ms.
                    env.trigger (rate, amount * 20.0f, amount * 5.0f, amount * 400.0f);
                    for (int i = 0; i < samplesPerSetting; ++i)
                    {
                        float left = inputSample (input, i, rig.noise);
                        // Reads seven samples ahead, so the square wave flips sign on the right
                        // first and the channels differ for part of each half period.
                        float right = inputSample (input, i + 7, rig.noise);
                        const float mod =
                            lfo.next (rate, mode, amount * 60.0f, 0.5f * (std::abs (left) + std::abs (right)));
                        rig.check (mod, (float) lfo.phase);
                        // The requested cutoff goes far out of range: amount 1.5 with mod 1 asks
                        // for 67500 Hz, and amount -0.5 with mod 0 for -15000 Hz.
                        svf.process (left, right, rate, mode, 30000.0f * amount * (1.0f + 0.5f * mod), amount);
                        rig.check (left, right);
                        drive.process (left, right, mode, amount, 1.0f - amount * 0.5f);
                        rig.check (left, right);
                        const float level = env.next();
                        if (i == samplesPerSetting / 2)
                            env.release (rate);
                        rig.check (left * level, right * level);
                        // A NaN level fails these comparisons too, and a failure ends the whole
                        // test.
                        ASSERT_GE (level, 0.0f);
                        ASSERT_LE (level, 1.0f);
                    }
                }
        }
    EXPECT_EQ (rig.nonFinite, 0);
    EXPECT_EQ (counter.allocations(), 0);
}

TEST (DrumUnitsSweep, BusUnitsStayFiniteAndNeverAllocate)
{
    SweepRig rig;
    for (const double rate : rates)
    {
        // Preparing allocates (the delay's buffers); it happens before counting, as the
        // processor prepares outside the audio thread.
        TempoDelay delay;
        PunchShaper punch;
        BusEq eq;
        LofiCrusher lofi;
        GlueCompressor glue;
        delay.prepare (rate);
        punch.prepare (rate);
        eq.prepare (rate);
        lofi.prepare (rate);
        glue.prepare (rate);

        const deze::test::AllocationCounter counter;
        // The units are not reset between settings, so each setting inherits the state left by the
        // one before, such as noise running into a new mode.
        for (const Input input : inputs)
            for (const int mode : {-1, 0, 1, 2, 3, 4})
                for (const float amount : unitSteps)
                {
                    // Maps the steps to -2 to 2, which makes db run from -30 to 30.
                    const float bipolar = amount * 2.0f - 1.0f;
                    const float db = bipolar * 15.0f;
                    for (int i = 0; i < samplesPerSetting; ++i)
                    {
                        float left = inputSample (input, i, rig.noise);
                        float right = inputSample (input, i + 11, rig.noise);
                        // The tempo argument runs from -140 to 460. The wet pair is checked but
                        // not mixed into left and right.
                        const auto wet = delay.process (left, right, mode, amount, amount, 10.0 + 300.0 * amount);
                        rig.check (wet.left, wet.right);
                        punch.process (left, right, bipolar, -bipolar, amount);
                        rig.check (left, right);
                        // In C++ -1 % 2 is -1, so the last flag is on for modes 0, 2 and 4 only.
                        eq.process (left, right, db, -db, db * 0.5f, mode % 2 == 0);
                        rig.check (left, right);
                        lofi.process (left, right, mode != 0, 2.0f + 16.0f * amount, amount, amount, amount);
                        rig.check (left, right);
                        saturateStereo (left, right, mode, amount, amount);
                        rig.check (left, right);
                        glue.process (left, right, amount, amount);
                        rig.check (left, right);
                    }
                }
        // The resets come before the count is read, so they may not allocate either.
        delay.reset();
        punch.reset();
        eq.reset();
        lofi.reset();
        glue.reset();
        EXPECT_EQ (counter.allocations(), 0) << rate;
    }
    EXPECT_EQ (rig.nonFinite, 0);
}
} // namespace
} // namespace deze::drums
