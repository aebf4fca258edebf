/*
 * Exercises a granular playback engine by driving it one output sample at a time, or by calling
 * its spawn, slot choice, window and snap routines directly, and then reading its public state.
 * Helpers turn a settings struct into the engine's long argument lists and recover where a grain
 * started. Engines are reset with a layer number first, because that number seeds the random
 * stream that grain choices come from. Some tests check bounds over many random grains, while the
 * last two pin the exact sequence of draws, so adding, dropping or reordering a draw in the engine
 * shows up there.
 */
#include <gtest/gtest.h>

#include "ambience/engine/LayerGranularEngine.h"
#include "tests/ambience/engine/LayerEngineTestSignals.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace deze::ambience;
using namespace deze::ambience::test;

namespace
{
// Defaults describe an ordinary unfrozen cloud, so a test overrides only what it studies. Tests
// that need a predictable direction or pitch set shimmer and reverseProb to 0 or 1, since the
// defaults leave both to chance.
struct GrainSettings
{
    double sourceRate = 48000.0;
    double hostRate = 48000.0;
    double position = 0.45;
    double spray = 0.18;
    double sizeMs = 180.0;
    double density = 14.0;
    double shimmer = 0.15;
    double reverseProb = 0.12;
    bool freeze = false;
    double trimStart = 0.05;
    double trimEnd = 0.95;
    double pitch = 0.0;
};

// The engine takes a long run of neighbouring doubles, where two swapped arguments would still
// compile; keeping the order in this one place protects the tests. Each call yields one stereo
// output sample through left and right.
void processOne (LayerGranularEngine& engine, const juce::AudioBuffer<float>& buffer, const GrainSettings& s,
                 float& left, float& right)
{
    engine.process (buffer, s.sourceRate, s.hostRate, s.position, s.spray, s.sizeMs, s.density, s.shimmer,
                    s.reverseProb, s.freeze, s.trimStart, s.trimEnd, s.pitch, left, right);
}

int activeGrains (const LayerGranularEngine& engine)
{
    return (int) std::count_if (engine.grains.begin(), engine.grains.end(), [] (const Grain& g) { return g.active; });
}

// Spawns one grain into an otherwise idle cloud and returns its start.
double spawnStart (LayerGranularEngine& engine, const juce::AudioBuffer<float>& buffer, double regionStart,
                   double regionEnd, const GrainSettings& s, Grain* spawned = nullptr)
{
    // Emptying the cloud is what makes the new grain land in slot 0, the slot read below. The
    // random stream is not reset, so repeated calls give different grains.
    for (auto& g : engine.grains)
        g.active = false;
    engine.spawnGrain (buffer, s.sourceRate, s.hostRate, regionStart, regionEnd, s.position, s.spray, s.sizeMs,
                       s.density, s.shimmer, s.reverseProb, s.freeze, s.pitch);
    if (spawned != nullptr)
        *spawned = engine.grains[0];
    return engine.grains[0].position;
}

struct GrainStart
{
    // Index of the process() call in which the grain was first advanced, counted from the start of
    // the recording.
    int sample;
    double start;
    double step;
    float panLeft;
};

// Grain starts of the first `count` grains that process() spawns, in order.
std::vector<GrainStart> recordGrainStarts (LayerGranularEngine& engine, const juce::AudioBuffer<float>& buffer,
                                           const GrainSettings& s, int count)
{
    std::vector<GrainStart> starts;
    // The 20 second cap ends the loop if grains stop coming. The list is then shorter than count,
    // so a caller that indexes it must check its size first.
    for (int i = 0; (int) starts.size() < count && i < 48000 * 20; ++i)
    {
        float l = 0.0f, r = 0.0f;
        processOne (engine, buffer, s, l, r);
        // A grain has age 0 when spawned and 1 after its first advance, so this test picks each
        // grain up once. By then its position has already moved by one step, and subtracting the
        // step gives back the start, for reversed grains too because their step is negative.
        for (const auto& g : engine.grains)
            if (g.active && g.age == 1.0)
                starts.push_back ({i, g.position - g.step, g.step, g.panLeft});
    }
    return starts;
}
} // namespace

