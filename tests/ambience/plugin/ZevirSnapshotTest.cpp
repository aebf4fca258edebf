// The page's layer analysis (resonator levels tuned to the layer's own sound) and the engine
// snapshot the editor's timer sends to the page.

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "tests/common/AmbienceFixtures.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace deze::ambience;

namespace
{
// Each test gets a fresh processor, while the temporary home is shared by the suite. GoogleTest
// runs SetUpTestSuite before it constructs the first test object, so the home exists before a
// processor does.
struct ZevirSnapshotTest : ::testing::Test
{
    static void SetUpTestSuite() { home = new deze::test::TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static deze::test::TempHome* home;

    DezeZevirAudioProcessor processor;

    // Puts a sound into a layer as a load does: the reference under the lock, loaded last.
    void place (int layerIndex, juce::AudioBuffer<float> sound, double rate)
    {
        deze::ambience::fixtures::placeSound (processor, layerIndex, std::move (sound), rate);
    }

    // The host parameters' normalised values in the processor's own order, so that two calls can
    // be compared element by element to show that nothing moved.
    std::vector<float> parameterValues()
    {
        std::vector<float> values;
        for (auto* parameter : processor.getParameters())
            values.push_back (parameter->getValue());
        return values;
    }
};
deze::test::TempHome* ZevirSnapshotTest::home = nullptr;

// Two partials (220 Hz and 1760 Hz) at 44.1 kHz, stereo.
juce::AudioBuffer<float> twoPartials (int samples)
{
    // Both channels carry the same signal. The amplitudes of 0.4 and 0.2 add up to 0.6 at most, so
    // the sound stays within full scale.
    juce::AudioBuffer<float> sound (2, samples);
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / 44100.0;
        const auto v = (float) (0.4 * std::sin (2 * juce::MathConstants<double>::pi * 220 * t) +
                                0.2 * std::sin (2 * juce::MathConstants<double>::pi * 1760 * t));
        sound.setSample (0, i, v);
        sound.setSample (1, i, v);
    }
    return sound;
}

// Written on a single line, so a whole reply can be compared with a literal, including key order
// and number format.
juce::String json (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}
} // namespace

