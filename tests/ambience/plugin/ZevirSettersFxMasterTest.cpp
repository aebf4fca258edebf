// Effect-unit settings, chain order and their reset; master settings and the custom orbit
// path, as the page and scenes set them.

#include "ambience/engine/ZevirEngineSettings.h"
#include "tests/ambience/plugin/ZevirSettersFixture.h"

#include <functional>

using namespace deze::ambience;
using deze::test::ZevirSettersTest;

namespace
{
using Changes = std::map<juce::String, int>;
using Order = std::array<std::int32_t, numFxSlots>;

// The fieldsOf overloads flatten a unit's settings into a list of doubles, so that a whole unit
// can be compared with a default-constructed one in a single EXPECT_EQ. Switches and integers
// convert to double without loss. A field added to one of the structs has to be added to its list
// too, or the reset test will not notice when it is left behind.
std::vector<double> fieldsOf (const FractureParams& p)
{
    return {(double) p.enabled, (double) p.mode,   (double) p.sync, (double) p.rate, (double) p.depth,
            (double) p.shatter, (double) p.spread, (double) p.tone, (double) p.mix};
}
std::vector<double> fieldsOf (const CorrodeParams& p)
{
    return {(double) p.enabled, (double) p.driveMode, (double) p.noiseMode, (double) p.drive, (double) p.noise,
            (double) p.chaos,   (double) p.tone,      (double) p.outGain,   (double) p.mix};
}
std::vector<double> fieldsOf (const VortexParams& p)
{
    return {(double) p.enabled,  (double) p.stages, (double) p.sync,    (double) p.rate, (double) p.depth,
            (double) p.feedback, (double) p.center, (double) p.flutter, (double) p.mix};
}
std::vector<double> fieldsOf (const GravityParams& p)
{
    return {(double) p.enabled, (double) p.mode,     (double) p.subOct, (double) p.shiftHz, (double) p.sub,
            (double) p.spread,  (double) p.feedback, (double) p.tone,   (double) p.mix};
}
std::vector<double> fieldsOf (const VoidParams& p)
{
    return {(double) p.enabled,  (double) p.pingPong, (double) p.sync,     (double) p.freeze, (double) p.time,
            (double) p.feedback, (double) p.smear,    (double) p.darkness, (double) p.drift,  (double) p.mix};
}
} // namespace

TEST_F (ZevirSettersTest, ChainOrderIsTakenOnlyAsAPermutationOfTheSixUnits)
{
    // Layer 1 starts from the reversed order, so each refusal below has a known order that it must
    // leave in place.
    EXPECT_TRUE (processor->setLayerFxOrder (1, json ("[5, 4, 3, 2, 1, 0]")));
    EXPECT_EQ (layer (1).fxOrder, (Order{5, 4, 3, 2, 1, 0}));

    // The rows cover a duplicate, one entry too many, a unit above and one below the range, one
    // entry too few, an object, a string that only looks like an array, and a void value. The last
    // two orders are valid permutations, refused for their layer index alone.
    const struct
    {
        int layer;
        juce::var order;
    } refused[] = {
        {1, json ("[0, 1, 2, 3, 4, 4]")}, {1, json ("[0, 1, 2, 3, 4, 5, 0]")},
        {1, json ("[0, 1, 2, 3, 4, 6]")}, {1, json ("[0, 1, 2, 3, 4, -1]")},
        {1, json ("[0, 1, 2, 3, 4]")},    {1, json (R"({"0": 1})")},
        {1, juce::var ("[0,1,2,3,4,5]")}, {1, juce::var()},
        {4, json ("[0, 1, 2, 3, 4, 5]")}, {-1, json ("[0, 1, 2, 3, 4, 5]")},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE (juce::JSON::toString (c.order, true));
        EXPECT_FALSE (processor->setLayerFxOrder (c.layer, c.order));
        EXPECT_EQ (layer (1).fxOrder, (Order{5, 4, 3, 2, 1, 0}));
    }
    // The accepted order went to layer 1 and to no other layer.
    for (int i : {0, 2, 3})
        EXPECT_EQ (layer (i).fxOrder, defaultFxOrder);

    // Fractions are truncated like every integer setting.
    EXPECT_TRUE (processor->setLayerFxOrder (2, json ("[0.9, 1.5, 2, 3, 4, 5.99]")));
    // Truncation turns 0.9, 1.5 and 5.99 into 0, 1 and 5, which completes the permutation.
    // Rounding would give 1, 2 and 6, with 2 twice and 6 out of range, and the order would be
    // refused.
    EXPECT_EQ (layer (2).fxOrder, (Order{0, 1, 2, 3, 4, 5}));
}

