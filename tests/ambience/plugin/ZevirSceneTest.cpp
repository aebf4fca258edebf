// The scene document of "Deze Zevir": what a processor writes (a fresh one byte for byte
// against golden/fresh_state.json), the reduced and full waveform peaks, the rounding of
// the level arrays, and how a scene is applied back.
//
// After a deliberate change of the document, rewrite the golden file with
//     DEZE_PRINT_GOLDEN=1 ./ambience_plugin_tests --gtest_filter='ZevirScene*Golden*'
// and read the difference before committing it.

#include "tests/ambience/plugin/ZevirSceneTestUtil.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

using namespace deze::ambience;
using deze::test::stateText;

namespace
{
// All tests of this suite share one temporary home, made before the first test and deleted after
// the last. Each test builds its own processor as a local of the test body, so a processor is
// already destroyed when the home goes away, and no scene or parameter carries over from one
// processor object to the next.
struct ZevirScene : ::testing::Test
{
    static void SetUpTestSuite() { home = new deze::test::TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static deze::test::TempHome* home;
};
deze::test::TempHome* ZevirScene::home = nullptr;

// The path starts at the source directory compiled in, so a golden run overwrites the file in the
// source tree and the change shows up as a difference there.
juce::File goldenFile (const char* name)
{
    return juce::File (DEZE_SOURCE_DIR).getChildFile ("tests/ambience/plugin/golden").getChildFile (name);
}

// Reads the plain value, not the 0..1 one the host sees. The id must be a known one, because JUCE
// returns a null pointer for an unknown id and the result is dereferenced at once.
float parameterValue (DezeZevirAudioProcessor& p, const juce::String& id)
{
    return p.parameterTree.getRawParameterValue (id)->load();
}

void setParameter (DezeZevirAudioProcessor& p, const juce::String& id, float plainValue)
{
    auto* parameter = p.parameterTree.getParameter (id);
    // setValueNotifyingHost takes a normalised value, so the plain one is converted first. The way
    // there and back can move the last bits of a float, which is why tests compare the gain with
    // parameterValue or with a tolerance.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Gives a layer four waveform series of equal length. The three companion series hold constants
// that differ from each other and are exact in binary, so they can be compared without a
// tolerance. The move has to stay last, since the lines before it still ask `peaks` for its size.
void setPeaks (DezeZevirAudioProcessor& p, int layer, std::vector<float> peaks)
{
    const juce::SpinLock::ScopedLockType lock (p.engineLock);
    auto& overview = p.layers[(size_t) layer].overview;
    overview.peaksMin.assign (peaks.size(), -0.25f);
    overview.peaksMax.assign (peaks.size(), 0.75f);
    overview.peaksRms.assign (peaks.size(), 0.125f);
    overview.peaks = std::move (peaks);
}

juce::var parse (const juce::String& text)
{
    juce::var v;
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function returning
    // void. After a failed parse the test goes on with whatever `v` holds.
    EXPECT_TRUE (juce::JSON::parse (text, v).wasOk()) << text;
    return v;
}
} // namespace

TEST_F (ZevirScene, FreshProcessorWritesTheGoldenDocument)
{
    DezeZevirAudioProcessor p;
    bool endsInZero = false;
    const auto text = stateText (p, &endsInZero);
    EXPECT_TRUE (endsInZero);

    const auto file = goldenFile ("fresh_state.json");
    // In a golden run the file is written first and then compared, so the comparison below passes
    // on the text just stored; the spelled-out checks further down still judge the document
    // itself. The explicit line ending keeps the bytes the same on every platform.
    if (std::getenv ("DEZE_PRINT_GOLDEN") != nullptr)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (text + "\n", false, false, "\n"));
    }
    // A missing file would load as an empty string and look like a changed document, so its
    // absence is reported here with the path.
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    EXPECT_EQ (text + "\n", file.loadFileAsString());

