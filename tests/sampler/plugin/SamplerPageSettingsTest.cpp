// Layer and synth settings from the page: what reaches the layer records, the engine
// settings and the host (value notifications and gestures counted on every parameter).

#include "tests/sampler/plugin/SamplerPageSettingsFixture.h"

#include <cmath>

using deze::test::SamplerSettingsTest;

TEST_F (SamplerSettingsTest, LayerCallsWithoutALayerObjectChangeNothing)
{
    const auto gain = parse (R"({"gain": 0.2, "muted": true, "loopMode": 2})");
    processor.applyLayerParams (2, gain, false);
    processor.applyLayerParams (-1, gain, false);
    processor.applyLayerParams (0, parse ("[{\"gain\": 0.2}]"), false);
    processor.applyLayerParams (0, 0.2, false);
    processor.applyLayerParams (1, parse ("{}"), false);
    processor.applyLayerParams (1, parse (R"({"title": "x", "peaks": [1, 2], "soundId": "7"})"), false);

    EXPECT_EQ (host.totalValues(), 0);
    EXPECT_EQ (host.totalGestures(), 0);
    for (const auto& layer : processor.layers)
    {
        EXPECT_FALSE (layer.muted.load());
        EXPECT_EQ (layer.loopMode.load(), 0);
    }
    EXPECT_FLOAT_EQ (value ("layerAGain"), 0.85f);
    EXPECT_FLOAT_EQ (value ("layerBGain"), 0.85f);
}

TEST_F (SamplerSettingsTest, LayerKeysAreClampedOntoTheirLayersParameters)
{
    const struct
    {
        int layer;
        const char* json;
        const char* id;
        float expected;
    } cases[] = {
        {0, R"({"gain": 2})", "layerAGain", 1.25f},
        {0, R"({"pan": -3})", "layerAPan", -1.0f},
        {0, R"({"octaveOffset": 3.7})", "layerAOctave", 2.0f},
        {1, R"({"semitoneOffset": -20})", "layerBTune", -12.0f},
        {1, R"({"manualFineCents": 250})", "layerBFine", 100.0f},
        {1, R"({"filterResonance": 0.99})", "layerBFilterReso", 0.96f},
        {0, R"({"filterCutoffHz": 5})", "filterCutoff", 20.0f},
        {1, R"({"ampAttackMs": 0})", "layerBAmpAttack", 0.5f},
        {0, R"({"filterReleaseMs": 9000})", "filterRelease", 8000.0f},
        {1, R"({"velToVol": 0.3})", "layerBVelToVol", 0.3f},
    };
    for (const auto& c : cases)
    {
        processor.applyLayerParams (c.layer, parse (c.json), false);
        EXPECT_NEAR (value (c.id), c.expected, 1e-4) << c.json;
    }
    // Layer B's resonance left layer A's alone.
    EXPECT_FLOAT_EQ (value ("filterResonance"), 0.0f);
}

TEST_F (SamplerSettingsTest, LayerFlagsAndModesGoToTheRecordClamped)
{
    processor.applyLayerParams (
        1, parse (R"({"locked": true, "muted": true, "reverse": true, "pitchMode": 4, "loopMode": -1,
                       "filterMode": 9, "loopXfadeNorm": 0.9})"),
        false);
    const auto& b = processor.layers[1];
    EXPECT_TRUE (b.locked.load());
    EXPECT_TRUE (b.muted.load());
    EXPECT_TRUE (b.reverse.load());
    EXPECT_EQ (b.pitchMode.load(), 1);
    EXPECT_EQ (b.loopMode.load(), 0);
    EXPECT_EQ (b.filterMode.load(), 3);
    EXPECT_FLOAT_EQ (b.loopXfadeNorm.load(), 0.45f);
    EXPECT_FALSE (processor.layers[0].locked.load());
    EXPECT_EQ (host.totalValues(), 0);
}