TEST_F (ZevirSettersTest, EffectParamKnowsEachUnitsKeysAndRanges)
{
    // Kept for the end of the test, as one of the rows stores a curve preset on this layer.
    const auto droneLevels = layer (0).resonatorLevels;
    // The rows run in order on one processor, so a row can depend on an earlier one: the refused
    // "Feedback" expects the 0.75 left by the row before it, and the refused layer -1 reads the 0
    // that "resonatorMix" stored. Ranges belong to the unit, not to the key: "feedback" is held to
    // 0..0.75 in gravity, to -0.88..0.88 in vortex and to at most 0.98 in void.
    const struct
    {
        // Unit 0 is the resonator, 1 fracture, 2 corrode, 3 vortex, 4 gravity and 5 void. Layers
        // outside 0..3 and units from 6 up are refused, not clamped.
        int layer, unit;
        // Matched with its case, so "Feedback" is an unknown key.
        const char* key;
        juce::var value;
        // The expected return value. A value out of range is clamped and still counts as success,
        // as does text that reads as a number: "-400" is stored as -250. False means an unknown
        // layer, unit or key, or a layer setting such as "chordPreset" that this call does not
        // take.
        bool ok;
        // Reads the setting back from the processor's own members, apart from the host parameter.
        // In a refused row it reads a member that a wrongly accepted call could have changed, for
        // example layer 3 for the index 4.
        std::function<float (const DezeZevirAudioProcessor&)> field;
        float stored;
        const char* paramId; // the mirrored host parameter, or nullptr
    } cases[] = {
        {0, 4, "feedback", 0.9, true, [] (auto& p) { return p.layers[0].gravityParams.feedback.load(); }, 0.75f,
         "layerAGravityFeedback"},
        {0, 4, "Feedback", 0.1, false, [] (auto& p) { return p.layers[0].gravityParams.feedback.load(); }, 0.75f,
         nullptr},
        {0, 4, "feedback", -1, true, [] (auto& p) { return p.layers[0].gravityParams.feedback.load(); }, 0.0f,
         "layerAGravityFeedback"},
        {1, 3, "feedback", -2, true, [] (auto& p) { return p.layers[1].vortexParams.feedback.load(); }, -0.88f,
         "layerBVortexFeedback"},
        {1, 3, "feedback", 2, true, [] (auto& p) { return p.layers[1].vortexParams.feedback.load(); }, 0.88f,
         "layerBVortexFeedback"},
        {2, 5, "feedback", 2, true, [] (auto& p) { return p.layers[2].voidParams.feedback.load(); }, 0.98f,
         "layerCVoidFeedback"},
        {2, 2, "outGain", 3, true, [] (auto& p) { return p.layers[2].corrodeParams.outGain.load(); }, 1.5f,
         "layerCCorrodeOutGain"},
        {2, 4, "shiftHz", "-400", true, [] (auto& p) { return p.layers[2].gravityParams.shiftHz.load(); }, -250.0f,
         "layerCGravityShiftHz"},
        {3, 1, "mode", 7.8, true, [] (auto& p) { return (float) p.layers[3].fractureParams.mode.load(); }, 3.0f,
         nullptr},
        {3, 2, "noiseMode", -2, true, [] (auto& p) { return (float) p.layers[3].corrodeParams.noiseMode.load(); }, 0.0f,
         nullptr},
        {3, 5, "pingPong", false, true, [] (auto& p) { return (float) p.layers[3].voidParams.pingPong.load(); }, 0.0f,
         nullptr},
        {3, 3, "stages", 2, true, [] (auto& p) { return (float) p.layers[3].vortexParams.stages.load(); }, 2.0f,
         nullptr},
        {0, 0, "q", 20, true, [] (auto& p) { return p.layers[0].resonatorQ.load(); }, 12.0f, "layerAResoQ"},
        {0, 0, "resonatorMix", -1, true, [] (auto& p) { return p.layers[0].resonatorMix.load(); }, 0.0f,
         "layerAResoMix"},
        {0, 0, "enabled", false, true, [] (auto& p) { return (float) p.layers[0].filterEnabled.load(); }, 0.0f,
         nullptr},
        {0, 0, "waveSyncDiv", 12.7, true, [] (auto& p) { return (float) p.layers[0].waveSyncDiv.load(); }, 9.0f,
         "layerAResoSyncDiv"},
        {0, 0, "lpfHz", 50, true, [] (auto& p) { return p.layers[0].lpfHz.load(); }, 200.0f, nullptr},
        {0, 0, "curvePreset", 3, true, [] (auto& p) { return (float) p.layers[0].curvePreset.load(); }, 3.0f, nullptr},
        {0, 0, "chordPreset", 2, false, [] (auto& p) { return (float) p.layers[0].chordPreset.load(); }, 0.0f, nullptr},
        {0, 0, "spectralDrift", 0.9, false, [] (auto& p) { return p.layers[0].spectralDrift.load(); }, 0.22f, nullptr},
        {0, 0, "slope24dB", false, false, [] (auto& p) { return (float) p.layers[0].slope24dB.load(); }, 1.0f, nullptr},
        {0, 0, "resonatorLevels", json ("[0, 0]"), false, [] (auto& p) { return p.layers[0].resonatorLevels[0]; },
         0.82f, nullptr},
        {0, 1, "", 1, false, [] (auto& p) { return (float) p.layers[0].fractureParams.enabled.load(); }, 0.0f, nullptr},
        {4, 0, "mix", 0.5, false, [] (auto& p) { return p.layers[3].resonatorMix.load(); }, 1.0f, nullptr},
        {-1, 0, "mix", 0.5, false, [] (auto& p) { return p.layers[0].resonatorMix.load(); }, 0.0f, nullptr},
        {0, 6, "mix", 0.5, false, [] (auto& p) { return p.layers[0].voidParams.mix.load(); }, 0.45f, nullptr},
        {0, 255, "mix", 0.5, false, [] (auto& p) { return p.layers[0].voidParams.mix.load(); }, 0.45f, nullptr},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.layer) + " " + juce::String (c.unit) + " " + c.key);
        // Clears the log so that the counts below belong to this row alone.
        host->clear();
        EXPECT_EQ (processor->setLayerFxParam (c.layer, c.unit, c.key, c.value, false), c.ok);
        EXPECT_FLOAT_EQ (c.field (*processor), c.stored);
        if (c.paramId != nullptr)
        {
            // Comparing the whole map shows both that the mirrored parameter changed exactly once
            // and that no other parameter moved.
            EXPECT_EQ (host->changed(), (Changes{{c.paramId, 1}}));
            // The host parameter goes through its normalised range and back, so it gets a wider
            // tolerance than the member.
            EXPECT_NEAR (param (c.paramId), c.stored, 1e-4f);
        }
        else
        {
            // Holds for two kinds of rows: refused calls, and settings such as modes and switches
            // that have no host parameter.
            EXPECT_EQ (host->totalChanges(), 0);
        }
    }

    // The resonator's curve preset is stored; the levels are refilled only by layer settings.
    EXPECT_EQ (layer (0).resonatorLevels, droneLevels);
}

