/*
 * Checks the per-sample voice path that the live layer and the render layer share, and the soft
 * limit and pan functions. The chain tests prepare fresh layers with the same index, so both start
 * from the same state, then step them one sample at a time and compare the collected output
 * exactly. One test sets the two layer types against each other, the other sets an effect chain of
 * unknown ids against the bare sample player.
 */
#include "ambience/engine/LayerVoice.h"

#include "LayerEngineTestSignals.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace deze::ambience
{
namespace
{
constexpr double rate = 48000.0;

// Works on either layer type because it relies only on members with the same names. The fracture
// and corrode units take the index as it is, while the granular and scatter engines take index +
// 1, matching the layer numbers 1 to 4. Layers to be compared must get the same index.
template <typename Layer> void prepareUnits (Layer& layer, int index)
{
    layer.resonatorFx.reset();
    layer.fractureFx.prepare (rate, index);
    layer.corrodeFx.prepare (rate, index);
    layer.vortexFx.prepare (rate);
    layer.gravityFx.prepare (rate);
    layer.voidFx.prepare (rate);
    layer.granular.reset (index + 1);
    layer.scatter.reset (index + 1);
}

// Leaves the chain order at its default, so a test that needs another order sets it on the
// returned records.
LayerFxRecords everyUnitOn()
{
    LayerFxRecords fx;
    fx.fracture.enabled = true;
    fx.corrode.enabled = true;
    fx.vortex.enabled = true;
    fx.vortex.stages = 2;
    fx.gravity.enabled = true;
    fx.gravity.shiftHz = 30.0f;
    fx.voidParams.enabled = true;
    return fx;
}

// Returns left and right interleaved, 2 * samples values. The position i / 24000 counts beats: at
// 48 kHz and 120 beats per minute a beat lasts 24000 samples, so sample 12000 stands at 0.5. The
// layer is not reset here, so its state carries on from whatever ran before.
template <typename Layer>
std::vector<float> render (Layer& layer, const juce::AudioBuffer<float>& sound, const LayerVoiceValues& values,
                           const LayerFxRecords& fx, int samples)
{
    std::vector<float> out;
    for (int i = 0; i < samples; ++i)
    {
        float l = 0.0f, r = 0.0f;
        renderLayerVoice (voiceUnitsOf (layer), sound, rate, rate, values, fx, i / 24000.0, 120.0, l, r);
        out.push_back (l);
        out.push_back (r);
    }
    return out;
}

// The live layer and the render layer run the same code: with the same sound, settings and
// seeds every engine mode gives identical samples through a chain with every unit on.
TEST (LayerVoice, LiveAndRenderLayersRenderAlike)
{
    const auto sound = test::makeNoise (96000, 2, 0.5f);
    std::array<float, numResonators> levels{};
    levels.fill (0.4f);
    for (int mode : {0, 1, 2})
    {
        auto live = std::make_unique<ZevirLayer>();
        auto copy = std::make_unique<ZevirRenderLayer>();
        prepareUnits (*live, 1);
        prepareUnits (*copy, 1);
        LayerVoiceValues values;
        values.engineMode = mode;
        values.resonatorLevels = levels.data();
        values.pitchSemitones = 3.0;
        values.barSyncMode = 0;
        // These times fit inside the render, which lasts 12000 / 48000 = 0.25 s.
        values.scatterMinSec = 0.15;
        values.scatterMaxSec = 0.2;
        const auto fx = everyUnitOn();
        const auto a = render (*live, sound, values, fx, 12000);
        const auto b = render (*copy, sound, values, fx, 12000);
        // No tolerance is allowed. A NaN fails here already, since it never equals itself, but
        // equal infinities would pass, which is why each value is tested for being finite below.
        ASSERT_EQ (a, b) << "mode " << mode;
        // Two silent outputs would also be equal, so the summed squares must show that something
        // played.
        double energy = 0.0;
        for (float v : a)
        {
            ASSERT_TRUE (std::isfinite (v));
            energy += (double) v * v;
        }
        EXPECT_GT (energy, 1.0) << "mode " << mode; // the layer sounds
    }
}

// Ids outside 0..5 leave their slots empty: an order of only unknown ids plays the engine dry.
TEST (LayerVoice, UnknownChainIdsAreSkipped)
{
    const auto sound = test::makeSine (48000, 220.0, rate);
    auto withChain = std::make_unique<ZevirRenderLayer>();
    auto dry = std::make_unique<ZevirRenderLayer>();
    prepareUnits (*withChain, 0);
    prepareUnits (*dry, 0);
    LayerVoiceValues values;
    auto fx = everyUnitOn();
    fx.order = {-1, 6, 99, 7, -5, 255};
    const auto skipped = render (*withChain, sound, values, fx, 4000);

    std::vector<float> plain;
    for (int i = 0; i < 4000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        // The player alone is the reference. Exact equality shows that the enabled units add
        // nothing when no slot names them.
        dry->player.process (sound, rate, rate, values.trimStart, values.trimEnd, 0.0, false, l, r);
        plain.push_back (l);
        plain.push_back (r);
    }
    EXPECT_EQ (skipped, plain);
}

TEST (LayerVoice, SoftLimitAndPan)
{
    // Up to 0.85 a sample passes unchanged; above that it is bent towards a ceiling, the same way
    // for both signs.
    EXPECT_NEAR (layerSoftLimit (2.0f), 0.9554f, 1e-4f);
    EXPECT_NEAR (layerSoftLimit (-2.0f), -0.9554f, 1e-4f);
    EXPECT_EQ (layerSoftLimit (0.85f), 0.85f);
    EXPECT_EQ (layerSoftLimit (-0.3f), -0.3f);
    // Values that are not finite become silence, not the ceiling.
    EXPECT_EQ (layerSoftLimit (std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ (layerSoftLimit (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // 3.0e38 is close to the largest float, so a step in the curve that overflowed would show up
    // here.
    for (float v : {0.9f, 1.5f, 10.0f, 1.0e6f, 3.0e38f})
        EXPECT_LE (layerSoftLimit (v), 0.96605f) << v;

    // The samples are changed in place, so they are set back to 1 before the second call. The pan
    // is equal power scaled to unity at the centre, which makes a hard side louder by the square
    // root of 2: 0.5 * 1.4142 = 0.7071 on the left.
    float l = 1.0f, r = 1.0f;
    panLayerSample (0.0f, 1.0f, l, r); // centre keeps unity
    EXPECT_NEAR (l, 1.0f, 1e-4f);
    EXPECT_NEAR (r, 1.0f, 1e-4f);
    l = 1.0f, r = 1.0f;
    panLayerSample (-1.0f, 0.5f, l, r); // hard left
    EXPECT_NEAR (l, 0.5f * 1.4142f, 1e-5f);
    EXPECT_NEAR (r, 0.0f, 1e-6f);
}
} // namespace
} // namespace deze::ambience