    // What the golden file says, spelled out.
    const auto state = parse (text);
    EXPECT_EQ (state["plugin"].toString(), "Deze Zevir");
    EXPECT_EQ (state["version"].toString(), "2.2.3");
    EXPECT_EQ (state["name"].toString(), "Cyberpunk Rain");
    EXPECT_EQ (state["mood"].toString(), "cyberpunk_rain");
    // The type is checked before the value because a missing key reads as a void var, which also
    // turns into an empty string. The same holds for "scenePlaying" below, where a missing key
    // would read as false.
    EXPECT_TRUE (state["savedEditorStateJson"].isString());
    EXPECT_EQ (state["savedEditorStateJson"].toString(), "");
    EXPECT_TRUE (state["scenePlaying"].isBool());
    EXPECT_FALSE (static_cast<bool> (state["scenePlaying"]));
    ASSERT_EQ (state["layers"].size(), 4);
    const char* roles[] = {"drone", "nature", "foley", "riser"};
    for (int i = 0; i < 4; ++i)
    {
        const auto& layer = state["layers"][i];
        EXPECT_EQ (static_cast<int> (layer["index"]), i);
        EXPECT_FALSE (static_cast<bool> (layer["isLoaded"]));
        EXPECT_EQ (layer["role"].toString(), roles[i]);
        EXPECT_EQ (layer["soundId"].toString(), "");
        // The key has to be absent, not just empty: the reduced form leaves it out for a layer
        // without a waveform.
        EXPECT_FALSE (layer.getDynamicObject()->hasProperty ("peaks"));
        EXPECT_EQ (layer["resonatorLevels"].size(), 24);
        EXPECT_EQ (layer["fxOrder"].size(), 6);
    }
    // The last two keys are the state's own.
    const auto& props = state.getDynamicObject()->getProperties();
    // JUCE's property set keeps the order of insertion, also when parsing, so positions counted
    // from the end show that these keys were appended after the scene's.
    EXPECT_EQ (props.getName (props.size() - 2).toString(), "savedEditorStateJson");
    EXPECT_EQ (props.getName (props.size() - 1).toString(), "scenePlaying");
}

TEST_F (ZevirScene, PeaksAreReducedToAtMost96BinsOrWrittenWhole)
{
    DezeZevirAudioProcessor p;

    // 640 bins: bin i of 96 spans floor(640 i / 96) .. floor(640 (i + 1) / 96) - 1. Each value
    // names its own position, so the largest value of a bin tells where the bin ends.
    std::vector<float> rising (640);
    for (size_t j = 0; j < rising.size(); ++j)
        rising[j] = static_cast<float> (j) / 1000.0f;
    setPeaks (p, 0, rising);

    // 50 bins: one value per bin; negative values give 0.
    std::vector<float> fifty (50);
    // Even positions rise in steps of 0.01, from 0.5 at j = 0 to 0.74 at j = 48; odd ones are -0.3
    // and must come out as 0.
    for (size_t j = 0; j < fifty.size(); ++j)
        fifty[j] = j % 2 == 0 ? 0.5f + static_cast<float> (j) / 200.0f : -0.3f;
    setPeaks (p, 1, fifty);

    // The last argument picks the form: false gives the reduced peaks alone, true the four full
    // series.
    const auto reduced = p.buildSceneJson ({}, {}, false);
    const auto& a = reduced["layers"][0]["peaks"];
    ASSERT_EQ (a.size(), 96);
    EXPECT_DOUBLE_EQ (static_cast<double> (a[0]), 0.005);  // samples 0..5
    EXPECT_DOUBLE_EQ (static_cast<double> (a[1]), 0.012);  // samples 6..12
    EXPECT_DOUBLE_EQ (static_cast<double> (a[95]), 0.639); // the last bin ends at the last sample
    // The multiplication has to come before the integer division. For i = 1, 2 * 640 / 96 is 13,
    // so the bin ends at sample 12 and gives 0.012; dividing first would give 2 * 6 = 12 and the
    // wrong sample.
    for (int i = 0; i < 96; ++i)
        EXPECT_DOUBLE_EQ (static_cast<double> (a[i]), ((i + 1) * 640 / 96 - 1) / 1000.0) << i;

    const auto& b = reduced["layers"][1]["peaks"];
    // A series shorter than 96 bins keeps its length and is not stretched.
    ASSERT_EQ (b.size(), 50);
    for (int j = 0; j < 50; ++j)
        EXPECT_DOUBLE_EQ (static_cast<double> (b[j]),
                          j % 2 == 0 ? std::round (1000.0 * (0.5 + j / 200.0)) / 1000.0 : 0.0)
            << j;
    for (int layer : {2, 3})
        EXPECT_FALSE (reduced["layers"][layer].getDynamicObject()->hasProperty ("peaks"));
    for (const char* key : {"peaksMin", "peaksMax", "peaksRms"})
        EXPECT_FALSE (reduced["layers"][0].getDynamicObject()->hasProperty (key)) << key;

    // The page's snapshot: the four whole series, unrounded; empty series for a layer without sound.
    const auto full = p.buildSceneJson ("Current Scene", "custom", true);
    for (const char* key : {"peaks", "peaksMin", "peaksMax", "peaksRms"})
    {
        EXPECT_EQ (full["layers"][0][key].size(), 640) << key;
        // The array check is needed beside the size, since a missing key would also report a size
        // of 0.
        EXPECT_TRUE (full["layers"][3][key].isArray()) << key;
        EXPECT_EQ (full["layers"][3][key].size(), 0) << key;
    }
    EXPECT_FLOAT_EQ (static_cast<float> (static_cast<double> (full["layers"][0]["peaks"][639])), 0.639f);
    EXPECT_EQ (static_cast<double> (full["layers"][0]["peaksMin"][3]), -0.25);
}