TEST_F (ZevirSettersTest, BulkAppliesOrderSlotAndUnitObjects)
{
    auto& b = layer (1);
    // The slot is clamped to 0..5, so 9 becomes 5 here and -4 becomes 0 below.
    EXPECT_TRUE (processor->setLayerFxBulk (1, json (R"({"selectedFxSlot": 9})"), false));
    EXPECT_EQ (b.selectedFxSlot.load(), 5);
    EXPECT_TRUE (processor->setLayerFxBulk (1, json (R"({"selectedFxSlot": -4})"), false));
    EXPECT_EQ (b.selectedFxSlot.load(), 0);

    // A unit that is not an object changes nothing, and the call still succeeds.
    EXPECT_TRUE (processor->setLayerFxBulk (1, json (R"({"fracture": 1})"), false));
    EXPECT_EQ (fieldsOf (b.fractureParams), fieldsOf (FractureParams{}));
    EXPECT_EQ (host->totalChanges(), 0);

    // The settings as a whole must be an object and the layer must exist; otherwise the call
    // fails, unlike the unit of the wrong type above, which is passed over.
    EXPECT_FALSE (processor->setLayerFxBulk (1, juce::var (1), false));
    EXPECT_FALSE (processor->setLayerFxBulk (1, json ("[1, 2]"), false));
    EXPECT_FALSE (processor->setLayerFxBulk (4, json (R"({"selectedFxSlot": 3})"), false));
    EXPECT_EQ (b.selectedFxSlot.load(), 0);

    // A refused order is ignored; unknown names are skipped; each unit gets its own keys.
    EXPECT_TRUE (processor->setLayerFxBulk (1, json (R"({"fxOrder": [0, 1, 2, 3, 4, 4],
                                                      "fracture": {"rate": 0.1, "Mix": 0.2, "mix": 0.3},
                                                      "void": {"freeze": true, "mix": 0.9},
                                                      "resonator": {"q": 4, "chordPreset": 3}})"),
                                            false));
    // The duplicate 4 makes the order invalid, but only the order is dropped; the units in the
    // same object are still applied.
    EXPECT_EQ (b.fxOrder, defaultFxOrder);
    EXPECT_FLOAT_EQ (b.fractureParams.rate, 0.1f);
    // The value of "mix" and not of "Mix", which differs in case and is skipped as unknown.
    EXPECT_FLOAT_EQ (b.fractureParams.mix, 0.3f);
    EXPECT_TRUE (b.voidParams.freeze.load());
    EXPECT_FLOAT_EQ (b.voidParams.mix, 0.9f);
    EXPECT_FLOAT_EQ (b.resonatorQ, 4.0f);
    // The chord preset is a layer setting, not a key of the resonator unit, so it stays at 0 while
    // "q" beside it is stored.
    EXPECT_EQ (b.chordPreset.load(), 0);
    // The log is not cleared anywhere in this test, so the map covers every call since the start.
    // The void freeze is missing from it because that switch is not mirrored to the host.
    EXPECT_EQ (
        host->changed(),
        (Changes{{"layerBFractureRate", 1}, {"layerBFractureMix", 1}, {"layerBVoidMix", 1}, {"layerBResoQ", 1}}));
}