TEST_F (SamplerSettingsTest, SampleRangeKeepsItsSpacing)
{
    const struct
    {
        float start, end;
        const char* json;
        float expectedStart, expectedEnd;
    } cases[] = {
        {0.0f, 0.5f, R"({"sampleStart": 0.6})", 0.6f, 0.62f},
        {0.0f, 1.0f, R"({"sampleStart": 0.97})", 0.95f, 1.0f},
        {0.5f, 1.0f, R"({"sampleEnd": 0.1})", 0.5f, 0.52f},
        {0.0f, 1.0f, R"({"sampleEnd": 0.01})", 0.0f, 0.05f},
        {0.2f, 0.8f, R"({"sampleEnd": 3})", 0.2f, 1.0f},
        // Both in one object: the end is checked against the start just written.
        {0.0f, 1.0f, R"({"sampleStart": 0.7, "sampleEnd": 0.3})", 0.7f, 0.72f},
    };
    for (int layer = 0; layer < 2; ++layer)
    {
        const juce::String prefix = layer == 0 ? "layerA" : "layerB";
        for (const auto& c : cases)
        {
            setValue (prefix + "SampleStart", c.start);
            setValue (prefix + "SampleEnd", c.end);
            processor.applyLayerParams (layer, parse (c.json), false);
            EXPECT_NEAR (value (prefix + "SampleStart"), c.expectedStart, 1e-4) << layer << c.json;
            EXPECT_NEAR (value (prefix + "SampleEnd"), c.expectedEnd, 1e-4) << layer << c.json;
        }
    }
}

TEST_F (SamplerSettingsTest, LoopRegionKeepsItsSpacing)
{
    auto& a = processor.layers[0];
    const struct
    {
        float start, end;
        const char* json;
        float expectedStart, expectedEnd;
    } cases[] = {
        {0.38f, 0.5f, R"({"loopStartNorm": 0.6})", 0.6f, 0.63f},
        {0.38f, 0.84f, R"({"loopStartNorm": 0})", 0.01f, 0.84f},
        {0.38f, 0.84f, R"({"loopStartNorm": 0.99})", 0.94f, 0.97f},
        {0.5f, 0.84f, R"({"loopEndNorm": 0.1})", 0.5f, 0.53f},
        {0.01f, 0.84f, R"({"loopEndNorm": 0.0})", 0.01f, 0.05f},
        {0.38f, 0.84f, R"({"loopEndNorm": 1.5})", 0.38f, 0.995f},
    };
    for (const auto& c : cases)
    {
        a.loopStartNorm = c.start;
        a.loopEndNorm = c.end;
        processor.applyLayerParams (0, parse (c.json), false);
        EXPECT_NEAR (a.loopStartNorm.load(), c.expectedStart, 1e-6) << c.json;
        EXPECT_NEAR (a.loopEndNorm.load(), c.expectedEnd, 1e-6) << c.json;
    }
}

TEST_F (SamplerSettingsTest, RootNoteAndItsManualOverride)
{
    auto& b = processor.layers[1];
    b.autoFineCents = 23.0f;
    const struct
    {
        const char* json;
        int root;
        bool overridden;
        float cents;
    } cases[] = {
        {R"({"manualRootOverride": true})", 60, false, 23.0f},
        {R"({"rootMidiNote": 5})", 12, false, 23.0f},
        {R"({"rootMidiNote": 127})", 108, false, 23.0f},
        {R"({"rootMidiNote": 50, "manualRootOverride": false})", 50, false, 23.0f},
        {R"({"rootMidiNote": 48, "manualRootOverride": true})", 48, true, 0.0f},
    };
    for (const auto& c : cases)
    {
        processor.applyLayerParams (1, parse (c.json), false);
        EXPECT_EQ (b.rootMidiNote.load(), c.root) << c.json;
        EXPECT_EQ (b.manualRootOverride.load(), c.overridden) << c.json;
        EXPECT_FLOAT_EQ (b.autoFineCents.load(), c.cents) << c.json;
    }
    EXPECT_EQ (processor.layers[0].rootMidiNote.load(), 60);
}

