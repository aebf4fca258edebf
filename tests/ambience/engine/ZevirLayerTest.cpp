/*
 * Pins the values that a default-constructed ZevirLayer and ZevirRenderLayer hold, and checks that
 * an effect record copies by value. Fields of different kinds become rows of one table: an
 * asDouble overload turns each into a double when its row is built, and expectFields then compares
 * the rows with their expected numbers. The effect rows come from one function that both layer
 * tests call, so the two types must start with the same effect settings. The other fields have a
 * table for each type, because the two do not agree on all of them.
 */
#include "ambience/engine/ZevirLayer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace deze::ambience
{
namespace
{
// Reads the setting through load(). For an AtomicSetting both overloads match, and this one is
// chosen because it is the more specialised template.
template <typename T> double asDouble (const AtomicSetting<T>& setting)
{
    return (double) setting.load();
}

// Takes the plain fields: a bool becomes 0 or 1, and a float widens with its rounding error, so
// 0.65f arrives as about 0.64999998.
template <typename T> double asDouble (T value)
{
    return (double) value;
}

/** One row of a defaults table: a field of any scalar kind and its expected value. */
struct FieldCase
{
    // Being a template, the constructor lets one braced list mix bools, integers, floats and
    // atomic settings. The field comes in by reference and is converted here, so the row holds a
    // number read at this moment and does not follow later changes to the layer.
    template <typename T>
    FieldCase (std::string fieldName, const T& field, double expectedValue)
        : name (std::move (fieldName))
        , actual (asDouble (field))
        , expected (expectedValue)
    {
    }

    std::string name;
    double actual;
    double expected;
};

// The tolerance absorbs float rounding: 2.8f is off by about 5e-8, well inside 1e-6. EXPECT lets
// the loop go on after a mismatch, so one run reports every wrong row. The name has to be printed
// because all the failures point at this same line.
void expectFields (const std::vector<FieldCase>& cases)
{
    for (const auto& c : cases)
        EXPECT_NEAR (c.actual, c.expected, 1.0e-6) << c.name;
}

// Takes the five records rather than a layer, so that ZevirLayer and ZevirRenderLayer, two
// separate types, can share the table. Names carry the record as a prefix because fields such as
// enabled, mix and feedback occur in several records. Equal names do not mean equal defaults: sync
// starts on in fracture and void but off in vortex.
std::vector<FieldCase> effectDefaults (const FractureParams& f, const CorrodeParams& c, const VortexParams& v,
                                       const GravityParams& g, const VoidParams& d)
{
    return {
        {"fracture.enabled", f.enabled, 0},
        {"fracture.mode", f.mode, 0},
        {"fracture.sync", f.sync, 1},
        {"fracture.rate", f.rate, 0.5},
        {"fracture.depth", f.depth, 0.65},
        {"fracture.shatter", f.shatter, 0.25},
        {"fracture.spread", f.spread, 0.35},
        {"fracture.tone", f.tone, 0.8},
        {"fracture.mix", f.mix, 0.75},
        {"corrode.enabled", c.enabled, 0},
        {"corrode.driveMode", c.driveMode, 0},
        {"corrode.noiseMode", c.noiseMode, 0},
        {"corrode.drive", c.drive, 0.35},
        {"corrode.noise", c.noise, 0.15},
        {"corrode.chaos", c.chaos, 0.2},
        {"corrode.tone", c.tone, 0.75},
        {"corrode.outGain", c.outGain, 0.85},
        {"corrode.mix", c.mix, 0.7},
        {"vortex.enabled", v.enabled, 0},
        {"vortex.stages", v.stages, 1},
        {"vortex.sync", v.sync, 0},
        {"vortex.rate", v.rate, 0.3},
        {"vortex.depth", v.depth, 0.65},
        {"vortex.feedback", v.feedback, 0.45},
        {"vortex.center", v.center, 0.45},
        {"vortex.flutter", v.flutter, 0.25},
        {"vortex.mix", v.mix, 0.65},
        {"gravity.enabled", g.enabled, 0},
        {"gravity.mode", g.mode, 0},
        {"gravity.subOct", g.subOct, 0},
        {"gravity.shiftHz", g.shiftHz, 0},
        {"gravity.sub", g.sub, 0.25},
        {"gravity.spread", g.spread, 0.3},
        {"gravity.feedback", g.feedback, 0.2},
        {"gravity.tone", g.tone, 0.85},
        {"gravity.mix", g.mix, 0.65},
        {"void.enabled", d.enabled, 0},
        {"void.pingPong", d.pingPong, 1},
        {"void.sync", d.sync, 1},
        {"void.freeze", d.freeze, 0},
        {"void.time", d.time, 0.45},
        {"void.feedback", d.feedback, 0.55},
        {"void.smear", d.smear, 0.45},
        {"void.darkness", d.darkness, 0.4},
        {"void.drift", d.drift, 0.25},
        {"void.mix", d.mix, 0.45},
    };
}

// A changed default in the layer fails here until its row is changed too. Switches are expected as
// 0 or 1, like the numeric fields.
TEST (ZevirLayer, FreshLayerHoldsItsDefaults)
{
    const ZevirLayer layer;

    EXPECT_EQ (layer.role, "drone");
    EXPECT_TRUE (layer.soundId.isEmpty() && layer.title.isEmpty() && layer.audioUrl.isEmpty() &&
                 layer.localWavPath.isEmpty());
    // A fresh layer points at an empty buffer, not at null. This is an ASSERT because the next
    // line dereferences the pointer.
    ASSERT_NE (layer.sampleBuffer, nullptr);
    EXPECT_EQ (layer.sampleBuffer->getNumSamples(), 0);
    // A computed overview has numBins peaks even for an empty sound, so an empty vector means that
    // none has been computed yet.
    EXPECT_TRUE (layer.overview.peaks.empty());

    expectFields ({
        {"isLoaded", layer.isLoaded, 0},
        {"isExternalWav", layer.isExternalWav, 0},
        {"locked", layer.locked, 0},
        {"durationSec", layer.durationSec, 0},
        {"sourceSampleRate", layer.sourceSampleRate, 44100},
        {"loudestSample", layer.loudestSample, 0},
        {"rootMidiNote", layer.rootMidiNote, 60},
        {"loudnessLufs", layer.loudnessLufs, -18},
        {"loudnessGain", layer.loudnessGain, 1},
        {"mute", layer.mute, 0},
        {"solo", layer.solo, 0},
        {"outputBusMode", layer.outputBusMode, 0},
        {"pan", layer.pan, 0},
        {"pitchSemitones", layer.pitchSemitones, 0},
        {"fineCents", layer.fineCents, 0},
        {"reverse", layer.reverse, 0},
        {"trimStart", layer.trimStart, 0.05},
        {"trimEnd", layer.trimEnd, 0.95},
        {"midiPitchTrack", layer.midiPitchTrack, 0},
        {"engineMode", layer.engineMode, 0},
        {"grainPosition", layer.grainPosition, 0.45},
        {"grainSpray", layer.grainSpray, 0.18},
        {"grainSizeMs", layer.grainSizeMs, 180},
        {"grainDensity", layer.grainDensity, 14},
        {"grainShimmer", layer.grainShimmer, 0.15},
        {"grainReverseProb", layer.grainReverseProb, 0.12},
        {"grainFreeze", layer.grainFreeze, 0},
        {"barSyncMode", layer.barSyncMode, 0},
        {"scatterMinSec", layer.scatterMinSec, 0.65},
        {"scatterMaxSec", layer.scatterMaxSec, 2.8},
        {"scatterPitchSt", layer.scatterPitchSt, 2.0},
        {"scatterPanWidth", layer.scatterPanWidth, 0.65},
        {"filterEnabled", layer.filterEnabled, 1},
        {"hpfHz", layer.hpfHz, 30},
        {"lpfHz", layer.lpfHz, 18500},
        {"slope24dB", layer.slope24dB, 1},
        {"chordPreset", layer.chordPreset, 0},
        {"spectralDrift", layer.spectralDrift, 0.22},
        {"hasFlipGhost", layer.hasFlipGhost, 0},
        {"resonatorQ", layer.resonatorQ, 2.6},
        {"resonatorMix", layer.resonatorMix, 1.0},
        {"scaleMode", layer.scaleMode, 0},
        {"scaleRoot", layer.scaleRoot, 0},
        {"harmonicPairMode", layer.harmonicPairMode, 0},
        {"waveDepth", layer.waveDepth, 0.16},
        {"waveRateHz", layer.waveRateHz, 0.32},
        {"waveSyncEnabled", layer.waveSyncEnabled, 0},
        {"waveSyncDiv", layer.waveSyncDiv, 3},
        {"ringModEnabled", layer.ringModEnabled, 0},
        {"downsampleEnabled", layer.downsampleEnabled, 0},
        {"characterAmt", layer.characterAmt, 0.35},
        {"curvePreset", layer.curvePreset, 1},
        {"selectedFxSlot", layer.selectedFxSlot, 0},
        {"meterLevel", layer.meterLevel, 0},
        {"meterPlayhead", layer.meterPlayhead, 0},
        {"meterWavePhase", layer.meterWavePhase, 0},
        {"meterGrainCount", layer.meterGrainCount, 0},
    });
    // The effect records are checked through the shared table, apart from the layer's own fields
    // above.
    expectFields (effectDefaults (layer.fractureParams, layer.corrodeParams, layer.vortexParams, layer.gravityParams,
                                  layer.voidParams));

    // The order holds each slot number from 0 to 5 exactly once. The whole array is compared, so
    // swapping two entries fails although the set of numbers stays the same.
    EXPECT_EQ (layer.fxOrder, (std::array<std::int32_t, 6>{4, 2, 1, 0, 3, 5}));
    // Every band starts alike: switched on, but with a gain of 0 dB.
    for (const auto& band : layer.filterBands)
    {
        EXPECT_FLOAT_EQ (band.freqHz, 500.0f);
        EXPECT_FLOAT_EQ (band.gainDb, 0.0f);
        EXPECT_FLOAT_EQ (band.q, 2.5f);
        EXPECT_TRUE (band.enabled);
    }
    for (int i = 0; i < numResonators; ++i)
        EXPECT_EQ (layer.resonatorLevels[(size_t) i] + layer.flipGhostLevels[(size_t) i], 0.0f);
    for (const auto& grain : layer.meterGrains)
        EXPECT_EQ (grain.load(), 0.0f);
}

// Most fields shared with ZevirLayer start at the same number, but scatterMinSec is 0.7 here and
// 0.65 there, so neither table can stand in for the other. The rows for gain and cutoff appear
// only in this one.
TEST (ZevirLayer, RenderLayerKeepsItsOwnDefaults)
{
    const ZevirRenderLayer render;

    expectFields ({
        {"isLoaded", render.isLoaded, 0},
        {"sourceSampleRate", render.sourceSampleRate, 44100},
        {"loudestSample", render.loudestSample, 0},
        {"gain", render.gain, 0.85},
        {"loudnessGain", render.loudnessGain, 1},
        {"pan", render.pan, 0},
        {"cutoff", render.cutoff, 0.9},
        {"pitchSemitones", render.pitchSemitones, 0},
        {"fineCents", render.fineCents, 0},
        {"trimStart", render.trimStart, 0.05},
        {"trimEnd", render.trimEnd, 0.95},
        {"engineMode", render.engineMode, 0},
        {"grainPosition", render.grainPosition, 0.45},
        {"grainSpray", render.grainSpray, 0.18},
        {"grainSizeMs", render.grainSizeMs, 180},
        {"grainDensity", render.grainDensity, 14},
        {"grainShimmer", render.grainShimmer, 0.15},
        {"grainReverseProb", render.grainReverseProb, 0.12},
        {"scatterMinSec", render.scatterMinSec, 0.7},
        {"scatterMaxSec", render.scatterMaxSec, 2.8},
        {"scatterPitchSt", render.scatterPitchSt, 2.0},
        {"scatterPanWidth", render.scatterPanWidth, 0.65},
        {"filterEnabled", render.filterEnabled, 1},
        {"slope24dB", render.slope24dB, 1},
        {"hpfHz", render.hpfHz, 30},
        {"lpfHz", render.lpfHz, 18500},
        {"spectralDrift", render.spectralDrift, 0.22},
        {"resonatorQ", render.resonatorQ, 2.6},
        {"resonatorMix", render.resonatorMix, 1.0},
        {"waveDepth", render.waveDepth, 0.16},
        {"waveRateHz", render.waveRateHz, 0.32},
        {"characterAmt", render.characterAmt, 0.35},
        {"waveSyncDiv", render.waveSyncDiv, 3},
    });
    // The same expected numbers as for ZevirLayer: a default that differed between the two types
    // would fail in one of the two tests.
    expectFields (effectDefaults (render.fractureParams, render.corrodeParams, render.vortexParams,
                                  render.gravityParams, render.voidParams));
    // Must match the order a fresh ZevirLayer starts with, entry by entry.
    EXPECT_EQ (render.fxOrder, (std::array<std::int32_t, 6>{4, 2, 1, 0, 3, 5}));
}

TEST (ZevirLayer, EffectRecordsCopyAndResetFieldByField)
{
    // Block processing copies a record per block and overrides the mirrored floats; a reset
    // assigns a fresh record. Neither may disturb the other copy.
    ZevirLayer layer;
    // Both values differ from their defaults, 0.55 and off, so the checks below can tell a copied
    // value from a freshly constructed one.
    layer.voidParams.feedback = 0.9f;
    layer.voidParams.freeze = true;

    // The copy is taken after the edits, so it must carry 0.9 and the freeze. Only then is its mix
    // overridden, as for a single block.
    VoidParams perBlock = layer.voidParams;
    perBlock.mix = 0.1f;
    EXPECT_FLOAT_EQ (perBlock.feedback, 0.9f);
    EXPECT_TRUE (perBlock.freeze);
    // Still the default 0.45: writing 0.1 to the copy's mix has not reached the layer.
    EXPECT_FLOAT_EQ (layer.voidParams.mix, 0.45f);

    // Assigning a fresh record puts every edited field back at once, without naming them one by
    // one.
    layer.voidParams = VoidParams{};
    EXPECT_FLOAT_EQ (layer.voidParams.feedback, 0.55f);
    EXPECT_FALSE (layer.voidParams.freeze);
    // The copy outlives the reset with its old value, which it could not do if the two records
    // shared storage.
    EXPECT_FLOAT_EQ (perBlock.feedback, 0.9f);
}
} // namespace
} // namespace deze::ambience
