/*
 * Feeds six audio effects seeded noise, sines and constant levels one stereo sample at a time, and
 * checks what comes out. The first half hides the effects behind one small interface, so that a
 * table of factories lets the same test loop over each of them. The second half drives single
 * effects directly with their own parameter structs, mostly comparing whole renders for exact
 * equality. Effects keep their state from one process call to the next, so the order of calls
 * within a test matters, and each comparison starts from newly built units.
 */
#include "ambience/engine/CorrodeFx.h"
#include "ambience/engine/FractureFx.h"
#include "ambience/engine/GravityFx.h"
#include "ambience/engine/ResonatorFx.h"
#include "ambience/engine/VoidFx.h"
#include "ambience/engine/VortexFx.h"
#include "tests/ambience/engine/FxTestSignals.h"
#include "tests/common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace deze::ambience
{
namespace
{
// At 120 bpm a beat lasts half a second, which is 24000 samples at this rate. The expected gate
// lengths in the fracture tests rest on both numbers, so changing either one means working those
// out again.
constexpr double rate = 48000.0;
constexpr double bpm = 120.0;

// The generator is seeded, so the same arguments give the same samples on each call and two
// renders can be compared bit for bit. nextFloat returns 0 up to but not including 1, which maps
// to -amplitude up to just under +amplitude.
std::vector<float> noise (int samples, float amplitude, int seed)
{
    juce::Random random (seed);
    std::vector<float> out ((size_t) samples);
    for (auto& v : out)
        v = amplitude * (random.nextFloat() * 2.0f - 1.0f);
    return out;
}

/** One unit behind a common face: enable or disable it, change its "tone" control, process. */
struct UnitUnderTest
{
    // Tests own units through unique_ptr to this base, so the destructor must be virtual for the
    // derived unit and its effect to be destroyed.
    virtual ~UnitUnderTest() = default;
    virtual void setEnabled (bool on) = 0;
    /** Moves the control whose filter is refreshed on the unit's coefficient schedule. */
    virtual void moveFilterControl() = 0;
    virtual void process (float& left, float& right) = 0;
    virtual void reset() = 0;
    // Samples between two coefficient refreshes. The schedule test expects a moved control to stay
    // unheard before exactly this sample and to be heard on it, so the number must match the
    // effect. That test also reads twice this many samples from a 64-sample signal, which limits
    // it to 32.
    virtual int refreshInterval() const { return 16; }
};

// Covers effects whose settings live in a params struct with an enabled flag. The remaining pure
// virtuals stay open because the effects differ in what prepare, process and reset take.
template <typename Fx, typename Params> struct UnitWith : UnitUnderTest
{
    Fx fx;
    Params params;
    // Only the struct changes here. The effect learns of it on the next process call, which
    // receives the params again, and its internal state is left alone.
    void setEnabled (bool on) override { params.enabled = on; }
};

struct Fracture : UnitWith<FractureFx, FractureParams>
{
    Fracture() { fx.prepare (rate, 1); }
    void moveFilterControl() override { params.tone = 0.1f; }
    void process (float& l, float& r) override { fx.process (l, r, params, bpm); }
    // Passes the same second value as prepare did in the constructor, so a reset unit starts again
    // from the same setting.
    void reset() override { fx.reset (1); }
};

struct Corrode : UnitWith<CorrodeFx, CorrodeParams>
{
    Corrode() { fx.prepare (rate, 1); }
    void moveFilterControl() override { params.tone = 0.1f; }
    void process (float& l, float& r) override { fx.process (l, r, params); }
    void reset() override { fx.reset (1); }
};

struct Vortex : UnitWith<VortexFx, VortexParams>
{
    Vortex()
    {
        fx.prepare (rate);
        params.flutter = 0.0f; // at full flutter the heard signal is the 8 ms delayed copy
    }
    void moveFilterControl() override { params.center = 0.9f; }
    void process (float& l, float& r) override { fx.process (l, r, params, bpm); }
    void reset() override { fx.reset(); }
    // Half the default interval: a control moved at sample 3 must show at sample 8 instead of 16.
    int refreshInterval() const override { return 8; }
};

struct Gravity : UnitWith<GravityFx, GravityParams>
{
    Gravity() { fx.prepare (rate); }
    void moveFilterControl() override { params.tone = 0.1f; }
    void process (float& l, float& r) override { fx.process (l, r, params); }
    void reset() override { fx.reset(); }
};

struct Void : UnitWith<VoidFx, VoidParams>
{
    Void()
    {
        fx.prepare (rate);
        // The disabled test needs the tail gone within its 20 seconds of silence. A higher
        // feedback makes the tail last longer and can break the bit-exact comparison there.
        params.feedback = 0.3f;
    }
    void moveFilterControl() override { params.darkness = 1.0f; }
    void process (float& l, float& r) override { fx.process (l, r, params, bpm); }
    void reset() override { fx.reset(); }
};

// Stands outside UnitWith because this effect takes its settings as plain arguments and gets the
// sample rate with each call, so the constructor has nothing to prepare.
struct Resonator : UnitUnderTest
{
    ResonatorFx fx;
    bool enabled = true;
    float cutoff = 1.0f;
    std::array<float, kResonatorCount> levels{};
    Resonator() { levels.fill (0.75f); }
    void setEnabled (bool on) override { enabled = on; }
    void moveFilterControl() override { cutoff = 0.3f; }
    void process (float& l, float& r) override
    {
        // Apart from the samples and the rate, only enabled, levels and cutoff come from members.
        // The rest is fixed, so two units running in step can differ only through what a test
        // changes.
        fx.process (l, r, rate, enabled, levels.data(), 2.6f, 1.0f, 3, 2, 0.5f, 0.32f, true, true, 0.5f, 30.0f,
                    18500.0f, cutoff, 0.0f, 0.0f);
    }
    void reset() override { fx.reset(); }
};

// Holds a factory instead of a finished unit, so no state leaks from one test into another. The
// name goes into failure messages and lets a test skip a unit.
struct Maker
{
    const char* name;
    std::function<std::unique_ptr<UnitUnderTest>()> make;
};

const std::vector<Maker>& allUnits()
{
    static const std::vector<Maker> makers{
        {"resonator", [] { return std::make_unique<Resonator>(); }},
        {"fracture", [] { return std::make_unique<Fracture>(); }},
        {"corrode", [] { return std::make_unique<Corrode>(); }},
        {"vortex", [] { return std::make_unique<Vortex>(); }},
        {"gravity", [] { return std::make_unique<Gravity>(); }},
        {"void", [] { return std::make_unique<Void>(); }},
    };
    return makers;
}

// Does not reset the unit, so consecutive calls continue one stream; the disabled test depends on
// that. The length comes from left, and right must be at least as long. The inputs stay untouched,
// as the units work in place on the copies l and r.
void runStereo (UnitUnderTest& unit, const std::vector<float>& left, const std::vector<float>& right,
                std::vector<float>& outLeft, std::vector<float>& outRight)
{
    outLeft.resize (left.size());
    outRight.resize (left.size());
    for (size_t n = 0; n < left.size(); ++n)
    {
        float l = left[n], r = right[n];
        unit.process (l, r);
        outLeft[n] = l;
        outRight[n] = r;
    }
}

TEST (EffectUnits, DisabledWithDecayedEnvelopeLeavesTheSignalBitIdentical)
{
    const auto left = noise (48000, 0.7f, 1), right = noise (48000, 0.7f, 2);
    for (const auto& maker : allUnits())
    {
        auto unit = maker.make();
        std::vector<float> outLeft, outRight;
        unit->setEnabled (true);
        runStereo (*unit, left, right, outLeft, outRight);
        // One differing sample is enough to pass. Without this check, a unit that did nothing even
        // when enabled would satisfy the equality checks below.
        EXPECT_NE (outLeft, left) << maker.name << " enabled should change the signal";

        // Disabled: the envelope (and the void's tail) dies away, then the signal passes untouched.
        unit->setEnabled (false);
        if (auto* resonator = dynamic_cast<Resonator*> (unit.get()))
            resonator->cutoff = 1.0f;
        // 20 seconds, or 960000 samples. There is no reset in between, because the unit has to
        // reach its untouched state by its own decay.
        const std::vector<float> silence (20 * 48000, 0.0f);
        runStereo (*unit, silence, silence, outLeft, outRight);
        runStereo (*unit, left, right, outLeft, outRight);
        EXPECT_EQ (outLeft, left) << maker.name;
        EXPECT_EQ (outRight, right) << maker.name;
    }
}

// A sample that is not a number or infinite (a fault upstream) may pass through the unit's
// dry part in its own sample, but leaves nothing behind in the unit's state: every later
// sample is finite and the unit sounds as before it, against a twin that never saw it.
TEST (EffectUnits, ANonFiniteInputSampleLeavesNoTrace)
{
    // Different seeds keep the channels unrelated, so a fault that swaps or mixes them is not
    // hidden by equal input.
    const auto left = noise (24000, 0.5f, 3), right = noise (24000, 0.5f, 4);
    const size_t bad = 4000;
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        for (const auto& maker : allUnits())
        {
            auto hit = maker.make(), twin = maker.make();
            hit->setEnabled (true);
            twin->setEnabled (true);
            auto hitLeft = left, hitRight = right;
            // The faults fall on neighbouring samples, 4000 on the left and 4001 on the right, so
            // each channel meets one while the other channel's input is finite. The right one is
            // negated to cover minus infinity as well.
            hitLeft[bad] = value;
            hitRight[bad + 1] = -value;
            std::vector<float> outLeft, outRight, twinLeft, twinRight;
            runStereo (*hit, hitLeft, hitRight, outLeft, outRight);
            runStereo (*twin, left, right, twinLeft, twinRight);
            double energy = 0.0, twinEnergy = 0.0;
            // Sample 4002 is the first one after both faults. From here on nothing but finite
            // output is accepted.
            for (size_t n = bad + 2; n < left.size(); ++n)
            {
                ASSERT_TRUE (std::isfinite (outLeft[n]) && std::isfinite (outRight[n]))
                    << maker.name << " after " << value << ", sample " << n;
                // Only the last 4800 samples, a tenth of a second, count towards the energy. That
                // gives the unit about 0.3 seconds to settle after the fault.
                if (n >= left.size() - 4800)
                {
                    energy += (double) outLeft[n] * outLeft[n] + (double) outRight[n] * outRight[n];
                    twinEnergy += (double) twinLeft[n] * twinLeft[n] + (double) twinRight[n] * twinRight[n];
                }
            }
            // The energies may differ by up to half, since the faulty sample itself need not act
            // like the twin's ordinary one. A unit that has fallen silent gives a ratio near 0 and
            // fails.
            EXPECT_NEAR (energy / twinEnergy, 1.0, 0.5) << maker.name << " after " << value;
        }
}

TEST (EffectUnits, ProcessAndResetNeverAllocate)
{
    const auto signal = noise (4096, 0.8f, 3);
    for (const auto& maker : allUnits())
    {
        auto unit = maker.make();
        unit->setEnabled (true);
        // Created after the unit is built and enabled, because construction and prepare may
        // allocate; only process, reset and the control change are under test.
        deze::test::AllocationCounter counter;
        // The first pass runs with the starting settings. The second runs after a reset with the
        // filter control moved, so recomputing coefficients is covered too.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (float v : signal)
            {
                float l = v, r = -v;
                unit->process (l, r);
            }
            unit->reset();
            unit->moveFilterControl();
        }
        EXPECT_EQ (counter.allocations(), 0) << maker.name;
    }
}

TEST (EffectUnits, FilterCoefficientsRefreshOnTheirSchedule)
{
    // Two copies run in step; one has a filter control moved three samples after the first
    // refresh. Their outputs may part only at the next refresh.
    const auto signal = noise (64, 0.5f, 4);
    for (const auto& maker : allUnits())
    {
        if (std::string (maker.name) == "void")
            continue; // its filters sit in the feedback path and are heard only after the delay
        auto a = maker.make(), b = maker.make();
        a->setEnabled (true);
        b->setEnabled (true);
        const int interval = b->refreshInterval();
        for (int n = 0; n < 2 * interval; ++n)
        {
            // Samples 0 to 2 have been processed by now. With an interval of 16, samples 3 to 15
            // must still match exactly and sample 16 must differ; later samples are not compared.
            if (n == 3)
                b->moveFilterControl();
            // All four values start from the same sample, so any difference between a and b comes
            // from the moved control.
            float la = signal[(size_t) n], ra = la, lb = la, rb = la;
            a->process (la, ra);
            b->process (lb, rb);
            if (n < interval)
            {
                ASSERT_EQ (la, lb) << maker.name << " sample " << n;
            }
            else if (n == interval)
            {
                EXPECT_NE (la, lb) << maker.name << " sample " << n;
            }
        }
    }
}

// Fracture ---------------------------------------------------------------------------------

/** Runs a DC input of 0.5 through a fracture unit; returns both output channels. */
std::pair<std::vector<float>, std::vector<float>> gateDc (FractureParams& params, int samples)
{
    // A constant input turns the output into a picture of the gate: fully open at full mix it sits
    // near 0.5, closed near 0. The caller must have set enabled, as the params are used as given.
    FractureFx fx;
    fx.prepare (rate, 0);
    std::vector<float> left ((size_t) samples), right ((size_t) samples);
    for (int n = 0; n < samples; ++n)
    {
        float l = 0.5f, r = 0.5f;
        fx.process (l, r, params, bpm);
        left[(size_t) n] = l;
        right[(size_t) n] = r;
    }
    return {left, right};
}

TEST (EffectUnits, OnePoleSetsFollowTheRate)
{
    // Coefficients kept between samples must be the ones of the current rate, also after a
    // unit moves to another rate.
    fxunit::OnePoleSet<2> set;
    // The repeated 48000 asks for values already kept, and the two rates after it force new ones,
    // once upwards and once downwards.
    for (double sampleRate : {48000.0, 48000.0, 96000.0, 22050.0})
    {
        const auto& values = set.at (sampleRate, {0.004, 0.18});
        EXPECT_EQ (values[0], fxunit::onePole (0.004, sampleRate)) << sampleRate;
        EXPECT_EQ (values[1], fxunit::onePole (0.18, sampleRate)) << sampleRate;
    }
}

TEST (FractureFx, SquareGateAtFullDepthSilencesHalfOfEveryCycle)
{
    FractureParams params;
    params.enabled = true;
    params.mode = 0;
    params.depth = 1.0f;
    params.mix = 1.0f;
    params.shatter = 0.0f;
    params.tone = 1.0f;
    params.sync = true;
    params.rate = 0.4f; // one beat: 2 Hz at 120 bpm

    for (float spread : {0.0f, 1.0f})
    {
        params.spread = spread;
        const auto [left, right] = gateDc (params, 4 * 24000);
        int silentLeft = 0, silentRight = 0, silentBoth = 0;
        // Skips the first of four 24000-sample cycles, so the start of the gate does not count.
        // Three full cycles remain.
        for (size_t n = 24000; n < left.size(); ++n)
        {
            // 0.005 is 1 % of the 0.5 input, the level that the expected silent length below is
            // worked out for.
            const bool l = std::abs (left[n]) < 0.005f, r = std::abs (right[n]) < 0.005f;
            silentLeft += l;
            silentRight += r;
            silentBoth += l && r;
        }
        // The expected silent stretch per cycle is 12000 - 440 = 11560 samples, give or take 60.
        const double cycles = 3.0, half = 12000.0;
        // Half a cycle minus the 1.8 ms gate smoothing (about 10 ms to fall below 1 %).
        EXPECT_NEAR (silentLeft / cycles, half - 440, 60) << spread;
        EXPECT_NEAR (silentRight / cycles, half - 440, 60) << spread;
        if (spread == 1.0f)
        {
            EXPECT_EQ (silentBoth, 0) << "with full spread the channels alternate";
        }
        else
        {
            EXPECT_EQ (silentBoth, silentLeft);
        }
    }
}

TEST (FractureFx, SyncedGateFollowsTheTempo)
{
    FractureParams params;
    params.enabled = true;
    params.depth = 1.0f;
    params.mix = 1.0f;
    params.shatter = 0.0f;
    params.spread = 0.0f;
    params.sync = true;
    params.rate = 0.4f;
    const auto [left, right] = gateDc (params, 5 * 24000);
    std::vector<size_t> closes;
    // Records each fall through 0.25, half the input level. Measuring from fall to fall cancels
    // the smoothing delay, which is the same each time.
    for (size_t n = 1; n < left.size(); ++n)
        if (left[n - 1] >= 0.25f && left[n] < 0.25f)
            closes.push_back (n);
    ASSERT_GE (closes.size(), 4u);
    for (size_t i = 1; i < closes.size(); ++i)
        EXPECT_NEAR ((double) (closes[i] - closes[i - 1]), rate / 2.0, 2.0) << "gate at 2 Hz";
}

// Corrode ----------------------------------------------------------------------------------

TEST (CorrodeFx, NoiseAddsNothingToASilentInput)
{
    for (int noiseMode = 0; noiseMode <= 2; ++noiseMode)
        for (int driveMode = 0; driveMode <= 3; ++driveMode)
        {
            // Builds a new effect for each render with the same second prepare argument, so two
            // renders differ only through the three values passed in.
            const auto render = [&] (float noiseAmount, float chaos, float inputLevel)
            {
                CorrodeFx fx;
                fx.prepare (rate, 2);
                CorrodeParams p;
                p.enabled = true;
                p.noiseMode = noiseMode;
                p.driveMode = driveMode;
                p.noise = noiseAmount;
                p.chaos = chaos;
                p.mix = 1.0f;
                const auto input = test::sineWave (220.0, rate, 9600, inputLevel);
                std::vector<float> out;
                for (float v : input)
                {
                    float l = v, r = v;
                    fx.process (l, r, p);
                    out.push_back (l);
                }
                return out;
            };
            const std::vector<float> silence (9600, 0.0f);
            // The silent sine holds negative zeros as well as zeros. Vector equality treats them
            // as equal, so this comparison is by value, not by bits.
            EXPECT_EQ (render (1.0f, 0.0f, 0.0f), silence) << noiseMode << "/" << driveMode;
            // With chaos up, the output need not be silent, so the reference is the same render
            // without noise.
            EXPECT_EQ (render (1.0f, 0.6f, 0.0f), render (0.0f, 0.6f, 0.0f)) << noiseMode << "/" << driveMode;
            EXPECT_NE (render (1.0f, 0.6f, 0.1f), render (0.0f, 0.6f, 0.1f)) << "noise follows a sounding input";
        }
}

TEST (CorrodeFx, OutputGainAboveOnePointFiveActsAsOnePointFive)
{
    const auto render = [] (float outGain)
    {
        CorrodeFx fx;
        fx.prepare (rate, 0);
        CorrodeParams p;
        p.enabled = true;
        p.outGain = outGain;
        p.mix = 1.0f;
        std::vector<float> out;
        for (float v : test::sineWave (220.0, rate, 4800, 0.1f))
        {
            float l = v, r = v;
            fx.process (l, r, p);
            out.push_back (r);
        }
        return out;
    };
    // Exact equality shows the limit; the next line shows that gain still acts below it. Going
    // from 1.0 to 1.5 would ideally raise the level 1.5 times, and 1.3 leaves some margin. The
    // 2400 samples measured hold 11 whole cycles of 220 Hz.
    EXPECT_EQ (render (2.0f), render (1.5f));
    EXPECT_GT (test::rms (render (1.5f), 2400, 2400), 1.3 * test::rms (render (1.0f), 2400, 2400));
}

// Vortex -----------------------------------------------------------------------------------

std::vector<float> renderVortex (const std::function<void (VortexParams&)>& configure)
{
    VortexFx fx;
    fx.prepare (rate);
    VortexParams p;
    p.enabled = true;
    p.mix = 1.0f;
    // Runs last, so a test can override enabled and mix as well as set its own control.
    configure (p);
    std::vector<float> out;
    for (float v : noise (9600, 0.4f, 5))
    {
        float l = v, r = v;
        fx.process (l, r, p, bpm);
        out.push_back (l);
    }
    return out;
}

TEST (VortexFx, FeedbackAndStageCountAreLimited)
{
    const auto withFeedback = [] (float f) { return renderVortex ([f] (VortexParams& p) { p.feedback = f; }); };
    // 0.95 matching 0.88 puts the limit at 0.88 or lower, and differing from 0.8 puts it above
    // 0.8. The second line checks the same for negative feedback.
    EXPECT_EQ (withFeedback (0.95f), withFeedback (0.88f));
    EXPECT_EQ (withFeedback (-0.95f), withFeedback (-0.88f));
    EXPECT_NE (withFeedback (0.95f), withFeedback (0.8f));

    const auto withStages = [] (int s) { return renderVortex ([s] (VortexParams& p) { p.stages = s; }); };
    // Values outside 0 to 2 land on the nearer end. The last two checks make sure that the three
    // settings really sound different, or the equalities would prove nothing.
    EXPECT_EQ (withStages (5), withStages (2));
    EXPECT_EQ (withStages (-1), withStages (0));
    EXPECT_NE (withStages (2), withStages (1));
    EXPECT_NE (withStages (1), withStages (0));
}

TEST (EffectUnits, UnpreparedDelayUnitsPassTheirLinesBy)
{
    // Units that hold delay lines are sized by prepare; before it they must still run safely.
    VortexFx vortex;
    GravityFx gravity;
    VoidFx voidFx;
    VortexParams vp;
    GravityParams gp;
    VoidParams dp;
    vp.enabled = gp.enabled = dp.enabled = true;
    gp.feedback = 0.5f;
    for (int n = 0; n < 256; ++n)
    {
        float l = 0.3f, r = -0.3f;
        // The units run in series on the same two variables, so a non-finite value from an earlier
        // one travels on to the check at the end.
        vortex.process (l, r, vp, bpm);
        gravity.process (l, r, gp);
        voidFx.process (l, r, dp, bpm);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
    }
}

TEST (EffectUnits, SyncedUnitsTakeANotANumberKnobAsTheFirstDivision)
{
    // A rate or time knob that is not a number (from automation or a damaged scene) picks the
    // first synced division instead of indexing outside the division table.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    FractureParams fracture;
    fracture.enabled = true;
    fracture.sync = true;
    fracture.rate = nan;
    VortexParams vortex;
    vortex.enabled = true;
    vortex.sync = true;
    vortex.rate = nan;
    VoidParams echo;
    echo.enabled = true;
    echo.sync = true;
    echo.time = nan;
    FractureFx f;
    VortexFx v;
    VoidFx d;
    f.prepare (rate, 0);
    v.prepare (rate);
    d.prepare (rate);
    for (int n = 0; n < 4800; ++n)
    {
        // Finite, constant input, so a non-finite output can only come from the knobs. The 4800
        // samples cover a tenth of a second.
        float l = 0.25f, r = -0.25f;
        f.process (l, r, fracture, bpm);
        v.process (l, r, vortex, bpm);
        d.process (l, r, echo, bpm);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << n;
    }
}
} // namespace
} // namespace deze::ambience