TEST_F (SamplerSettingsTest, SilentModeSendsOnlyValuesThatMove)
{
    // Unchanged values: a page edit reaches the host, a silent one does not.
    const char* unchanged = R"({"gain": 0.85, "pan": 0, "filterCutoffHz": 20000})";
    processor.applyLayerParams (0, parse (unchanged), false);
    EXPECT_EQ (host.values["layerAGain"], 1);
    EXPECT_EQ (host.values["layerAPan"], 1);
    EXPECT_EQ (host.values["filterCutoff"], 1);
    EXPECT_EQ (host.gestureBegins["layerAGain"], 1);
    EXPECT_EQ (host.gestureEnds["layerAGain"], 1);

    host.clear();
    processor.applyLayerParams (0, parse (R"({"gain": 0.85, "pan": 0, "_silentPreset": true})"), false);
    processor.applyLayerParams (0, parse (unchanged), true);
    EXPECT_EQ (host.totalValues(), 0);
    EXPECT_EQ (host.totalGestures(), 0);

    // A value that moves still goes to the host in silent mode, inside a gesture.
    processor.applyLayerParams (0, parse (R"({"gain": 0.5, "pan": 0, "_silentPreset": true})"), false);
    EXPECT_EQ (host.values["layerAGain"], 1);
    EXPECT_EQ (host.gestureBegins["layerAGain"], 1);
    EXPECT_EQ (host.gestureEnds["layerAGain"], 1);
    EXPECT_EQ (host.values.count ("layerAPan"), 0u);
    EXPECT_FLOAT_EQ (value ("layerAGain"), 0.5f);

    // "_silentPreset": false leaves the page's own mode.
    host.clear();
    processor.applyLayerParams (0, parse (R"({"pan": 0, "_silentPreset": false})"), false);
    EXPECT_EQ (host.values["layerAPan"], 1);

    // A gesture the page holds open frames the edit instead.
    host.clear();
    processor.parameterBridge.beginGesture ("layerAPan");
    processor.applyLayerParams (0, parse (R"({"pan": 0.5})"), false);
    EXPECT_EQ (host.gestureBegins["layerAPan"], 1);
    EXPECT_EQ (host.gestureEnds.count ("layerAPan"), 0u);
    processor.parameterBridge.endGesture ("layerAPan");
    EXPECT_EQ (host.gestureEnds["layerAPan"], 1);
}

TEST_F (SamplerSettingsTest, SynthCutoffAndLayerValuesGoToBothLayers)
{
    processor.applySynthParams (parse (R"({"filterCutoff": 500})"), false);
    EXPECT_NEAR (value ("filterCutoff"), 500.0f, 0.05f);
    EXPECT_NEAR (value ("layerBFilterCutoff"), 500.0f, 0.05f);

    processor.applySynthParams (parse (R"({"filterCutoff": 500, "filterCutoffHz": 800})"), false);
    EXPECT_NEAR (value ("filterCutoff"), 800.0f, 0.05f);
    EXPECT_NEAR (value ("layerBFilterCutoff"), 800.0f, 0.05f);

    processor.applySynthParams (
        parse (R"({"ampAttackMs": 40, "filterResonance": 2, "filterKeyTrack": 0.5, "velToVol": 0.1,
                   "abMix": 3, "reverbDamping": 0.2, "glideTimeMs": 120, "lfoRateHz": 0})"),
        false);
    const struct
    {
        const char* id;
        float expected;
    } expected[] = {{"ampAttack", 40.0f},        {"layerBAmpAttack", 40.0f},     {"filterResonance", 0.96f},
                    {"layerBFilterReso", 0.96f}, {"layerAFilterKeyTrack", 0.5f}, {"layerBFilterKeyTrack", 0.5f},
                    {"layerAVelToVol", 0.1f},    {"layerBVelToVol", 0.1f},       {"abMix", 1.0f},
                    {"reverbDamp", 0.2f},        {"glideTime", 120.0f},          {"lfoRate", 0.1f}};
    for (const auto& e : expected)
        EXPECT_NEAR (value (e.id), e.expected, 1e-3) << e.id;
    EXPECT_EQ (host.gestureBegins["ampAttack"], 1);
    EXPECT_EQ (host.gestureBegins["layerBAmpAttack"], 1);

    // Non-objects and an empty object change nothing.
    host.clear();
    processor.applySynthParams (parse ("[1]"), false);
    processor.applySynthParams ("abMix", false);
    processor.applySynthParams (parse ("{}"), false);
    EXPECT_EQ (host.totalValues(), 0);
}