TEST_F (ZevirSettersTest, EffectValuesResetPutsTheUnitsBackAndLeavesTheResonator)
{
    auto& c = layer (2);
    // Every setting of the five units away from its default, and a few resonator settings.
    processor->setLayerFxBulk (2, json (R"({"fxOrder": [5, 4, 3, 2, 1, 0], "selectedFxSlot": 3,
        "fracture": {"enabled": true, "mode": 2, "sync": false, "rate": 0.9},
        "corrode": {"enabled": true, "driveMode": 3, "noiseMode": 2, "outGain": 1.2},
        "vortex": {"enabled": true, "stages": 2, "sync": true, "feedback": -0.5},
        "gravity": {"enabled": true, "mode": 1, "subOct": 1},
        "void": {"enabled": true, "pingPong": false, "sync": false, "freeze": true, "mix": 0.1},
        "resonator": {"q": 7, "mix": 0.3}})"),
                               false);
    // The curve preset goes in as a layer setting because that route refills the resonator levels,
    // which the bulk call does not do. The levels are copied right after it and must survive the
    // reset.
    processor->applyLayerParams (2, json (R"({"curvePreset": 4})"), false);
    const auto levels = c.resonatorLevels;
    // If the settings above had not been taken, the comparisons after the reset would prove
    // nothing, so the test stops here.
    ASSERT_NE (fieldsOf (c.fractureParams), fieldsOf (FractureParams{}));

    host->clear();
    // Takes only a layer and no values: despite its name it puts the five effect units, the
    // selected slot and the chain order back to their defaults.
    processor->setLayerFxValues (2);

    EXPECT_EQ (fieldsOf (c.fractureParams), fieldsOf (FractureParams{}));
    EXPECT_EQ (fieldsOf (c.corrodeParams), fieldsOf (CorrodeParams{}));
    EXPECT_EQ (fieldsOf (c.vortexParams), fieldsOf (VortexParams{}));
    EXPECT_EQ (fieldsOf (c.gravityParams), fieldsOf (GravityParams{}));
    EXPECT_EQ (fieldsOf (c.voidParams), fieldsOf (VoidParams{}));
    EXPECT_EQ (c.selectedFxSlot.load(), 0);
    // The order is written out as numbers, so this check does not follow a change of
    // defaultFxOrder.
    EXPECT_EQ (c.fxOrder, (Order{4, 2, 1, 0, 3, 5}));

    // Only the parameters that had moved are set, back to their defaults.
    EXPECT_EQ (host->changed(), (Changes{{"layerCFractureRate", 1},
                                         {"layerCCorrodeOutGain", 1},
                                         {"layerCVortexFeedback", 1},
                                         {"layerCVoidMix", 1}}));
    // Walks the parameter table instead of a fixed list, so an effect parameter added later under
    // one of these prefixes is checked without touching the test. The table has one default per
    // layer, and index 2 is the one for layer C.
    for (const auto& spec : layerParameterTemplate())
    {
        const juce::String suffix (spec.suffix);
        if (suffix.startsWith ("Fracture") || suffix.startsWith ("Corrode") || suffix.startsWith ("Vortex") ||
            suffix.startsWith ("Gravity") || suffix.startsWith ("Void"))
        {
            EXPECT_NEAR (param (layerParameterId (2, suffix)), spec.defaults[2], 1e-4f) << suffix;
        }
    }

    // The resonator keeps the 7 and 0.3 from the bulk call, and its levels are the ones the curve
    // preset filled in.
    EXPECT_FLOAT_EQ (c.resonatorQ, 7.0f);
    EXPECT_FLOAT_EQ (c.resonatorMix, 0.3f);
    EXPECT_EQ (c.resonatorLevels, levels);

    // Other layers and a bad index are left alone.
    processor->setLayerFxValues (4);
    // An index outside 0..3 is ignored here; the method reports nothing, so only the unchanged
    // state can show it.
    processor->setLayerFxValues (-1);
    EXPECT_EQ (layer (1).fxOrder, defaultFxOrder);
}