TEST (GranularEngine, WindowTableIsBuiltOnceWhenThreadsAskAtTheSameMoment)
{
    // Each test case runs in a process of its own, so this is the table's first use.
    constexpr int threads = 8;
    std::atomic<int> ready{0};
    std::vector<const std::array<float, 1025>*> seen (threads, nullptr);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back (
            [&, t]
            {
                ready.fetch_add (1);
                // Spinning, rather than sleeping, releases all eight threads at nearly the same
                // moment, which gives the first-use construction the best chance of being raced.
                while (ready.load() < threads)
                {
                }
                // Each thread writes only its own element, so no lock is needed; the joins below
                // make the writes visible to the main thread.
                seen[(size_t) t] = &LayerGranularEngine::windowTable();
            });
    for (auto& w : workers)
        w.join();

    // Comparing addresses, not contents, shows that the threads were all handed one table.
    for (const auto* table : seen)
        ASSERT_EQ (table, seen[0]);
    const auto& table = *seen[0];
    // The table has 1025 entries so that index 512 is an exact centre and both ends can be exactly
    // zero. A quarter of the way in, the value is one half raised to the power 1.15, about 0.45,
    // and the far side mirrors it.
    EXPECT_EQ (table[0], 0.0f);
    EXPECT_EQ (table[1024], 0.0f);
    EXPECT_FLOAT_EQ (table[512], 1.0f);
    EXPECT_FLOAT_EQ (table[256], (float) std::pow (0.5, 1.15));
    EXPECT_FLOAT_EQ (table[768], (float) std::pow (0.5, 1.15));
}

TEST (GranularEngine, DenseCloudOverlapsAbout24GrainsAndStaysNormalised)
{
    // Density 40 and 600 ms grains: one grain per 25 ms on average, each living 600 ms.
    const auto noise = makeNoise (48000 * 20);
    GrainSettings s;
    s.density = 40.0;
    s.sizeMs = 600.0;
    s.shimmer = 0.0;
    s.reverseProb = 0.0;
    auto engine = std::make_unique<LayerGranularEngine>();
    engine->reset (1);
    float l = 0.0f, r = 0.0f;
    // Two seconds of warm-up let the 600 ms grains build up to a steady count; averaging from the
    // first sample would include the sparse beginning and pull the mean down.
    for (int i = 0; i < 48000 * 2; ++i)
        processOne (*engine, noise, s, l, r);
    double sum = 0.0, peak = 0.0;
    int samples = 0;
    for (int i = 0; i < 48000 * 4; ++i)
    {
        processOne (*engine, noise, s, l, r);
        // Grain counts change slowly against 64 samples, so sparse counting is enough: 192000 / 64
        // gives 3000 readings. The peak and the finite check still cover every sample.
        if (i % 64 == 0)
        {
            sum += activeGrains (*engine);
            ++samples;
        }
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
        peak = std::max (peak, (double) std::max (std::abs (l), std::abs (r)));
    }
    // Expected overlap is density times grain length, 40 x 0.6 = 24; the tolerance leaves room for
    // the random spacing.
    EXPECT_NEAR (sum / samples, 24.0, 2.5);
    EXPECT_GT (engine->windowEnergy, 4.0f); // so the normaliser scales the dense cloud down
    EXPECT_LT (peak, 4.0);

    // The normaliser: 1/sqrt of the energy, the energy at least 0.85, within 0.25..1.25.
    struct Case
    {
        float energy, expected;
    };
    // An energy of 0 is raised to 0.85 and gives 1 / sqrt(0.85) = 1.0847, so the floor takes
    // effect before the 1.25 ceiling can. At the other end 100 would give 0.1 and is held at 0.25.
    const Case cases[] = {{-1.0f, 1.0846523f}, {0.0f, 1.0846523f}, {0.85f, 1.0846523f}, {1.0f, 1.0f},
                          {4.0f, 0.5f},        {16.0f, 0.25f},     {100.0f, 0.25f}};
    for (const auto& c : cases)
        EXPECT_NEAR (LayerGranularEngine::overlapNormaliser (c.energy), c.expected, 1e-6f) << c.energy;

    // A non-finite energy starts again from 1.
    engine->windowEnergy = std::nanf ("");
    // The recovery has to happen within the very call that meets the NaN, since both the energy
    // and the output are checked after a single sample.
    processOne (*engine, noise, s, l, r);
    EXPECT_EQ (engine->windowEnergy, 1.0f);
    EXPECT_TRUE (std::isfinite (l) && std::isfinite (r));
}

