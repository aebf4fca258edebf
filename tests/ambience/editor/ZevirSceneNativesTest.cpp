// The scene natives of the "Deze Zevir" page against the real processor: the page's scene
// snapshot and its effect on the next state push, applying a scene object, and the user's
// scene files saved, listed, loaded and deleted in a temporary scene folder (time zone set).

#include "tests/ambience/editor/ZevirEditorTestSupport.h"
#include "tests/ambience/editor/ZevirNativeCalls.h"

#include "ambience/editor/ZevirSceneNatives.h"
#include "suite/state/TextGuards.h"

#include <cstdlib>
#include <optional>
#include <regex>

using namespace deze::test;

namespace
{
struct SceneNatives : ::testing::Test
{
    void SetUp() override
    {
        if (const char* zone = std::getenv ("TZ"))
            previousZone = zone;
        ::setenv ("TZ", "XST-2", 1);
        ::tzset();
        folder.createDirectory();
        processor = std::make_unique<DezeZevirAudioProcessor>();
        call.options = deze::ambience::withZevirSceneNatives ({}, {*processor, [this] { return folder; }});
    }
    void TearDown() override
    {
        processor.reset();
        folder.deleteRecursively();
        if (previousZone.has_value())
            ::setenv ("TZ", previousZone->c_str(), 1);
        else
            ::unsetenv ("TZ");
        ::tzset();
    }

    bool loadSine (int layer)
    {
        return processor->loadLayerFromAudio (layer, sineWav (2.0, 48000.0, 330.0), false, "s7", "Sine", "", "", "", "",
                                              "", 60, false, nullptr, nullptr, 0.0);
    }
    float param (const juce::String& id) const { return processor->parameterTree.getRawParameterValue (id)->load(); }
    void setParam (const juce::String& id, float plain)
    {
        auto* p = processor->parameterTree.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    std::optional<std::string> previousZone;
    juce::TemporaryFile folderHolder;
    juce::File folder = folderHolder.getFile();
    std::unique_ptr<DezeZevirAudioProcessor> processor;
    RegisteredNatives call;
};

juce::String fileText (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getSize());
}
} // namespace

TEST_F (SceneNatives, TheSnapshotCarriesFullPeaksAndSettlesTheHostsMoves)
{
    ASSERT_TRUE (loadSine (1));
    processor->parameterBridge.collectChangedValues();
    setParam ("stereoWidth", 1.5f); // a host automation move just before the snapshot

    const auto scene = call ("getEngineSceneSnapshot");
    EXPECT_EQ (scene["name"].toString(), "Current Scene");
    EXPECT_EQ (scene["mood"].toString(), "custom");
    const auto& layer = scene["layers"][1];
    EXPECT_TRUE ((bool) layer["isLoaded"]);
    EXPECT_EQ (layer["peaks"].size(), 640);
    EXPECT_EQ (layer["peaksRms"].size(), 640);
    EXPECT_FALSE (processor->parameterBridge.collectChangedValues().hasProperty ("stereoWidth"))
        << "the next push no longer lists the move";
    setParam ("stereoWidth", 0.5f);
    EXPECT_TRUE (processor->parameterBridge.collectChangedValues().hasProperty ("stereoWidth"));
}

TEST_F (SceneNatives, ApplyingTakesOnlyAnObject)
{
    const auto before = juce::JSON::toString (processor->buildSceneJson ({}, {}, false));
    for (const auto& args :
         {juce::Array<juce::var>{}, juce::Array<juce::var>{"{\"masterVolume\": 0.2}"},
          juce::Array<juce::var>{array ({object ({{"masterVolume", 0.2}})})}, juce::Array<juce::var>{7}})
        EXPECT_EQ (call ("applyScenePresetObject", args), juce::var (true));
    EXPECT_EQ (juce::JSON::toString (processor->buildSceneJson ({}, {}, false)), before) << "nothing changed";

    EXPECT_EQ (call ("applyScenePresetObject", {object ({{"name", "Fog"}, {"masterVolume", 0.2}})}), juce::var (true));
    EXPECT_FLOAT_EQ (param ("masterVolume"), 0.2f);
    EXPECT_EQ (processor->buildSceneJson ({}, {}, false)["name"].toString(), "Fog");
}

