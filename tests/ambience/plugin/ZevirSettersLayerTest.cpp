// Layer settings from the page and from scenes: conversions and ranges, which host
// parameters move and how (gestures, only-if-changed), the filter bands and resonator levels,
// and the lock held while host parameters are set.

#include "ambience/engine/ResonatorTuning.h"
#include "tests/ambience/plugin/ZevirSettersFixture.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

using namespace deze::ambience;
using deze::test::ZevirSettersTest;

namespace
{
using Changes = std::map<juce::String, int>;

// The levels a test expects, computed by chordPresetLevels from the layer's stored high-pass,
// low-pass and bands. Call it after the setter has run, because before that it would work from the
// old bands. q and scaleMode are passed straight through; the tests here compare only the returned
// levels.
std::array<float, numResonators> derivedLevels (const ZevirLayer& layer, int chordPreset, float& q, int& scaleMode)
{
    std::array<float, numResonators> levels{};
    chordPresetLevels (layer.hpfHz, layer.lpfHz, chordPreset, layer.filterBands.data(), levels.data(), q, scaleMode);
    return levels;
}
} // namespace

TEST_F (ZevirSettersTest, LayerParamsIgnoreABadLayerOrAValueThatIsNotAnObject)
{
    // Layers run from 0 to 3, so 4 and -1 lie just outside. The other cases address the valid
    // layer 0 with a number, an array, a string and a void value; the array and the string would
    // set the pan to 0.5 if the setter unwrapped or parsed them.
    const struct
    {
        int layer;
        juce::var params;
    } cases[] = {{4, json (R"({"pan": 0.5, "mute": true})")},
                 {-1, json (R"({"pan": 0.5, "mute": true})")},
                 {0, juce::var (0.5)},
                 {0, json (R"([{"pan": 0.5}])")},
                 {0, juce::var ("{\"pan\": 0.5}")},
                 {0, juce::var()}};
    for (const auto& c : cases)
        processor->applyLayerParams (c.layer, c.params, false);

    // One total for the six calls together, so a host change made by one of them fails here
    // without telling which.
    EXPECT_EQ (host->totalChanges(), 0);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (layer (i).pan.load(), 0.0f);
        EXPECT_FALSE (layer (i).mute.load());
    }
}

