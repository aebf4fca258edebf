// The sampler page's patch-file natives over a real processor and the module's presets
// folder in a private home: the files written read back byte by byte, the engine's patch
// after a load, and what a delete may reach.

#include "sampler/editor/SamplerPatchNatives.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "suite/state/SuiteState.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/common/TempHome.h"
#include "tests/sampler/SamplerProcessorTest.h"

#include <gtest/gtest.h>

#include <regex>

namespace deze::sampler::test
{
namespace
{
struct PatchNatives : SamplerProcessorTest
{
    platform::BridgeOptions options = withSamplerPatchNatives (platform::BridgeOptions(), processor);
    juce::File folder;

    void SetUp() override
    {
        folder = SuiteState::instance().getPresetsDirectory();
        ASSERT_TRUE (folder.isDirectory());
        ASSERT_EQ (folder.getFileName(), "Sampler");
    }
    void TearDown() override { folder.deleteRecursively(); }

    /** The answer of a call; these natives answer before they return. */
    juce::var call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        for (const auto& f : options.getNativeFunctions())
            if (f.name == name)
            {
                int answers = 0;
                juce::var reply;
                f.function (args,
                            [&] (juce::var r)
                            {
                                reply = r;
                                ++answers;
                            });
                EXPECT_EQ (answers, 1) << name;
                return reply;
            }
        ADD_FAILURE() << name << " is not registered";
        return {};
    }

    juce::var save (const juce::String& requestJson)
    {
        return call ("saveLocalPatch", {juce::JSON::parse (requestJson)});
    }

    void nameTheEngine (const juce::String& name, const juce::String& category)
    {
        auto* preset = new juce::DynamicObject();
        preset->setProperty ("name", name);
        preset->setProperty ("category", category);
        processor.applyPatchObject (juce::var (preset));
    }
};

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

juce::String fileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes.toString();
}
} // namespace