TEST_F (SamplerSettingsTest, SynthEngineFieldsAreBounded)
{
    auto& e = processor.engineSettings;
    const struct
    {
        const char* json;
        const std::atomic<int>& field;
        int expected;
    } cases[] = {
        {R"({"unisonVoices": 0})", e.unisonVoices, 1},
        {R"({"unisonVoices": 3})", e.unisonVoices, 2},
        {R"({"unisonVoices": 7})", e.unisonVoices, 4},
        {R"({"unisonVoices": 2})", e.unisonVoices, 2},
        {R"({"arpOctaves": 0})", e.arpOctaves, 1},
        {R"({"arpDivision": 12})", e.arpDivision, 8},
        {R"({"scaleRoot": -1})", e.scaleRoot, 0},
        {R"({"splitMidiNote": 10})", e.splitMidiNote, 21},
        {R"({"splitMode": 5})", e.splitMode, 2},
        {R"({"voiceMode": -2})", e.voiceMode, 0},
        {R"({"arpMode": 9})", e.arpMode, 5},
        {R"({"scaleMode": 6})", e.scaleMode, 5},
        {R"({"lfoShape": 4})", e.lfoShape, 3},
        {R"({"lfoTarget": 2})", e.lfoTarget, 2},
        {R"({"delayDivision": 7})", e.delayDivision, 4},
        {R"({"reverbMode": 6})", e.reverbMode, 5},
        {R"({"pitchBendRange": 7})", e.pitchBendRange, 2},
        {R"({"pitchBendRange": 24})", e.pitchBendRange, 12},
        {R"({"pitchBendRange": 12})", e.pitchBendRange, 12},
        {R"({"visualLatencyMs": 400})", e.visualLatencyMs, 250},
        {R"({"visualLatencyMs": -5})", e.visualLatencyMs, 0},
    };
    for (const auto& c : cases)
    {
        processor.applySynthParams (parse (c.json), false);
        EXPECT_EQ (c.field.load(), c.expected) << c.json;
    }

    processor.applySynthParams (parse (R"({"splitVelocity": 0.99, "parallelChordMode": true, "filterMode": 7})"),
                                false);
    EXPECT_FLOAT_EQ (e.splitVelocity.load(), 0.95f);
    EXPECT_TRUE (e.parallelChordMode.load());
    EXPECT_EQ (processor.layers[0].filterMode.load(), 3);
    EXPECT_EQ (processor.layers[1].filterMode.load(), 3);
    // Engine fields are not host parameters.
    EXPECT_EQ (host.totalValues(), 0);
}

TEST_F (SamplerSettingsTest, ArpeggiatorRequests)
{
    auto& e = processor.engineSettings;
    // Switching on raises nothing; switching a running arpeggiator off raises the reset once.
    processor.applySynthParams (parse (R"({"arpEnabled": true})"), false);
    EXPECT_TRUE (e.arpEnabled.load());
    EXPECT_FALSE (processor.arpResetRequest.load());
    processor.applySynthParams (parse (R"({"arpEnabled": false})"), false);
    EXPECT_TRUE (processor.arpResetRequest.exchange (false));
    processor.applySynthParams (parse (R"({"arpEnabled": false})"), false);
    EXPECT_FALSE (processor.arpResetRequest.load());

    // Every latch release raises the unlatch, also false over false; latching raises nothing.
    processor.applySynthParams (parse (R"({"arpLatch": true})"), false);
    EXPECT_TRUE (e.arpLatch.load());
    EXPECT_FALSE (processor.arpUnlatchRequest.load());
    for (int i = 0; i < 2; ++i)
    {
        processor.applySynthParams (parse (R"({"arpLatch": false})"), false);
        EXPECT_FALSE (e.arpLatch.load());
        EXPECT_TRUE (processor.arpUnlatchRequest.exchange (false)) << i;
    }
}