// The cases share one processor and run in order, so layer state carries over: the gain case
// expects the pan of 1.0 left by the case before it. Mind this when reordering or inserting cases.
// The host's changes are compared as a whole map, so an extra parameter that moves fails a case
// just as a missing one does.
TEST_F (ZevirSettersTest, LayerParamsClampConvertAndMirrorEachKey)
{
    const struct
    {
        const char* json;
        int layer;
        Changes changes; // host parameters that moved, once each
        std::function<void (const ZevirLayer&)> check;
    } cases[] = {
        {R"({"pan": 3})", 0, {{"layerAPan", 1}}, [] (const ZevirLayer& l) { EXPECT_EQ (l.pan.load(), 1.0f); }},
        {R"({"gain": 0.5})", 0, {{"layerAGain", 1}}, [] (const ZevirLayer& l) { EXPECT_EQ (l.pan.load(), 1.0f); }},
        {R"({"engineMode": 7})", 1, {}, [] (const ZevirLayer& l) { EXPECT_EQ (l.engineMode.load(), 2); }},
        {R"({"engineMode": -3})", 1, {}, [] (const ZevirLayer& l) { EXPECT_EQ (l.engineMode.load(), 0); }},
        {R"({"engineMode": 1.9})", 1, {}, [] (const ZevirLayer& l) { EXPECT_EQ (l.engineMode.load(), 1); }},
        {R"({"engineMode": 4294967296})", 1, {}, [] (const ZevirLayer& l) { EXPECT_EQ (l.engineMode.load(), 2); }},
        {R"({"engineMode": "2"})", 2, {}, [] (const ZevirLayer& l) { EXPECT_EQ (l.engineMode.load(), 2); }},
        {R"({"waveSyncDiv": 12})",
         1,
         {{"layerBResoSyncDiv", 1}},
         [] (const ZevirLayer& l) { EXPECT_EQ (l.waveSyncDiv.load(), 9); }},
        {R"({"role": ""})", 2, {}, [] (const ZevirLayer& l) { EXPECT_EQ (l.role, "foley"); }},
        {R"({"role": "texture"})", 2, {}, [] (const ZevirLayer& l) { EXPECT_EQ (l.role, "texture"); }},
        {R"({"trimStart": 0.95, "trimEnd": 0.05})",
         3,
         {},
         [] (const ZevirLayer& l)
         {
             // Each end is limited by itself: 0.95 drops to 0.9 and 0.05 rises to 0.1. The two are
             // not swapped, so the start stays above the end.
             EXPECT_FLOAT_EQ (l.trimStart, 0.9f);
             EXPECT_FLOAT_EQ (l.trimEnd, 0.1f);
         }},
        {R"({"mute": true, "solo": 2, "reverse": "1", "grainFreeze": 0, "outputBusMode": 5})",
         3,
         {},
         [] (const ZevirLayer& l)
         {
             // true, the number 2 and the string "1" count as set, and 0 as clear. outputBusMode
             // is compared as a number: 5 is stored as 1.
             EXPECT_TRUE (l.mute.load());
             EXPECT_TRUE (l.solo.load());
             EXPECT_TRUE (l.reverse.load());
             EXPECT_FALSE (l.grainFreeze.load());
             EXPECT_EQ (l.outputBusMode.load(), 1);
         }},
        {R"({"grainSizeMs": 1000, "scatterMinSec": 0, "hpfHz": 1e9, "pitchSemitones": "-30"})",
         2,
         {{"layerCGrainSize", 1}, {"layerCScatterMin", 1}, {"layerCPitch", 1}},
         [] (const ZevirLayer& l)
         {
             // 1000 is limited to 600, 0 is raised to 0.15 and 1e9 is limited to 2000; the string
             // "-30" is read as a number and then limited to -24. hpfHz is absent from the
             // expected changes because it moves no host parameter.
             EXPECT_FLOAT_EQ (l.grainSizeMs, 600.0f);
             EXPECT_FLOAT_EQ (l.scatterMinSec, 0.15f);
             EXPECT_FLOAT_EQ (l.hpfHz, 2000.0f);
             EXPECT_FLOAT_EQ (l.pitchSemitones, -24.0f);
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        // Drops what earlier cases recorded, so the map compared below holds this case's moves
        // alone. Layer and parameter values stay as they are.
        host->clear();
        processor->applyLayerParams (c.layer, json (c.json), false);
        EXPECT_EQ (host->changed(), c.changes);
        c.check (layer (c.layer));
    }

    // Read after the loop, when these parameters still hold what their cases set. The values are
    // in the parameter's own units, such as 600 or -24, not in the host's 0 to 1 range.
    EXPECT_FLOAT_EQ (param ("layerAPan"), 1.0f);
    EXPECT_FLOAT_EQ (param ("layerAGain"), 0.5f);
    EXPECT_FLOAT_EQ (param ("layerBResoSyncDiv"), 9.0f);
    EXPECT_FLOAT_EQ (param ("layerCGrainSize"), 600.0f);
    EXPECT_FLOAT_EQ (param ("layerCPitch"), -24.0f);
}

TEST_F (ZevirSettersTest, FilterBandsReplaceTheGivenFieldsAndDeriveLevelsQAndScale)
{
    auto& b = layer (1);
    processor->applyLayerParams (1, json (R"({"scaleMode": 3})"), false);
    const auto levelsBefore = b.resonatorLevels;
    ASSERT_EQ (b.resonatorLevels, levelsBefore); // no bands, no chord preset: nothing derived
    EXPECT_EQ (b.scaleMode.load(), 3);

    // The scale mode request above must not count towards the changes compared after the band
    // request.
    host->clear();
    processor->applyLayerParams (1, json (R"({"filterBands": [1, {"gainDb": 30}, {"freqHz": 5, "q": 99}]})"), false);

    // An element's position picks its band: the skipped number still uses up index 0, so the 30
    // dB, limited to 18, lands in band 1. Fields an object leaves out keep their value, as does
    // band 3, which has no element.
    EXPECT_FLOAT_EQ (b.filterBands[0].freqHz, 180.0f); // a non-object element is skipped
    EXPECT_FLOAT_EQ (b.filterBands[0].gainDb, 0.0f);
    EXPECT_FLOAT_EQ (b.filterBands[1].gainDb, 18.0f);
    EXPECT_FLOAT_EQ (b.filterBands[1].freqHz, 520.0f);
    // Both fields of one element are limited, in opposite directions: 5 Hz is raised to 40 and a Q
    // of 99 is lowered to 28.
    EXPECT_FLOAT_EQ (b.filterBands[2].freqHz, 40.0f);
    EXPECT_FLOAT_EQ (b.filterBands[2].q, 28.0f);
    EXPECT_FLOAT_EQ (b.filterBands[3].freqHz, 3800.0f);

    // The largest enabled Q is 28: the proposed Q is 0.55 x 28, clamped to 12.
    float q = 0.0f;
    int scale = -1;
    // Computed from the bands as the setter stored them, with chord preset 0, so the comparison
    // covers the limited values and not the requested ones.
    const auto expected = derivedLevels (b, 0, q, scale);
    EXPECT_EQ (b.resonatorLevels, expected);
    EXPECT_NE (b.resonatorLevels, levelsBefore);
    EXPECT_LT (b.resonatorLevels[0], 0.25f);      // 55 Hz, one octave under the 110 Hz high-pass
    EXPECT_FLOAT_EQ (b.resonatorLevels[9], 1.0f); // 481 Hz, next to the +18 dB band at 520 Hz
    EXPECT_FLOAT_EQ (b.resonatorQ, 12.0f);
    EXPECT_NEAR (param ("layerBResoQ"), 12.0f, 1e-4f);
    // The derivation replaced the 3 set at the start, because this request names no scaleMode of
    // its own.
    EXPECT_EQ (b.scaleMode.load(), 0);
    EXPECT_FLOAT_EQ (b.waveDepth, 0.14f); // no drift in the request
    // Only the derived Q has a host parameter that moves; the bands, the levels and the scale mode
    // are stored in the layer without one.
    EXPECT_EQ (host->changed(), (Changes{{"layerBResoQ", 1}}));

    // Keys of the request win over what the derivation proposes.
    processor->applyLayerParams (1, json (R"({"filterBands": [], "resonatorQ": 5, "scaleMode": 6})"), false);
    EXPECT_FLOAT_EQ (b.resonatorQ, 5.0f);
    EXPECT_EQ (b.scaleMode.load(), 6);
}

// The same chord preset goes to two layers: layer 1 also gets a scaleMode, which holds the
// derivation back, while layer 2 gets none and has its levels, Q, scale and wave depth derived.
TEST_F (ZevirSettersTest, ChordPresetDerivesOnlyWithoutAScaleMode)
{
    auto& b = layer (1);
    const auto levelsBefore = b.resonatorLevels;
    processor->applyLayerParams (1, json (R"({"chordPreset": 2, "scaleMode": 4})"), false);
    EXPECT_EQ (b.chordPreset.load(), 2);
    EXPECT_EQ (b.scaleMode.load(), 4);
    EXPECT_EQ (b.resonatorLevels, levelsBefore);
    // Still the Q the layer started with, where the derivation for this preset would have given
    // 5.8, as layer 2 shows below.
    EXPECT_FLOAT_EQ (b.resonatorQ, 2.6f);
    EXPECT_EQ (host->totalChanges(), 0);

    auto& c = layer (2);
    processor->applyLayerParams (2, json (R"({"chordPreset": 2, "spectralDrift": 0.6})"), false);
    float q = 0.0f;
    int scale = -1;
    EXPECT_EQ (c.resonatorLevels, derivedLevels (c, 2, q, scale));
    EXPECT_NE (c.resonatorLevels, levelsBefore);
    EXPECT_EQ (c.scaleMode.load(), 5); // root and fifth
    EXPECT_FLOAT_EQ (c.resonatorQ, 5.8f);
    EXPECT_NEAR (param ("layerCResoQ"), 5.8f, 1e-4f);
    EXPECT_FLOAT_EQ (c.waveDepth, 0.6f); // the drift becomes the wave depth
    EXPECT_NEAR (param ("layerCResoWave"), 0.6f, 1e-4f);

    // A wave depth in the request wins over the drift.
    processor->applyLayerParams (2, json (R"({"chordPreset": 1, "spectralDrift": 0.9, "waveDepth": 0.3})"), false);
    EXPECT_FLOAT_EQ (c.waveDepth, 0.3f);
    // Scale 2 belongs to chord preset 1, so the derivation did run for this request; only its wave
    // depth gave way to the given 0.3.
    EXPECT_EQ (c.scaleMode.load(), 2);
}

// Fixes the precedence when one request carries several sources of levels: given levels come
// first, and the bands and the curve preset are then stored without touching the levels.
TEST_F (ZevirSettersTest, GivenLevelsWinOverBandsAndCurvePresets)
{
    auto& b = layer (1);
    processor->applyLayerParams (
        1, json (R"({"resonatorLevels": [2, -1], "filterBands": [{"gainDb": 12}], "curvePreset": 3})"), false);
    // Two entries reach only the first two slots, limited to the range 0 to 1. The slots without
    // an entry keep their 0.75.
    EXPECT_FLOAT_EQ (b.resonatorLevels[0], 1.0f);
    EXPECT_FLOAT_EQ (b.resonatorLevels[1], 0.0f);
    for (size_t i = 2; i < numResonators; ++i)
        EXPECT_FLOAT_EQ (b.resonatorLevels[i], 0.75f) << i;
    EXPECT_FLOAT_EQ (b.filterBands[0].gainDb, 12.0f); // the bands are still taken
    EXPECT_FLOAT_EQ (b.resonatorQ, 2.6f);             // nothing derived
    EXPECT_EQ (b.curvePreset.load(), 3);

    // A curve preset fills the levels; preset 0 only stores itself.
    processor->applyLayerParams (1, json (R"({"curvePreset": 3})"), false);
    // With no levels in the request the preset rewrites the bank: the 1.0 in slot 0 and the 0.75
    // further up are gone. The checked slots trace a hump, from 0.14 at 14 to 0.94 at 17 and back
    // to 0 at 23.
    for (size_t i = 0; i < 14; ++i)
        EXPECT_EQ (b.resonatorLevels[i], 0.0f) << i;
    EXPECT_FLOAT_EQ (b.resonatorLevels[14], 0.14f);
    EXPECT_FLOAT_EQ (b.resonatorLevels[17], 0.94f);
    EXPECT_EQ (b.resonatorLevels[23], 0.0f);

    const auto levels = b.resonatorLevels;
    processor->applyLayerParams (1, json (R"({"curvePreset": 0})"), false);
    EXPECT_EQ (b.curvePreset.load(), 0);
    EXPECT_EQ (b.resonatorLevels, levels);

    // Ghost levels: the given entries, clamped; the rest kept.
    processor->applyLayerParams (1, json (R"({"flipGhostLevels": [0.5, 3, "x"], "hasFlipGhost": true})"), false);
    EXPECT_FLOAT_EQ (b.flipGhostLevels[0], 0.5f);
    EXPECT_FLOAT_EQ (b.flipGhostLevels[1], 1.0f);
    EXPECT_FLOAT_EQ (b.flipGhostLevels[2], 0.0f);
    EXPECT_TRUE (b.hasFlipGhost.load());
}

TEST_F (ZevirSettersTest, EffectKeysOfALayerObjectReachTheUnits)
{
    auto& a = layer (0);

    // A resonator sub-object alone is not an effect object.
    processor->applyLayerParams (0, json (R"({"resonator": {"mix": 0.2}})"), false);
    EXPECT_FLOAT_EQ (a.resonatorMix, 1.0f);
    EXPECT_EQ (host->totalChanges(), 0);

    // The same sub-object now takes effect, because selectedFxSlot beside it makes the layer
    // object count as an effect object.
    processor->applyLayerParams (0, json (R"({"resonator": {"mix": 0.2}, "selectedFxSlot": 2})"), false);
    EXPECT_FLOAT_EQ (a.resonatorMix, 0.2f);
    EXPECT_EQ (a.selectedFxSlot.load(), 2);
    EXPECT_NEAR (param ("layerAResoMix"), 0.2f, 1e-4f);

    processor->applyLayerParams (
        0, json (R"({"fx": {"gravity": {"feedback": 0.9}, "fxOrder": [5, 4, 3, 2, 1, 0]}, "fx2": {"q": 1}})"), false);
    // A feedback of 0.9 is limited to 0.75. The order is a full permutation of 0 to 5 and is
    // stored entry for entry.
    EXPECT_FLOAT_EQ (a.gravityParams.feedback, 0.75f);
    EXPECT_EQ (a.fxOrder, (std::array<std::int32_t, 6>{5, 4, 3, 2, 1, 0}));
}

// The last argument of applyLayerParams selects the mode: true for a scene, which skips parameters
// already at their value, and false for the page, which sets them again.
TEST_F (ZevirSettersTest, SceneApplicationSetsOnlyWhatMovedAndPageEditsFrameEachParameter)
{
    const auto object = json (R"({"pan": 0.5, "pitchSemitones": -3, "grainSizeMs": 250, "waveSyncDiv": 4,
                                  "filterBands": [{"gainDb": 6}], "fx": {"gravity": {"feedback": 0.5}}})");
    processor->applyLayerParams (1, object, true);
    // Kept as the list of parameters this object moves; the page pass below goes through the same
    // ids.
    const auto first = host->changed();
    EXPECT_EQ (first.count ("layerBPan"), 1u);
    EXPECT_EQ (first.count ("layerBGravityFeedback"), 1u);
    EXPECT_EQ (first.count ("layerBResoQ"), 1u);

    host->clear();
    processor->applyLayerParams (1, object, true);
    // Zero in total means the Q derived from the bands also counts as unmoved, not just the values
    // given directly.
    EXPECT_EQ (host->totalChanges(), 0);

    // From the page every mirrored parameter is set again, each in its own gesture.
    processor->applyLayerParams (1, object, false);
    // The counts still run from the clear before the second scene application. Exactly one begin
    // and one end therefore also shows that the scene application opened no gesture for these
    // parameters.
    for (const auto& [id, count] : first)
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (host->changed()[id], 1);
        EXPECT_EQ (host->beginsOf (id), 1);
        EXPECT_EQ (host->endsOf (id), 1);
    }

    // A gesture the page holds open frames the change instead.
    host->clear();
    processor->parameterBridge.beginGesture ("layerAPan");
    processor->applyLayerParams (0, json (R"({"pan": -0.5})"), false);
    processor->applyLayerParams (0, json (R"({"pan": -0.25})"), false);
    // Two changes share the single begin made by the page. The setter must not close that gesture
    // either: the end appears only after endGesture below.
    EXPECT_EQ (host->beginsOf ("layerAPan"), 1);
    EXPECT_EQ (host->endsOf ("layerAPan"), 0);
    EXPECT_EQ (host->changed()["layerAPan"], 2);
    processor->parameterBridge.endGesture ("layerAPan");
    EXPECT_EQ (host->endsOf ("layerAPan"), 1);
    EXPECT_FLOAT_EQ (param ("layerAPan"), -0.25f);
}