TEST_F (SceneNatives, ASavedSceneIsOneLineOfTheSuitesJsonAndTheReplyIsTheFile)
{
    ASSERT_TRUE (loadSine (0));
    EXPECT_EQ (call ("saveLocalScene"), juce::var (false));
    EXPECT_EQ (call ("saveLocalScene", {"Dusk"}), juce::var (false));
    EXPECT_EQ (call ("saveLocalScene", {array ({object ({{"name", "Dusk"}})})}), juce::var (false));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0);

    const auto request = object ({{"name", "  "},
                                  {"mood", "calm"},
                                  {"category", " Rain "},
                                  {"tags", array ({"wet", "night"})},
                                  {"notes", juce::String::fromUTF8 ("caf\xc3\xa9\x01\nend")},
                                  {"extraUi", object ({{"colour", "teal"}})}});
    const auto reply = call ("saveLocalScene", {request});
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["fileName"].toString(), "Untitled_Scene.vbaurev");
    const juce::File file (reply["filePath"].toString());
    EXPECT_EQ (file, folder.getChildFile ("Untitled_Scene.vbaurev"));

    const auto text = fileText (file);
    EXPECT_EQ (reply["sceneJson"].toString(), text);
    EXPECT_FALSE (text.containsAnyOf ("\r\n")) << "one line";
    EXPECT_TRUE (text.startsWith ("{\"plugin\": \"Deze Zevir\", \"version\": ")) << "no byte-order mark";
    EXPECT_TRUE (text.contains (juce::String::fromUTF8 ("\"notes\": \"caf\xc3\xa9\\u0001\\nend\"")))
        << "non-ASCII kept, control characters as lower-case escapes";
    EXPECT_FALSE (std::regex_search (text.toStdString(), std::regex ("\\.[0-9]{16,}"))) << "at most 15 decimals";

    juce::var stored;
    ASSERT_TRUE (deze::TextGuards::parseJson (text, stored).wasOk());
    EXPECT_EQ (stored["updatedAt"].toString(), reply["updatedAt"].toString());
    EXPECT_TRUE (std::regex_match (reply["updatedAt"].toString().toStdString(),
                                   std::regex ("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\+02:00")))
        << reply["updatedAt"].toString();
    EXPECT_EQ (stored["name"].toString(), "  ");
    EXPECT_EQ (stored["mood"].toString(), "calm");
    EXPECT_EQ (stored["category"].toString(), "Rain");
    EXPECT_EQ (stored["extraUi"]["colour"].toString(), "teal");
    const auto& layer = stored["layers"][0];
    EXPECT_TRUE ((bool) layer["isLoaded"]);
    EXPECT_TRUE (layer["peaks"].size() > 0 && layer["peaks"].size() <= 96) << "reduced peaks only";
    EXPECT_FALSE (layer.hasProperty ("peaksMin"));

    // A second save of the name replaces the file; a given time is kept, trimmed.
    const auto again = call ("saveLocalScene", {object ({{"name", ""}, {"updatedAt", " 2020-01-02T03:04:05.006Z "}})});
    EXPECT_TRUE ((bool) again["ok"]);
    EXPECT_EQ (again["updatedAt"].toString(), "2020-01-02T03:04:05.006Z");
    EXPECT_EQ (fileText (file), again["sceneJson"].toString());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (SceneNatives, ListLoadAndDeleteByName)
{
    EXPECT_EQ (call ("listLocalScenes").size(), 0);
    EXPECT_TRUE (call ("listLocalScenes").isArray());

    call ("applyScenePresetObject", {object ({{"masterVolume", 0.4}})});
    ASSERT_TRUE ((bool) call ("saveLocalScene", {object ({{"name", "Night Rain"}, {"mood", "dark"}})})["ok"]);
    const auto list = call ("listLocalScenes");
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (list[0]["name"].toString(), "Night Rain");
    EXPECT_EQ (list[0]["mood"].toString(), "dark");
    EXPECT_EQ (list[0]["meta"].toString(), "");

    // Loading by the bare name applies the scene and answers it.
    call ("applyScenePresetObject", {object ({{"masterVolume", 0.9}})});
    const auto loaded = call ("loadLocalScene", {"Night Rain"});
    EXPECT_EQ (loaded["name"].toString(), "Night Rain");
    EXPECT_FLOAT_EQ (param ("masterVolume"), 0.4f);

    // What is no scene is refused with its reason and nothing applied: no name, a missing
    // name or a path out of the folder, an empty text or no JSON, an array, and an object that
    // holds none of a scene's settings (it would change nothing, yet read as loaded).
    folder.getChildFile ("List.vbaurev").replaceWithText ("[{\"masterVolume\": 0.1}]");
    folder.getChildFile ("Empty.vbaurev").create();
    folder.getChildFile ("Bad.vbaurev").replaceWithText ("{bad");
    folder.getChildFile ("Not A Scene.vbaurev").replaceWithText (R"({"name": "Not A Scene", "recipe": [1, 2]})");
    folder.getChildFile ("No Layers.vbaurev").replaceWithText (R"({"layers": [1, "two"], "customOrbitPath": 3})");
    folder.getSiblingFile ("out.vbaurev").replaceWithText ("{\"masterVolume\": 0.1}");
    const struct
    {
        juce::Array<juce::var> args;
        const char* reason;
    } refusals[] = {{{}, "no scene was named"},
                    {{"Missing"}, "no such scene file"},
                    {{"../out.vbaurev"}, "no such scene file"},
                    {{folder.getSiblingFile ("out.vbaurev").getFullPathName()}, "no such scene file"},
                    {{"Empty"}, "no JSON"},
                    {{"Bad"}, "no JSON"},
                    {{"List"}, "is no scene"},
                    {{"Not A Scene"}, "is no scene"},
                    {{"No Layers"}, "is no scene"}};
    for (const auto& r : refusals)
    {
        const auto reply = call ("loadLocalScene", r.args);
        EXPECT_EQ (reply["ok"], juce::var (false)) << juce::JSON::toString (r.args, true);
        EXPECT_TRUE (reply["error"].toString().contains (r.reason)) << reply["error"].toString();
    }
    EXPECT_FLOAT_EQ (param ("masterVolume"), 0.4f) << "nothing else was applied";
    EXPECT_EQ (processor->buildSceneJson ({}, {}, false)["name"].toString(), "Night Rain");

    EXPECT_EQ (call ("deleteLocalScene", {"No Such Scene"}), juce::var (false));
    EXPECT_EQ (call ("deleteLocalScene"), juce::var (false));
    EXPECT_EQ (call ("deleteLocalScene", {"../out.vbaurev"}), juce::var (false));
    EXPECT_TRUE (folder.getSiblingFile ("out.vbaurev").existsAsFile());
    EXPECT_EQ (call ("deleteLocalScene", {"Night Rain"}), juce::var (true));
    EXPECT_FALSE (folder.getChildFile ("Night Rain.vbaurev").exists());
    folder.getSiblingFile ("out.vbaurev").deleteFile();
}