TEST (GranularEngine, FreezeHoldsTheDriftAndNarrowsTheSpray)
{
    // Region 0..480000 of a 10 s sound; grains centred at its middle. Starts are spread by
    // the spray (and the zero-crossing snap, at most 48 samples).
    const auto sine = makeSine (480001, 220.0, 48000.0);
    const double len = 480000.0, centre = 240000.0;
    struct Case
    {
        // Shift and width are fractions of the region, measured from its middle; a width of 0.38
        // allows starts from 0.12 to 0.88 of the region. The frozen rows set the same drift phase
        // as the last row yet expect no shift, which shows that freezing also removes the drift
        // offset from new grains.
        const char* name;
        bool freeze;
        double spray, driftPhase, expectedShift, expectedWidth;
    };
    const Case cases[] = {
        {"frozen, full spray", true, 1.0, 0.25, 0.0, 0.16},
        {"frozen, no spray: the narrowest spread", true, 0.0, 0.25, 0.0, 0.012},
        {"free, full spray", false, 1.0, 0.0, 0.0, 0.38},
        {"free, no spray, drift at its peak", false, 0.0, 0.25, 0.045, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = std::make_unique<LayerGranularEngine>();
        engine->reset (3);
        engine->driftPhase = c.driftPhase;
        GrainSettings s;
        s.position = 0.5;
        s.spray = c.spray;
        s.freeze = c.freeze;
        s.shimmer = 0.0;
        s.reverseProb = 0.0;
        double lowest = 1e9, highest = -1e9;
        for (int i = 0; i < 400; ++i)
        {
            const double offset = (spawnStart (*engine, sine, 0.0, len, s) - centre) / len;
            lowest = std::min (lowest, offset);
            highest = std::max (highest, offset);
        }
        // 48 samples for the zero-crossing snap plus one for rounding, as a fraction of the
        // region.
        const double tolerance = 49.0 / len;
        EXPECT_GE (lowest, c.expectedShift - c.expectedWidth - tolerance);
        EXPECT_LE (highest, c.expectedShift + c.expectedWidth + tolerance);
        // The full spread is twice the width, so 1.8 asks 400 random starts to cover nine tenths
        // of it. Without this check, a spray that was too narrow would pass the two bounds above.
        EXPECT_GE (highest - lowest, 1.8 * c.expectedWidth - 2.0 * tolerance); // the whole width is used
    }

    // process(): frozen, the drift stands still; free, it moves one cycle in 31.25 s.
    GrainSettings s;
    auto engine = std::make_unique<LayerGranularEngine>();
    engine->reset (1);
    float l = 0.0f, r = 0.0f;
    s.freeze = true;
    for (int i = 0; i < 4800; ++i)
        processOne (*engine, sine, s, l, r);
    EXPECT_EQ (engine->driftPhase, 0.0);
    s.freeze = false;
    for (int i = 0; i < 4800; ++i)
        processOne (*engine, sine, s, l, r);
    // The frozen run came first and added nothing, so only the 4800 free samples count: 4800 x
    // 0.032 / 48000 = 0.0032 of a cycle.
    EXPECT_NEAR (engine->driftPhase, 4800.0 * 0.032 / 48000.0, 1e-9);
}

TEST (GranularEngine, StartRangeKeepsShortGrainsClearOfTheRegionEdge)
{
    const auto sine = makeSine (480001, 220.0, 48000.0);
    struct Case
    {
        const char* name;
        double regionEnd, position, sizeMs, reverseProb;
    };
    // At 48 kHz a 100 ms grain reads about 4800 samples, well below 85 % of 48000, so its start is
    // limited. A 600 ms grain reads about 28800, far more than 85 % of 4000, so no limit applies.
    const Case cases[] = {
        {"short forward grain aimed at the end", 48000.0, 1.0, 100.0, 0.0},
        {"short reversed grain aimed at the start", 48000.0, 0.0, 100.0, 1.0},
        {"grain longer than 85 % of the region, aimed at the end", 4000.0, 1.0, 600.0, 0.0},
        {"long reversed grain aimed at the start", 4000.0, 0.0, 600.0, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = std::make_unique<LayerGranularEngine>();
        engine->reset (2);
        GrainSettings s;
        s.position = c.position;
        s.spray = 0.0;
        s.sizeMs = c.sizeMs;
        s.shimmer = 0.0;
        s.reverseProb = c.reverseProb;
        for (int i = 0; i < 50; ++i)
        {
            Grain g;
            const double start = spawnStart (*engine, sine, 0.0, c.regionEnd, s, &g);
            // Source samples the grain travels over its life. It uses the grain's own step and
            // length, so pitch jitter is taken into account.
            const double span = std::abs (g.step) * g.length;
            const bool restricted = 0.85 * c.regionEnd > span;
            const bool forward = g.step > 0.0;
            ASSERT_EQ (forward, c.reverseProb == 0.0);
            // A forward grain needs room after its start and a reversed one before it, hence the
            // mirrored bounds. For a span of 4800 in a region of 48000 the latest forward start is
            // 48000 - 3120 = 44880, plus up to 48 for the snap.
            if (restricted && forward)
                ASSERT_LE (start, c.regionEnd - 0.65 * span + 48.0);
            else if (restricted)
                ASSERT_GE (start, 0.65 * span - 48.0);
            else if (forward)
                ASSERT_GE (start, c.regionEnd - 48.0); // not held back: it starts where aimed
            else
                ASSERT_LE (start, 48.0);
        }
    }
}

TEST (GranularEngine, FullCloudReplacesTheQuietestGrainPastItsMidpoint)
{
    const auto sine = makeSine (48000, 220.0, 48000.0);
    struct Quiet
    {
        // Slots listed here are made quieter than the 0.9 of the rest; lifeUsed is the fraction of
        // the grain's length already played, so 0.5 is the midpoint.
        int slot;
        float amplitude;
        double lifeUsed;
    };
    struct Case
    {
        const char* name;
        std::vector<Quiet> quiet;
        int expected;
    };
    const Case cases[] = {
        {"quieter grain before its midpoint is kept", {{5, 0.05f, 0.2}, {10, 0.1f, 0.6}}, 10},
        {"exactly at the midpoint counts as past it", {{3, 0.05f, 0.49}, {40, 0.2f, 0.5}}, 40},
        {"none past the midpoint: the quietest of all", {{7, 0.02f, 0.1}, {9, 0.03f, 0.2}}, 7},
        {"ties go to the lower slot", {{30, 0.1f, 0.7}, {12, 0.1f, 0.8}}, 12},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = std::make_unique<LayerGranularEngine>();
        engine->reset (1);
        // All slots are made active so that no free one exists and a grain has to be replaced.
        // Ages must also be above zero, because an age of 0 is how the new grain is recognised
        // below.
        for (auto& g : engine->grains)
        {
            g.active = true;
            g.amplitude = 0.9f;
            g.length = 1000.0;
            g.age = c.quiet.empty() ? 0.0 : 100.0; // young, loud grains everywhere else
        }
        for (const auto& q : c.quiet)
        {
            engine->grains[(size_t) q.slot].amplitude = q.amplitude;
            engine->grains[(size_t) q.slot].age = q.lifeUsed * 1000.0;
        }
        // The choice is asked for directly and then made again by spawnGrain, so the loop below
        // also confirms that spawning uses this rule and leaves the other slots alone.
        EXPECT_EQ (engine->chooseSlot(), c.expected);
        engine->spawnGrain (sine, 48000.0, 48000.0, 0.0, 47999.0, 0.5, 0.2, 100.0, 10.0, 0.0, 0.0, false, 0.0);
        for (int i = 0; i < LayerGranularEngine::maxGrains; ++i)
            EXPECT_EQ (engine->grains[(size_t) i].age == 0.0, i == c.expected) << "slot " << i;
    }
}

TEST (GranularEngine, TinyRegionsStillPlayAndTinySoundsAreSilent)
{
    // 200 samples with a 0.5..0.52 trim: the region 99.5..109.45 is shorter than 16 samples
    // and becomes 99.5..115.5. Grains start on the sine's zero crossing at 112, inside the
    // widened region only. A grain crosses 16 samples quickly, so a cloud of short grains
    // three octaves down, read backwards from there, is what makes it clearly heard.
    const auto shortSine = makeSine (200, 1500.0, 48000.0);
    GrainSettings s;
    s.trimStart = 0.5;
    s.trimEnd = 0.52;
    s.sizeMs = 15.0;
    s.density = 40.0;
    s.shimmer = 0.0;
    s.reverseProb = 1.0;
    // Three octaves down is a step of 1/8, so going back from 112 to the region start at 99.5
    // takes about 100 output samples instead of 12.
    s.pitch = -36.0;
    auto engine = std::make_unique<LayerGranularEngine>();
    engine->reset (1);
    double energy = 0.0, latestStart = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        processOne (*engine, shortSine, s, l, r);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
        // Both channels are summed, giving 96000 values over the second, which is the divisor of
        // the RMS check below.
        energy += (double) l * l + (double) r * r;
        for (const auto& g : engine->grains)
            if (g.active && g.age == 1.0)
                latestStart = std::max (latestStart, g.position - g.step);
    }
    // A start beyond 109.45 is possible only if the region was widened; the next check keeps it
    // within the widened end.
    EXPECT_GT (latestStart, 109.45);
    EXPECT_LE (latestStart, 115.5);
    EXPECT_GT (std::sqrt (energy / 96000.0), 0.002); // about -47 dBFS here

    const auto tiny = makeSine (63, 1500.0, 48000.0);
    engine->reset (1);
    // An unchanged generator state proves that no random draw was made for a sound this short, not
    // merely that the output was silent.
    const auto before = engine->rng.state;
    for (int i = 0; i < 1000; ++i)
    {
        // Starting from 1 makes the test fail if the engine returns early without writing the
        // outputs.
        float l = 1.0f, r = 1.0f;
        processOne (*engine, tiny, GrainSettings{}, l, r);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
    }
    EXPECT_EQ (engine->rng.state, before);
    EXPECT_EQ (activeGrains (*engine), 0);
}

TEST (GranularEngine, SnapToZeroCrossingTakesTheFirstCrossing)
{
    // Mono fixtures (left counted twice): target 4 over the whole buffer, so every sample is
    // examined. s(p) = 2 x the value.
    struct Case
    {
        const char* name;
        std::vector<float> values;
        float expected;
    };
    // A crossing is reported at the later sample of the pair. In the second row the sign changes
    // at 1, 2 and 3 with magnitudes 0.3, 0.3 and 0.1, so 3 wins; in the third the last magnitude
    // is 0.3 again and the first crossing stays. In the last row the step from 0 to 0.5 counts as
    // a crossing at 1.
    const Case cases[] = {
        {"first crossing beats a closer non-crossing before it", {0.5f, 0.05f, 0.3f, -0.4f, -0.5f, -0.6f, -0.7f}, 3.0f},
        {"a later crossing replaces it only when strictly closer", {0.5f, -0.3f, 0.3f, -0.1f, -0.5f, -0.6f}, 3.0f},
        {"an equally close later crossing does not", {0.5f, -0.3f, 0.3f, -0.3f, -0.5f, -0.6f}, 1.0f},
        {"after a crossing, closer non-crossings are ignored", {0.5f, -0.3f, -0.01f, -0.5f, -0.6f, -0.7f}, 1.0f},
        {"no crossing: the sample closest to zero, first on ties", {0.5f, 0.2f, 0.1f, 0.1f, 0.4f, 0.6f}, 2.0f},
        {"a crossing beats an exact zero that is not one", {0.0f, 0.5f, 0.5f, 0.5f, 0.5f}, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> buffer (1, (int) c.values.size());
        for (int i = 0; i < (int) c.values.size(); ++i)
            buffer.setSample (0, i, c.values[(size_t) i]);
        EXPECT_EQ (LayerGranularEngine::snapToZeroCrossing (buffer, 3.0, 0.0, (double) c.values.size() - 1.0),
                   c.expected);
    }

    // Only 48 samples either side of the target, inside the region, are looked at; a stereo
    // pair is summed.
    juce::AudioBuffer<float> wide (2, 400);
    // The channel sum is 1.5 everywhere except -1 at sample 100. The left channel alone never
    // changes sign, so finding 100 depends on summing both.
    for (int i = 0; i < 400; ++i)
    {
        wide.setSample (0, i, 1.0f);
        wide.setSample (1, i, i == 100 ? -2.0f : 0.5f); // one crossing pair at 99 -> 100
    }
    // The search covers 92 to 188. The sign changes at both 100 and 101, and 100 wins because a
    // magnitude of 1 is closer to zero than 1.5.
    EXPECT_EQ (LayerGranularEngine::snapToZeroCrossing (wide, 140.0, 0.0, 399.0), 100.0f);
    // The search covers 112 to 208, where all sums are equal, so with no crossing the first sample
    // examined is returned.
    EXPECT_EQ (LayerGranularEngine::snapToZeroCrossing (wide, 160.0, 0.0, 399.0), 112.0f); // 100 out of reach
    // The region starts at 101: the step from 100 to 101 is outside it and is no crossing.
    EXPECT_EQ (LayerGranularEngine::snapToZeroCrossing (wide, 140.0, 100.5, 399.0), 101.0f);
    // The target is first pulled back to 399, and the search then begins 48 samples earlier, at
    // 351.
    EXPECT_EQ (LayerGranularEngine::snapToZeroCrossing (wide, 1000.0, 0.0, 399.0), 351.0f); // target clamped
}

// Golden grain starts for fixed seeds: a changed draw order (or a changed seed) fails here.
// When a change is meant to alter the sequence, run
//     DEZE_PRINT_GOLDEN=1 ./ambience_engine_tests --gtest_filter='GranularEngine.Golden*'
// and paste the printed rows over the table below.
TEST (GranularEngine, GoldenGrainStartsForFixedSeeds)
{
    const auto noise = makeNoise (48000 * 4);
    GrainSettings s;
    s.density = 30.0;
    s.spray = 0.4;
    s.shimmer = 0.5;     // shimmer draws happen, and some grains take the second draw
    s.reverseProb = 0.3; // the reverse draw happens
    // Negative steps are reversed grains, and magnitudes near 2, 1.5 and 0.5 are shimmer shifts
    // with a little pitch jitter. Gaps stay between 0.78 and 1.22 of the mean spacing of 48000 /
    // 30 = 1600 samples; the first one is 1367.
    const std::vector<GrainStart> expected = {
        {0, 69027, 0.99455419499794051, 0.291600823f},      {1367, 64280, 0.99997369310541995, 0.371287316f},
        {2978, 72980, 1.9948569220647261, 0.447194725f},    {4527, 98572, -1.0049158434332268, 0.57237339f},
        {5990, 61984, -0.99862496334470929, 0.862243712f},  {7632, 100624, 1.9965383551631555, 0.337534398f},
        {8966, 106572, -1.4971338766172033, 0.471928149f},  {10814, 105129, -0.50247241717709967, 0.972037494f},
        {12533, 107537, 0.99433136121249144, 0.810055912f}, {13802, 101482, -1.0014506331585473, 0.317073047f},
    };

    auto engine = std::make_unique<LayerGranularEngine>();
    // One engine is reused on purpose: the third recording can match the first only if reset
    // clears what the layer 2 run left behind, not just the seed.
    engine->reset (1);
    const auto layerA = recordGrainStarts (*engine, noise, s, 10);
    engine->reset (2);
    const auto layerB = recordGrainStarts (*engine, noise, s, 10);
    engine->reset (1);
    const auto layerAAgain = recordGrainStarts (*engine, noise, s, 10);

    if (std::getenv ("DEZE_PRINT_GOLDEN") != nullptr)
    {
        // Seventeen significant digits reproduce a double exactly and nine a float, so pasted
        // steps and pans lose nothing. Comparisons are skipped in this mode because the table is
        // about to be replaced.
        for (const auto& g : layerA)
            std::printf ("{%d, %.9g, %.17g, %.9gf},\n", g.sample, g.start, g.step, (double) g.panLeft);
        return;
    }
    ASSERT_EQ (layerA.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (layerA[i].sample, expected[i].sample) << i;
        EXPECT_NEAR (layerA[i].start, expected[i].start, 1e-3) << i;
        EXPECT_NEAR (layerA[i].step, expected[i].step, 1e-9) << i;
        EXPECT_NEAR (layerA[i].panLeft, expected[i].panLeft, 1e-6f) << i;
    }
    ASSERT_EQ (layerAAgain.size(), layerA.size());
    // Unlike the table comparison, this one is exact: the same seed, code and process must repeat
    // bit for bit.
    for (size_t i = 0; i < layerA.size(); ++i)
    {
        EXPECT_EQ (layerAAgain[i].sample, layerA[i].sample);
        EXPECT_EQ (layerAAgain[i].start, layerA[i].start);
        EXPECT_EQ (layerAAgain[i].step, layerA[i].step);
        EXPECT_EQ (layerAAgain[i].panLeft, layerA[i].panLeft);
    }
    int differing = 0;
    for (size_t i = 0; i < std::min (layerA.size(), layerB.size()); ++i)
        differing += layerA[i].start != layerB[i].start ? 1 : 0;
    // Starts land on whole samples, so one chance match between the two layers is tolerated.
    EXPECT_GE (differing, 9);
}

TEST (GranularEngine, FirstGrainDrawsFollowTheirOrder)
{
    // Every conditional draw taken (shimmer and reverse probability 1), no spray, pitch
    // jitter and shimmer interval computed here from the layer's own generator stream.
    const auto sine = makeSine (480001, 220.0, 48000.0);
    auto engine = std::make_unique<LayerGranularEngine>();
    engine->reset (4);
    // Must mirror the engine's own seeding, with 4 being the layer number given to reset above;
    // the two have to change together.
    XorShift32 stream (4u * 7919u + 2806009856u);
    const double u1 = stream.uniform();
    (void) u1; // spray position (no spray here)
    // Declarators in one declaration are evaluated left to right, so these names follow the stream
    // order. u2 is the pitch jitter, u3 the shimmer decision, u4 the shimmer interval and u5 the
    // reverse decision, which needs no value here because its probability is 1.
    const double u2 = stream.uniform(), u3 = stream.uniform(), u4 = stream.uniform(), u5 = stream.uniform();
    const double u6 = stream.uniform(), u7 = stream.uniform(), interval = stream.uniform();
    ASSERT_LT (u3, 1.0);
    (void) u5;

    GrainSettings s;
    s.spray = 0.0;
    s.density = 1.0;
    s.shimmer = 1.0;
    s.reverseProb = 1.0;
    float l = 0.0f, r = 0.0f;
    processOne (*engine, sine, s, l, r);
    const auto& g = engine->grains[0];
    // The interval draw splits into 60 % an octave up, 22 % a fifth up and 18 % an octave down.
    const double shimmerSt = u4 < 0.6 ? 12.0 : (u4 < 0.82 ? 7.0 : -12.0);
    // Jitter is at most 0.04 semitone either way, and the minus sign is the forced reversal. With
    // u2 = 0.5 and an octave up, the step is exactly -2.
    const double expectedStep = -std::pow (2.0, (shimmerSt + (2.0 * u2 - 1.0) * 0.04) / 12.0);
    EXPECT_NEAR (g.step, expectedStep, 1e-12);
    // Equal-power pan limited to 82 % of the full width: u6 = 0.5 gives an angle of pi / 4 and a
    // left gain of about 0.707.
    const double angle = ((2.0 * u6 - 1.0) * 0.82 + 1.0) * juce::MathConstants<double>::pi / 4.0;
    EXPECT_NEAR (g.panLeft, std::cos (angle), 1e-6);
    // An offset of up to 3.5 ms either way, which is 168 samples at 48 kHz.
    EXPECT_NEAR (g.stereoOffset, 0.0035 * 48000.0 * (2.0 * u7 - 1.0), 1e-9);
    // With density 1 the mean spacing is 48000 samples, scaled by 0.78 to 1.22. The 1 is
    // subtracted because the call that spawned the grain has already counted its own sample.
    EXPECT_NEAR (engine->samplesToNextGrain, 48000.0 * (0.78 + 0.44 * interval) - 1.0, 1e-6);
}