TEST_F (ZevirSettersTest, MasterParamsClampIntoMembersAndHostParameters)
{
    auto& p = *processor;
    // Each row pairs an object with a check that runs after it is applied. The processor is shared
    // by all rows, and what a row stores stays: the tempo 97.5 and the playing flag are looked at
    // again at the end. Integer settings are cut off and not rounded, so a reverb mode of 2.9
    // gives 2.
    const struct
    {
        const char* json;
        // The lambdas capture by reference and are called inside this test, while the processor
        // and the fixture are still there.
        std::function<void()> check;
    } cases[] = {
        {R"({"orbitShape": 9})", [&] { EXPECT_EQ (p.orbitShape.load(), 6); }},
        {R"({"orbitShape": -2})", [&] { EXPECT_EQ (p.orbitShape.load(), 0); }},
        {R"({"orbitBars": 0.1})", [&] { EXPECT_DOUBLE_EQ (p.orbitBars.load(), 0.25); }},
        {R"({"orbitBars": 40})", [&] { EXPECT_DOUBLE_EQ (p.orbitBars.load(), 32.0); }},
        {R"({"bpm": 500})", [&] { EXPECT_DOUBLE_EQ (p.bpm.load(), 300.0); }},
        {R"({"bpm": "97.5"})", [&] { EXPECT_DOUBLE_EQ (p.bpm.load(), 97.5); }},
        {R"({"visualLatencyMs": -5})", [&] { EXPECT_EQ (p.visualLatencyMs.load(), 0); }},
        {R"({"visualLatencyMs": 300})", [&] { EXPECT_EQ (p.visualLatencyMs.load(), 250); }},
        {R"({"reverbMode": 2.9})", [&] { EXPECT_EQ (p.reverbMode.load(), 2); }},
        {R"({"reverbMode": -1})", [&] { EXPECT_EQ (p.reverbMode.load(), 0); }},
        {R"({"scenePlaying": true, "syncToHost": false, "midiGateMode": 1, "morphMacroCoupling": 0})",
         [&]
         {
             EXPECT_TRUE (p.scenePlaying.load());
             EXPECT_FALSE (p.syncToHost.load());
             // The numbers 1 and 0 are accepted for switches, as are true and false.
             EXPECT_TRUE (p.midiGateMode.load());
             EXPECT_FALSE (p.morphMacroCoupling.load());
         }},
        {R"({"masterVolume": 2})", [&] { EXPECT_FLOAT_EQ (param ("masterVolume"), 1.4f); }},
        {R"({"globalFreeze": true})", [&] { EXPECT_EQ (param ("globalFreeze"), 1.0f); }},
        {R"({"globalFreeze": 0})", [&] { EXPECT_EQ (param ("globalFreeze"), 0.0f); }},
        {R"({"morphX": 0.25, "morphY": -3, "motionSpeed": 2, "masterFilterTilt": -0.5,
             "shimmerMix": 0.4, "tapeAge": 0.3, "stereoWidth": 3})",
         [&]
         {
             EXPECT_FLOAT_EQ (param ("morphX"), 0.25f);
             // -3 is clamped to the lower end, 0, just as the stereo width of 3 below is clamped
             // to 2.
             EXPECT_FLOAT_EQ (param ("morphY"), 0.0f);
             EXPECT_NEAR (param ("motionSpeed"), 2.0f, 1e-4f);
             EXPECT_FLOAT_EQ (param ("masterFilterTilt"), -0.5f);
             EXPECT_FLOAT_EQ (param ("shimmerMix"), 0.4f);
             EXPECT_FLOAT_EQ (param ("tapeAge"), 0.3f);
             EXPECT_FLOAT_EQ (param ("stereoWidth"), 2.0f);
             // Seven keys give seven changes, one for each, including the two clamped values. The
             // count relies on the log being cleared before the row.
             EXPECT_EQ (host->totalChanges(), 7);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        // Forgets the changes of the rows before, so a row that counts sees its own only.
        host->clear();
        p.applyMasterParams (json (c.json), false);
        c.check();
    }

    // An empty object or a value that is not an object changes nothing.
    host->clear();
    // An array is not searched for objects inside it: its tempo of 60 must not be applied.
    for (const auto& nothing : {json ("{}"), juce::var (3), json (R"([{"bpm": 60}])"), juce::var()})
        p.applyMasterParams (nothing, false);
    EXPECT_EQ (host->totalChanges(), 0);
    // Still the tempo from the row that gave it as text, the last one to set it.
    EXPECT_DOUBLE_EQ (p.bpm.load(), 97.5);
    EXPECT_TRUE (p.scenePlaying.load());
}