TEST_F (ZevirScene, LevelsAreWrittenInThousandthsAndFloatsAsTheirDecimals)
{
    DezeZevirAudioProcessor p;
    {
        // The level arrays are plain floats guarded by engineLock. The block ends before the scene
        // is built, as juce::SpinLock is not re-entrant and a second lock on the same thread would
        // spin forever.
        const juce::SpinLock::ScopedLockType lock (p.engineLock);
        p.layers[2].resonatorLevels[0] = 0.12345f;
        p.layers[2].resonatorLevels[1] = 0.9996f;
        p.layers[2].resonatorLevels[2] = 0.0005f; // half a thousandth goes up
        p.layers[2].flipGhostLevels[5] = 0.4444f;
    }
    p.layers[2].hpfHz = 123.4f;
    setParameter (p, "layerCGain", 0.85f);

    const auto scene = p.buildSceneJson ({}, {}, false);
    const auto& layer = scene["layers"][2];
    // Compares the written text, not the number: as numbers 1 and 1.0 are equal, while the
    // document must say "1.0".
    const auto line = [] (const juce::var& v) { return deze::JsonFile::toJsonLine (v); };
    EXPECT_EQ (line (layer["resonatorLevels"][0]), "0.123");
    EXPECT_EQ (line (layer["resonatorLevels"][1]), "1.0");
    EXPECT_EQ (line (layer["resonatorLevels"][2]), "0.001");
    EXPECT_EQ (line (layer["flipGhostLevels"][5]), "0.444");
    // Floats as the shortest decimal that reads back as the same float.
    EXPECT_EQ (line (layer["hpfHz"]), "123.4");
    EXPECT_EQ (line (layer["lpfHz"]), "17500.0");
    EXPECT_EQ (static_cast<float> (static_cast<double> (layer["gain"])), parameterValue (p, "layerCGain"));
    EXPECT_TRUE (layer["engineMode"].isInt());
    EXPECT_TRUE (layer["durationSec"].isDouble());
}

TEST_F (ZevirScene, FreezeIsNeverWrittenAndApplyingTheSceneTurnsItOff)
{
    DezeZevirAudioProcessor p;
    setParameter (p, "globalFreeze", 1.0f);
    // Without this check the test could pass with a freeze that was never on.
    ASSERT_EQ (parameterValue (p, "globalFreeze"), 1.0f);

    const auto scene = p.buildSceneJson ({}, {}, false);
    EXPECT_TRUE (scene["globalFreeze"].isBool());
    EXPECT_FALSE (static_cast<bool> (scene["globalFreeze"]));

    p.applySceneJson (scene);
    EXPECT_EQ (parameterValue (p, "globalFreeze"), 0.0f);
}

TEST_F (ZevirScene, NameAndMoodComeFromTheArgumentsOrTheLastAppliedScene)
{
    DezeZevirAudioProcessor p;
    p.applySceneJson (parse (R"({"name": "Night Harbour", "mood": "calm"})"));

    const auto stored = p.buildSceneJson ({}, {}, false);
    EXPECT_EQ (stored["name"].toString(), "Night Harbour");
    EXPECT_EQ (stored["mood"].toString(), "calm");

    const auto snapshot = p.buildSceneJson ("Current Scene", "custom", true);
    EXPECT_EQ (snapshot["name"].toString(), "Current Scene");
    EXPECT_EQ (snapshot["mood"].toString(), "custom");
    // The arguments of the snapshot call served that call only and did not replace the stored
    // name.
    EXPECT_EQ (p.buildSceneJson ({}, {}, false)["name"].toString(), "Night Harbour");

    // A present empty name still replaces the stored one.
    p.applySceneJson (parse (R"({"name": ""})"));
    EXPECT_EQ (p.buildSceneJson ({}, {}, false)["name"].toString(), "");
    // A key that is absent, unlike an empty one, leaves the stored value alone.
    EXPECT_EQ (p.buildSceneJson ({}, {}, false)["mood"].toString(), "calm");
}