TEST_F (PatchNatives, SaveWritesOneLineOfUtf8JsonUnderTheLegalName)
{
    nameTheEngine ("Engine Name", "Pads");
    const auto reply = save (juce::String::fromUTF8 (
        R"({"name": "  My: Patch? ", "category": "Clés", "tags": "lofi, keys, , dark", "notes": " warm ", "meta": " {\"x\":1} ", "replacesFactoryKey": " f-9 "})"));

    const auto file = folder.getChildFile ("My Patch.vbsampler");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (keysOf (reply), juce::StringArray ({"ok", "fileName", "filePath", "patchJson"}));
    EXPECT_EQ (reply["ok"], juce::var (true));
    EXPECT_EQ (reply["fileName"].toString(), "My Patch.vbsampler");
    EXPECT_EQ (reply["filePath"].toString(), file.getFullPathName());

    const auto bytes = fileBytes (file);
    EXPECT_EQ (bytes, reply["patchJson"].toString());
    EXPECT_FALSE (bytes.containsAnyOf ("\r\n"));
    EXPECT_TRUE (bytes.startsWith ("{\"format\": \"DezeSamplerPreset\", \"version\": "));
    // Non-ASCII stands in the file as UTF-8, not as an escape.
    juce::MemoryBlock raw;
    file.loadFileAsData (raw);
    EXPECT_NE (std::string ((const char*) raw.getData(), raw.getSize()).find ("Cl\xc3\xa9s"), std::string::npos);
    EXPECT_FALSE (bytes.contains ("\\u"));

    const auto patch = juce::JSON::parse (bytes);
    EXPECT_EQ (keysOf (patch), juce::StringArray ({"format", "version", "name", "category", "bpm", "synth", "layers",
                                                   "tags", "notes", "meta", "replacesFactoryKey", "updatedAt"}));
    EXPECT_EQ (patch["name"].toString(), "  My: Patch? ");
    EXPECT_EQ (patch["category"].toString(), juce::String::fromUTF8 ("Clés"));
    EXPECT_EQ (juce::JSON::toString (patch["tags"], true), R"(["lofi", "keys", "dark"])");
    EXPECT_EQ (patch["notes"].toString(), "warm");
    EXPECT_EQ (patch["meta"].toString(), "{\"x\":1}");
    EXPECT_EQ (patch["replacesFactoryKey"].toString(), "f-9");
    static const std::regex iso (R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)");
    EXPECT_TRUE (std::regex_match (patch["updatedAt"].toString().toStdString(), iso)) << patch["updatedAt"].toString();
    ASSERT_TRUE (patch["layers"].isArray());
    EXPECT_EQ (patch["layers"].size(), 2);
}

TEST_F (PatchNatives, SaveVariantsNameTheFileAndFillTheDefaults)
{
    nameTheEngine ("Engine Name", "Pads");
    const struct
    {
        const char* request;
        const char* fileName;
        const char* patchName;
    } cases[] = {
        {R"({"name": "Keys.vbsampler", "tags": 5})", "Keys.vbsampler", "Keys.vbsampler"},
        {R"({"name": "", "updatedAt": "  "})", "Untitled_Patch.vbsampler", "Engine Name"},
        {R"({"category": "Bass"})", "Untitled_Patch.vbsampler", "Engine Name"},
    };
    for (const auto& c : cases)
    {
        const auto reply = save (c.request);
        EXPECT_EQ (reply["ok"], juce::var (true)) << c.request;
        EXPECT_EQ (reply["fileName"].toString(), c.fileName);
        const auto patch = juce::JSON::parse (fileBytes (folder.getChildFile (c.fileName)));
        EXPECT_EQ (patch["name"].toString(), c.patchName);
        EXPECT_EQ (juce::JSON::toString (patch["tags"]), "[]");
        EXPECT_EQ (patch["notes"].toString(), "");
        EXPECT_FALSE (patch.getDynamicObject()->hasProperty ("meta"));
        EXPECT_FALSE (patch.getDynamicObject()->hasProperty ("replacesFactoryKey"));
        EXPECT_TRUE (patch["updatedAt"].toString().startsWith (juce::String (juce::Time::getCurrentTime().getYear())));
    }
    EXPECT_FALSE (folder.getChildFile ("Keys.vbsampler.vbsampler").exists());

    for (const auto& notAnObject : {juce::var(), juce::var ("Name"), juce::JSON::parse ("[1]")})
        EXPECT_EQ (call ("saveLocalPatch", {notAnObject}), juce::var (false));
    EXPECT_EQ (call ("saveLocalPatch"), juce::var (false));
}

TEST_F (PatchNatives, SavingTwiceUnderOneNameLeavesOneFileListedFirst)
{
    ASSERT_EQ (save (R"({"name": "Twice", "notes": "first"})")["ok"], juce::var (true));
    const auto twice = folder.getChildFile ("Twice.vbsampler");
    twice.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2));
    ASSERT_EQ (save (R"({"name": "Other"})")["ok"], juce::var (true));
    folder.getChildFile ("Other.vbsampler")
        .setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));

    ASSERT_EQ (save (R"({"name": "Twice", "notes": "second"})")["ok"], juce::var (true));
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 2);
    const auto list = call ("listLocalPatches");
    ASSERT_EQ (list.size(), 2);
    EXPECT_EQ (list[0]["fileName"].toString(), "Twice.vbsampler");
    EXPECT_EQ (list[0]["notes"].toString(), "second");
    EXPECT_EQ (list[1]["fileName"].toString(), "Other.vbsampler");
}

TEST_F (PatchNatives, AFailedOverwriteAnswersNotOkAndKeepsTheOldFile)
{
    ASSERT_EQ (save (R"({"name": "Kept", "notes": "old"})")["ok"], juce::var (true));
    const auto file = folder.getChildFile ("Kept.vbsampler");
    const auto before = fileBytes (file);

    juce::var reply;
    {
        deze::test::FileSizeLimit full (100); // a full disk: the patch is several kilobytes
        ASSERT_TRUE (full.isApplied());
        reply = save (R"({"name": "Kept", "notes": "new"})");
    }
    EXPECT_EQ (reply["ok"], juce::var (false));
    EXPECT_EQ (fileBytes (file), before);
}