TEST_F (ZevirSnapshotTest, AnalysisFailuresAnswerTheirErrorAndChangeNothing)
{
    // 255 samples are too few: the layer answers no_buffer, just as the empty layer 0 does.
    place (1, twoPartials (255), 44100.0);
    place (2, juce::AudioBuffer<float> (0, 4096), 44100.0); // samples but no channel: the analysis refuses it
    const auto levelsBefore = processor.layers[1].resonatorLevels;

    const struct
    {
        int layer;
        const char* reply;
    } cases[] = {
        {4, R"({"success": false, "error": "invalid_layer"})"},
        {-1, R"({"success": false, "error": "invalid_layer"})"},
        {0, R"({"success": false, "error": "no_buffer"})"}, // empty
        {1, R"({"success": false, "error": "no_buffer"})"}, // 255 samples
        {2, R"({"success": false, "error": "analysis_failed"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (json (processor.analyzeLayerSpectrum (c.layer)), c.reply) << c.layer;

    // A successful analysis sets curvePreset to 0. Layers 1 to 3 start at 1, so they would show
    // it; layer 0 starts at 0, and there the ghost flag is what tells.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FALSE (processor.layers[(size_t) i].hasFlipGhost) << i;
        EXPECT_EQ (processor.layers[(size_t) i].curvePreset, i == 0 ? 0 : 1) << i;
    }
    EXPECT_EQ (processor.layers[1].resonatorLevels, levelsBefore);
}

TEST_F (ZevirSnapshotTest, AnalysisTunesTheBankAndKeepsThePreviousLevelsAsGhost)
{
    place (1, twoPartials (88200), 44100.0);
    auto& layer = processor.layers[1];
    // Set to values the analysis has to change, so the checks for an enabled filter and preset 0
    // below cannot pass on the starting state.
    layer.filterEnabled = false;
    layer.curvePreset = 4;
    layer.meterPlayhead = 0.5f;
    const auto original = layer.resonatorLevels;
    // Compared only at the end of the test, so it covers both analyses: they change the layer but
    // no host parameter.
    const auto parametersBefore = parameterValues();

    const auto first = processor.analyzeLayerSpectrum (1);
    ASSERT_TRUE ((bool) first["success"]) << json (first);
    EXPECT_EQ (layer.flipGhostLevels, original);
    EXPECT_TRUE (layer.hasFlipGhost);
    EXPECT_TRUE (layer.filterEnabled);
    EXPECT_EQ (layer.curvePreset, 0);

    // Replies round to three decimals (halves away from zero); the bank keeps full precision.
    const auto* replied = first["levels"].getArray();
    ASSERT_NE (replied, nullptr);
    ASSERT_EQ (replied->size(), numResonators);
    bool anyUnrounded = false;
    int strongest = 0;
    for (int i = 0; i < numResonators; ++i)
    {
        const float kept = layer.resonatorLevels[(size_t) i];
        // Compared exactly, so the expected value repeats the arithmetic of the reply: 0.4567
        // becomes 456.7, then 457, then 0.457. Dividing by 1000 instead of multiplying by 0.001
        // could differ in the last bit.
        EXPECT_EQ ((double) (*replied)[i], std::round ((double) kept * 1000.0) * 0.001) << i;
        // Without this the loop would also pass if the bank itself held rounded levels. One level
        // has to lie more than 0.01 of a thousandth off the grid; 0.4567 is 0.3 off.
        anyUnrounded = anyUnrounded || std::abs (kept * 1000.0f - std::round (kept * 1000.0f)) > 0.01f;
        // The strict comparison keeps the lowest index when levels tie, and peakBand is expected
        // to agree.
        if (kept > layer.resonatorLevels[(size_t) strongest])
            strongest = i;
    }
    EXPECT_TRUE (anyUnrounded);
    EXPECT_EQ ((int) first["peakBand"], strongest);
    EXPECT_GT ((double) first["peakFreqHz"], 27.0);

    // The first analysis's levels move to the ghost on the second.
    const auto analysed = layer.resonatorLevels;
    layer.meterPlayhead = 0.1f;
    ASSERT_TRUE ((bool) processor.analyzeLayerSpectrum (1)["success"]);
    EXPECT_EQ (layer.flipGhostLevels, analysed);
    EXPECT_EQ (parameterValues(), parametersBefore);
}

TEST_F (ZevirSnapshotTest, SnapshotKeysInOrderWithFullPrecision)
{
    processor.scenePlaying = true;
    processor.bpm = 96.5;
    processor.effectiveX = 0.25f;
    processor.effectiveY = 0.75f;
    processor.reverbMode = 3;
    processor.activeMidiNote = 67;
    processor.orbitShape = 2;
    processor.orbitBars = 16.0;
    // Host values as the audio thread reads them (values a float holds exactly).
    const std::pair<const char*, float> raw[] = {
        {"morphX", 0.25f},      {"morphY", 0.5f},       {"motionSpeed", 2.0f},  {"masterFilterTilt", -0.5f},
        {"shimmerMix", 0.375f}, {"tapeAge", 0.125f},    {"stereoWidth", 1.5f},  {"masterVolume", 0.75f},
        {"layerAGain", 1.0f},   {"layerBGain", 0.5f},   {"layerCGain", 0.25f},  {"layerDGain", 0.0f},
        {"layerACutoff", 0.5f}, {"layerBCutoff", 1.0f}, {"layerCCutoff", 0.0f}, {"layerDCutoff", 0.625f}};
    for (const auto& [id, value] : raw)
        processor.parameterTree.getRawParameterValue (id)->store (value);

    // A granular layer with three active grains, a scatter layer, and meter values that a
    // rounding would change.
    auto& granular = processor.layers[0];
    granular.engineMode = 1;
    // The count decides how many entries of meterGrains are sent: three here, while layer 2 with a
    // count of 0 gives an empty array.
    granular.meterGrainCount = 3;
    granular.meterGrains[0] = 0.5f;
    granular.meterGrains[1] = 0.25f;
    granular.meterGrains[2] = 0.125f;
    processor.layers[2].engineMode = 2;
    processor.layers[2].meterGrainCount = 0;
    processor.layers[3].meterLevel = 0.123456789f;
    // Only the left gate is lowered, so the expected pair [0.5, 1.0] also fixes the order left,
    // right.
    processor.layers[1].fractureFx.gateMeterLeft = 0.5f;

    const auto snapshot = processor.buildEngineSnapshot ({});
    EXPECT_EQ (json (snapshot),
               R"({"scenePlaying": true, "hostIsPlaying": false, "bpm": 96.5, "morphX": 0.25, "morphY": 0.5, )"
               R"("effectiveX": 0.25, "effectiveY": 0.75, "motionSpeed": 2.0, "masterFilterTilt": -0.5, )"
               R"("shimmerMix": 0.375, "reverbMode": 3, "tapeAge": 0.125, "stereoWidth": 1.5, "masterVolume": 0.75, )"
               R"("activeMidiNote": 67, "orbitShape": 2, "orbitBars": 16.0, )"
               R"("layerLevels": [0.0, 0.0, 0.0, 0.1234567910432816], )"
               R"("layerPlayheads": [0.0, 0.0, 0.0, 0.0], "layerGains": [1.0, 0.5, 0.25, 0.0], )"
               R"("layerCutoffs": [0.5, 1.0, 0.0, 0.625], "layerGrains": [[0.5, 0.25, 0.125], [], [], []], )"
               R"("layerWavePhases": [0.0, 0.0, 0.0, 0.0], "layerFractureGates": [[1.0, 1.0], [0.5, 1.0], [1.0, 1.0], )"
               R"([1.0, 1.0]]})");
    // The text above shows the number as printed; this checks that the value itself is the float
    // widened to double, with nothing rounded on the way.
    EXPECT_EQ ((double) snapshot["layerLevels"][3], (double) 0.123456789f);

    // A changed-parameter object is carried as it is, in its place before the layer arrays.
    auto* changed = new juce::DynamicObject();
    changed->setProperty ("morphX", 0.25);
    // The var takes a counted reference to the new object and from here on keeps it alive.
    const juce::var hostParams (changed);
    const auto withParams = processor.buildEngineSnapshot (hostParams);
    // For objects, var equality compares the pointer, so this asks for the very same object and
    // not a copy with equal contents.
    EXPECT_EQ (withParams["hostParams"], hostParams);
    const auto& properties = withParams.getDynamicObject()->getProperties();
    // 17 single values, hostParams and 7 layer arrays make 25. hostParams therefore sits at index
    // 17 and the arrays fill 18 to 24.
    ASSERT_EQ (properties.size(), 25);
    EXPECT_EQ (properties.getName (17).toString(), "hostParams");
    EXPECT_FALSE (snapshot.hasProperty ("hostParams"));
    for (int i = 18; i < 25; ++i)
        EXPECT_EQ (properties.getValueAt (i).size(), 4) << properties.getName (i).toString();
}