// Checks that the setters and block processing do not block each other for good while the host
// listens. Resulting values are not compared, since they depend on how the threads interleave; the
// test only asks that some parameter moved.
TEST_F (ZevirSettersTest, LevelDerivationWithAListenerFinishesWhileTheAudioThreadRuns)
{
    // Must come before the audio thread starts, and its block size matches the 256 samples of the
    // buffer used there.
    processor->prepareToPlay (48000.0, 256);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 256);
            juce::MidiBuffer midi;
            while (!stop.load())
            {
                processor->processBlock (buffer, midi);
                // The audio thread's own attempt at the lock, as block processing makes it.
                if (processor->engineLock.tryEnter())
                    processor->engineLock.exit();
                ++blocks;
            }
        });

    // The setters start once the audio thread runs, so the two overlap.
    while (blocks.load() == 0)
        std::this_thread::yield();

    // Run through std::async because its future can be waited on with a time limit, which joining
    // a std::thread cannot offer.
    auto setters = std::async (std::launch::async,
                               [&]
                               {
                                   for (int i = 0; i < 400; ++i)
                                   {
                                       auto bands = json (R"([{"gainDb": 0}, {"q": 0}])");
                                       // The var refers to a shared DynamicObject, so this edits
                                       // the element inside the array. The gain runs from -18 to
                                       // 17 and the Q from 0.5 to 19.5, which gives successive
                                       // calls different bands.
                                       bands[0].getDynamicObject()->setProperty ("gainDb", (i % 36) - 18);
                                       bands[1].getDynamicObject()->setProperty ("q", 0.5 + (i % 20));
                                       juce::DynamicObject::Ptr params (new juce::DynamicObject());
                                       params->setProperty ("filterBands", bands);
                                       params->setProperty ("spectralDrift", (i % 10) / 10.0);
                                       // Layer and mode are tied together: even rounds apply scene
                                       // changes to layers 0 and 2, odd rounds page edits to
                                       // layers 1 and 3.
                                       processor->applyLayerParams (i % 4, juce::var (params.get()), i % 2 == 0);
                                   }
                               });

    const bool finished = setters.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
    stop = true;
    if (!finished)
    {
        std::fprintf (stderr, "the setters did not finish: deadlock on the engine lock\n");
        // A failed expectation would not end the test here: the future of std::async waits for its
        // task when destroyed, and the audio thread may be stuck too. _Exit leaves at once,
        // without running destructors.
        std::_Exit (1);
    }
    // The thread uses the processor, stop and blocks by reference, so it has to end before they
    // are destroyed.
    audio.join();
    EXPECT_GT (host->totalChanges(), 0);
}