TEST_F (ZevirSettersTest, LoudnessModeRecomputesEveryLayersGain)
{
    // Chosen to reach each branch of the gain: the first is quiet enough to hit the upper limit,
    // the second needs a moderate boost, the third has to be turned down, and the last is so quiet
    // that its gain stays at 1.
    const float lufs[] = {-30.0f, -24.0f, -10.0f, -90.0f}; // loaded or not, all follow
    for (int i = 0; i < 4; ++i)
        layer (i).loudnessLufs = lufs[i];

    // The gain lifts a layer from its loudness to the target, by 10 dB at most. With "-18" the
    // layer at -24 gets +6 dB, a factor of 1.995, and the one at -10 gets -8 dB, 0.398; the one at
    // -30 would need +12 dB and stops at +10, 3.162. "-16" has the same result as "off", and as it
    // follows "-14" it also shows that the earlier mode is not kept.
    const struct
    {
        juce::var mode;
        // The stored mode is a number: 0 for "off", 1 for "-14" and 2 for "-18".
        int selected;
        float gains[4];
    } cases[] = {
        {"-18", 2, {3.1622777f, 1.9952623f, 0.39810717f, 1.0f}}, {"off", 0, {1.0f, 1.0f, 1.0f, 1.0f}},
        {"-14", 1, {3.1622777f, 3.1622777f, 0.63095734f, 1.0f}}, {"-16", 0, {1.0f, 1.0f, 1.0f, 1.0f}},
        {-14, 1, {3.1622777f, 3.1622777f, 0.63095734f, 1.0f}}, // a number reads as its text
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode.toString());
        // The smart pointer holds a reference of its own, and the var made from the raw pointer
        // below adds a second one, so the object lives until both are gone.
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        object->setProperty ("luftsMode", c.mode);
        processor->applyMasterParams (juce::var (object.get()), true);
        EXPECT_EQ (processor->luftsMode.load(), c.selected);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR (layer (i).loudnessGain, c.gains[i], 1e-5f) << i;
    }
}