// A value that is no finite number is refused like any other wrong value: the setting keeps
// what it holds (Output stayed at its maximum before), while the file's other values apply.
TEST_F (SceneNatives, ValuesThatAreNoFiniteNumberAreRefusedAndTheRestApplied)
{
    setParam ("masterVolume", 0.5f);
    setParam ("layerBPan", -0.25f);
    processor->orbitBars = 4.0;
    folder.getChildFile ("Huge.vbaurev")
        .replaceWithText (R"({"name": "Huge", "masterVolume": 1e999, "tapeAge": 0.3, "orbitBars": -1e999,)"
                          R"( "reverbMode": 1e999, "layers": [{"index": 1, "pan": 1e999, "waveSyncDiv": -1e999,)"
                          R"( "gain": 1e999, "trimStart": 0.2, "fracture": {"mix": 1e999, "depth": 0.5}}]})");
    processor->layers[1].waveSyncDiv = 3;
    const int reverbBefore = processor->reverbMode.load();

    const auto loaded = call ("loadLocalScene", {"Huge"});
    EXPECT_EQ (loaded["name"].toString(), "Huge");
    EXPECT_FLOAT_EQ (param ("masterVolume"), 0.5f);
    EXPECT_FLOAT_EQ (param ("tapeAge"), 0.3f);
    EXPECT_EQ (processor->orbitBars.load(), 4.0);
    EXPECT_EQ (processor->reverbMode.load(), reverbBefore);
    EXPECT_FLOAT_EQ (param ("layerBPan"), -0.25f);
    EXPECT_FLOAT_EQ (param ("layerBGain"), 0.85f);
    EXPECT_EQ (processor->layers[1].waveSyncDiv.load(), 3);
    EXPECT_FLOAT_EQ (processor->layers[1].trimStart.load(), 0.2f);
    EXPECT_FLOAT_EQ (param ("layerBFractureDepth"), 0.5f);
    EXPECT_FLOAT_EQ (param ("layerBFractureMix"), 0.75f) << "the effect's default from the scene's reset";
}

// The editor registers the real natives in place of the placeholders.
TEST (ZevirSceneNativesEditor, TheEditorAnswersWithTheRealNatives)
{
    DezeZevirAudioProcessor processor;
    OpenZevirEditor open (processor);
    ASSERT_NE (open.editor, nullptr);
    auto& editor = *open.editor;
    EXPECT_EQ (callNative (editor, "setScenePlaying", {}), juce::var (false));
    EXPECT_EQ (callNative (editor, "setLayerFxParam", {0, "vortex", "depth", 0.4}), juce::var (true));
    EXPECT_TRUE (callNative (editor, "listLocalScenes", {}).isArray());
    const auto saved = callNative (editor, "saveLocalScene", {object ({{"name", "Editor Scene"}})});
    ASSERT_TRUE ((bool) saved["ok"]);
    EXPECT_EQ (juce::File (saved["filePath"].toString()).getParentDirectory().getFileName(), "Zevir");
    EXPECT_EQ (callNative (editor, "deleteLocalScene", {"Editor Scene"}), juce::var (true));
    EXPECT_EQ (callNative (editor, "getEngineSceneSnapshot", {})["name"].toString(), "Current Scene");
}