TEST_F (PatchNatives, LoadAppliesAPatchFileOfTheFolderAndAnswersItWhole)
{
    nameTheEngine ("Before", "Pads");
    save (R"({"name": "Bright Keys", "category": "Keys", "tags": ["a"], "notes": "n", "meta": "m"})");
    nameTheEngine ("Before", "Pads");

    const auto loaded = call ("loadLocalPatch", {"Bright Keys"});
    EXPECT_EQ (loaded["name"].toString(), "Bright Keys");
    EXPECT_EQ (loaded["meta"].toString(), "m");
    EXPECT_EQ (juce::JSON::toString (loaded["tags"], true), "[\"a\"]");
    EXPECT_EQ (processor.getPresetName(), "Bright Keys");
    EXPECT_EQ (processor.getPresetCategory(), "Keys");

    // Files that are no patch of the folder are not read, nor applied.
    nameTheEngine ("Before", "Pads");
    juce::TemporaryFile stray (".vbsampler");
    stray.getFile().replaceWithText (R"({"name": "Stray"})");
    folder.getChildFile ("List.vbsampler").replaceWithText ("[1, 2]");
    folder.getChildFile ("Empty.vbsampler").create();
    for (const auto& args :
         {juce::Array<juce::var>{stray.getFile().getFullPathName()}, juce::Array<juce::var>{"Missing"},
          juce::Array<juce::var>{"Empty"}, juce::Array<juce::var>{"../Sampler/Bright Keys"}, juce::Array<juce::var>()})
        EXPECT_TRUE (call ("loadLocalPatch", args).isVoid())
            << juce::JSON::toString (args.isEmpty() ? juce::var() : args[0]);
    // A JSON value that is no object is answered but not applied.
    EXPECT_EQ (juce::JSON::toString (call ("loadLocalPatch", {"List.vbsampler"}), true), "[1, 2]");
    EXPECT_EQ (processor.getPresetName(), "Before");
}

TEST_F (PatchNatives, DeleteTakesFileNameBeforeFilePathAndNothingOutside)
{
    for (const auto* name : {"A", "B", "C"})
        ASSERT_EQ (save (juce::String (R"({"name": ")") + name + "\"}")["ok"], juce::var (true));
    juce::TemporaryFile stray (".vbsampler");
    stray.getFile().replaceWithText ("{}");

    const auto obj = [] (const juce::String& json) { return juce::JSON::parse (json); };
    const auto deleted = [this] (const juce::var& arg)
    { return juce::JSON::toString (call ("deleteLocalPatch", {arg}), true); };
    const juce::String refused = "{\"ok\": false}";

    for (const auto& arg : {juce::var (".."), juce::var ("/"), juce::var ("\\"), juce::var ("../Sampler/A"),
                            juce::var (stray.getFile().getFullPathName()), juce::var (""), juce::var ("Missing")})
        EXPECT_EQ (deleted (arg), refused) << arg.toString();
    EXPECT_EQ (juce::JSON::toString (call ("deleteLocalPatch"), true), refused);
    EXPECT_TRUE (stray.getFile().existsAsFile());

    const auto pathOfB = folder.getChildFile ("B.vbsampler").getFullPathName();
    EXPECT_EQ (deleted (obj (R"({"fileName": "A", "filePath": ")" + pathOfB + "\"}")), "{\"ok\": true}");
    EXPECT_FALSE (folder.getChildFile ("A.vbsampler").exists());
    EXPECT_TRUE (folder.getChildFile ("B.vbsampler").existsAsFile());
    EXPECT_EQ (deleted (obj (R"({"filePath": ")" + pathOfB + "\"}")), "{\"ok\": true}");
    EXPECT_FALSE (folder.getChildFile ("B.vbsampler").exists());
    EXPECT_EQ (deleted ("C"), "{\"ok\": true}");
    EXPECT_EQ (call ("listLocalPatches").size(), 0);
}
} // namespace deze::sampler::test