TEST_F (ZevirScene, LayerElementsTargetTheirIndexAndSkipWhatIsNoLayer)
{
    DezeZevirAudioProcessor p;
    const float startB = parameterValue (p, "layerBGain");
    const float startD = parameterValue (p, "layerDGain");

    // C, then A; an index outside 0..3 and a non-object are skipped; a fifth element is ignored.
    p.applySceneJson (parse (R"({"layers": [
        {"index": 2, "gain": 0.31, "hpfHz": 444},
        {"index": 0, "gain": 0.42},
        {"index": 7, "gain": 0.99},
        [1, 2, 3],
        {"index": 3, "gain": 0.11}]})"));
    EXPECT_NEAR (parameterValue (p, "layerCGain"), 0.31f, 1e-6f);
    EXPECT_NEAR (p.layers[2].hpfHz.load(), 444.0f, 1e-3f);
    EXPECT_NEAR (parameterValue (p, "layerAGain"), 0.42f, 1e-6f);
    EXPECT_EQ (parameterValue (p, "layerBGain"), startB);
    // D would have moved if index 7 had been clamped to 3 or if the fifth element had been read.
    EXPECT_EQ (parameterValue (p, "layerDGain"), startD);

    // Two elements for the same layer: the later one is applied last. Without "index" an
    // element targets its own position.
    p.applySceneJson (parse (R"({"layers": [{"index": 1, "gain": 0.2}, {"index": 1, "gain": 0.6}, {"gain": 0.7}]})"));
    // The third element has no index and sits at position 2, so its 0.7 goes to C.
    EXPECT_NEAR (parameterValue (p, "layerBGain"), 0.6f, 1e-6f);
    EXPECT_NEAR (parameterValue (p, "layerCGain"), 0.7f, 1e-6f);
}

TEST_F (ZevirScene, SceneOrbitShapeWinsOverTheCustomPath)
{
    DezeZevirAudioProcessor p;
    juce::Array<juce::var> points;
    for (int i = 0; i < 10; ++i)
    {
        auto* point = new juce::DynamicObject();
        point->setProperty ("x", i / 10.0);
        point->setProperty ("y", 1.0 - i / 10.0);
        points.add (point);
    }
    auto* scene = new juce::DynamicObject();
    scene->setProperty ("orbitShape", 2);
    scene->setProperty ("customOrbitPath", points);
    p.applySceneJson (juce::var (scene));

    // Setting a custom path of two or more points by itself switches the shape to 6, so 2 here
    // shows that the scene's own shape has the last word.
    EXPECT_EQ (p.orbitShape.load(), 2);
    const juce::SpinLock::ScopedLockType lock (p.engineLock);
    ASSERT_EQ (p.customOrbitPath.size(), 10u);
    EXPECT_FLOAT_EQ (p.customOrbitPath[3].x, 0.3f);
    EXPECT_FLOAT_EQ (p.customOrbitPath[3].y, 0.7f);
}

TEST_F (ZevirScene, WhatIsNoObjectChangesNothingAndAnyObjectIsAScene)
{
    DezeZevirAudioProcessor p;
    const auto before = stateText (p);
    // An array around a scene object, a string holding JSON text, a number and a void value, all
    // tried on the same processor. Comparing the whole state text catches a change in any saved
    // setting.
    for (const auto& notAScene :
         {parse (R"([{"name": "x", "morphX": 0.9}])"), juce::var ("{\"name\": \"x\"}"), juce::var (3.5), juce::var()})
    {
        p.applySceneJson (notAScene);
        EXPECT_EQ (stateText (p), before);
    }

    // No "plugin", an old "version": applied all the same.
    p.applySceneJson (parse (R"({"version": "1.0", "name": "Old", "morphX": 0.8})"));
    EXPECT_EQ (p.buildSceneJson ({}, {}, false)["name"].toString(), "Old");
    EXPECT_NEAR (parameterValue (p, "morphX"), 0.8f, 1e-6f);
}

TEST_F (ZevirScene, ReapplyingAWrittenSceneChangesOnlyTheLevelRoundingAndTheFreeze)
{
    DezeZevirAudioProcessor p;
    // Has to run before the block below, because it takes engineLock itself.
    deze::test::applyNonDefaultSettings (p);
    {
        const juce::SpinLock::ScopedLockType lock (p.engineLock);
        p.layers[1].resonatorLevels[4] = 0.12345f;
        p.layers[3].flipGhostLevels[0] = 0.9996f;
    }
    ASSERT_EQ (parameterValue (p, "globalFreeze"), 1.0f);

    const auto written = p.buildSceneJson ({}, {}, false);
    const auto text = deze::JsonFile::toJsonText (written);
    p.applySceneJson (written);

    // The two texts match because rounding twice changes nothing more: 0.12345 is written as
    // 0.123, applied as 0.123 and written as 0.123 again. The freeze is false in both.
    EXPECT_EQ (deze::JsonFile::toJsonText (p.buildSceneJson ({}, {}, false)), text);
    EXPECT_EQ (parameterValue (p, "globalFreeze"), 0.0f);
    // Taken only after the last scene has been built, and held to the end of the test.
    const juce::SpinLock::ScopedLockType lock (p.engineLock);
    EXPECT_EQ (p.layers[1].resonatorLevels[4], 0.123f);
    EXPECT_EQ (p.layers[3].flipGhostLevels[0], 1.0f);
}