TEST_F (ZevirSettersTest, OrbitPathKeepsUpTo512ClampedPoints)
{
    // Copies the path into pairs, which compare and print as a whole and can be written as a
    // literal in the checks.
    auto pathOf = [&]
    {
        std::vector<std::pair<float, float>> points;
        for (const auto& point : processor->customOrbitPath)
            points.emplace_back (point.x, point.y);
        return points;
    };
    using Points = std::vector<std::pair<float, float>>;

    // A point may be an object with x and y or an array of two. Both coordinates are held to 0..1,
    // so 1.5 becomes 1.
    processor->setCustomOrbitPath (json (R"([{"x": 0.2, "y": 0.3}, [0.8, 1.5]])"));
    EXPECT_EQ (pathOf(), (Points{{0.2f, 0.3f}, {0.8f, 1.0f}}));
    EXPECT_EQ (processor->orbitShape.load(), 6);

    juce::Array<juce::var> many;
    for (int i = 0; i < 600; ++i)
        many.add (juce::Array<juce::var>{i / 600.0, 1.0 - i / 600.0});
    // The call before has already left the shape at 6, so it is moved away first; otherwise the
    // check after the long path could not fail.
    processor->orbitShape = 2;
    processor->setCustomOrbitPath (many);
    ASSERT_EQ (processor->customOrbitPath.size(), 512u);
    // Point 511 is still the one given at that position, 511 / 600 or about 0.852: the path is cut
    // after 512 points, not thinned out over its full length.
    EXPECT_FLOAT_EQ (processor->customOrbitPath[511].x, (float) (511 / 600.0));
    EXPECT_EQ (processor->orbitShape.load(), 6);

    // One point, or none, leaves the shape as it was.
    processor->orbitShape = 3;
    processor->setCustomOrbitPath (json (R"([{"x": 0.5}])"));
    // The single point still replaces the old path, with 0 for its missing y; only the switch to
    // shape 6 needs two points.
    EXPECT_EQ (pathOf(), (Points{{0.5f, 0.0f}}));
    EXPECT_EQ (processor->orbitShape.load(), 3);

    processor->setCustomOrbitPath (juce::var());
    // A value that is no list clears the path and is not ignored.
    EXPECT_TRUE (processor->customOrbitPath.empty());
    EXPECT_EQ (processor->orbitShape.load(), 3);

    // Elements that are neither objects nor arrays of two are skipped.
    processor->setCustomOrbitPath (json (R"([1, "a", [0.1], {"x": -1, "y": "0.5"}, [0.3, 0.4, 9], null])"));
    // Of the six elements two remain. The object has its x raised from -1 to 0 and its y read from
    // text, and the array of three gives its first two numbers. The array with one number is
    // dropped and not filled up with 0.
    EXPECT_EQ (pathOf(), (Points{{0.0f, 0.5f}, {0.3f, 0.4f}}));
    // Two points are enough to switch from the 3 left above to the custom shape.
    EXPECT_EQ (processor->orbitShape.load(), 6);
}

// The lists the page builds from the engine's table reach no value outside their rows: the
// setters hold a layer's engine and the orbit figure to them, and a new processor starts on
// the rows' defaults.
TEST_F (ZevirSettersTest, EngineListsAreHeldToTheirRows)
{
    auto& p = *processor;
    // Layer A plays the sample player from the start (the later layers' roles start others).
    EXPECT_EQ (layer (0).engineMode.load(), (int) engineModeSetting.defaultValue);
    EXPECT_EQ (p.orbitShape.load(), (int) orbitShapeSetting.defaultValue);
    // One value far below the range, one far above it and an ordinary one.
    for (const double value : {-1.0e9, 1.0e9, 1.0})
    {
        SCOPED_TRACE (value);
        auto* layerValues = new juce::DynamicObject();
        // The key comes from the table's row, so the test sends the same name that the lists are
        // built with. The var below takes over the new object through its reference count.
        layerValues->setProperty (engineModeSetting.id, value);
        p.applyLayerParams (0, juce::var (layerValues), false);
        // The expected value is the row's own clamp and not a number repeated here, so a range
        // changed in the table but not followed by the setter fails this check.
        EXPECT_EQ (layer (0).engineMode.load(), (int) engineModeSetting.clamp (value));
        auto* masterValues = new juce::DynamicObject();
        masterValues->setProperty (orbitShapeSetting.id, value);
        p.applyMasterParams (juce::var (masterValues), false);
        EXPECT_EQ (p.orbitShape.load(), (int) orbitShapeSetting.clamp (value));
    }
}