TEST_F (SamplerSettingsTest, PageTempoCountsOnlyWhileTheHostIsStopped)
{
    processor.applySynthParams (parse (R"({"bpm": 300})"), false);
    EXPECT_DOUBLE_EQ (processor.hostBpm.load(), 260.0);
    processor.applySynthParams (parse (R"({"bpm": 12})"), false);
    EXPECT_DOUBLE_EQ (processor.hostBpm.load(), 40.0);
    processor.hostIsPlaying = true;
    processor.applySynthParams (parse (R"({"bpm": 100})"), false);
    EXPECT_DOUBLE_EQ (processor.hostBpm.load(), 40.0);
}

TEST_F (SamplerSettingsTest, LoudnessModeRescalesBothLayers)
{
    // Layer A measured at -24 dB with peak 0.5, layer B at -6 dB (a cut).
    processor.layers[0].loudnessDb = -24.0f;
    processor.layers[0].peakLevel = 0.5f;
    processor.layers[1].loudnessDb = -6.0f;
    processor.layers[1].peakLevel = 0.9f;

    processor.applySynthParams (parse (R"({"luftsMode": "-18"})"), false);
    EXPECT_EQ (processor.engineSettings.luftsMode.load(), 2);
    EXPECT_NEAR (processor.layers[0].normGain.load(), 1.96f, 1e-4);                            // +6 dB, peak-limited
    EXPECT_NEAR (processor.layers[1].normGain.load(), std::pow (10.0f, -12.0f / 20.0f), 1e-5); // -12 dB

    processor.applySynthParams (parse (R"({"luftsMode": -14})"), false);
    EXPECT_EQ (processor.engineSettings.luftsMode.load(), 1);
    EXPECT_NEAR (processor.layers[1].normGain.load(), std::pow (10.0f, -8.0f / 20.0f), 1e-5);

    for (const char* off :
         {R"({"luftsMode": "off"})", R"({"luftsMode": ""})", R"({"luftsMode": -16})", R"({"luftsMode": "-14 LUFS"})"})
    {
        processor.engineSettings.luftsMode = 1;
        processor.applySynthParams (parse (off), false);
        EXPECT_EQ (processor.engineSettings.luftsMode.load(), 0) << off;
        EXPECT_FLOAT_EQ (processor.layers[0].normGain.load(), 1.0f) << off;
        EXPECT_FLOAT_EQ (processor.layers[1].normGain.load(), 1.0f) << off;
    }
}

// The texts "nan" and "inf" read as numbers; no clamp keeps a NaN out, so such values are
// skipped like any value of the wrong shape (a NaN tempo or split would reach the audio thread).
TEST_F (SamplerSettingsTest, NonFiniteNumbersAreSkipped)
{
    auto& e = processor.engineSettings;
    const double tempo = processor.hostBpm.load();
    const float split = e.splitVelocity.load();
    const float loopStart = processor.layers[0].loopStartNorm.load();
    processor.applySynthParams (parse (R"({"bpm": "nan", "splitVelocity": "inf", "arpOctaves": "nan"})"), false);
    processor.applyLayerParams (0, parse (R"({"loopStartNorm": "nan", "gain": "-inf"})"), false);
    EXPECT_DOUBLE_EQ (processor.hostBpm.load(), tempo);
    EXPECT_FLOAT_EQ (e.splitVelocity.load(), split);
    EXPECT_FLOAT_EQ (processor.layers[0].loopStartNorm.load(), loopStart);
    EXPECT_FLOAT_EQ (value ("layerAGain"), 0.85f);

    // Huge integers saturate instead of overflowing on their way to the clamp.
    processor.applySynthParams (parse (R"({"arpOctaves": 1e300, "scaleRoot": -1e300})"), false);
    EXPECT_EQ (e.arpOctaves.load(), 4);
    EXPECT_EQ (e.scaleRoot.load(), 0);
}
