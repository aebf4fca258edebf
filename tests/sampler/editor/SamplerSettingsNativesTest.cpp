// The sampler page's settings and operating-system natives over a real processor and the
// module's state in a private home: settings files read back, WAV files on disk after a
// folder change chosen by a test picker, and a recording launcher in place of the desktop.

#include "sampler/editor/SamplerSettingsNatives.h"
#include "sampler/editor/SamplerSystemNatives.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "suite/state/JsonFile.h"
#include "suite/state/SuiteState.h"
#include "tests/common/LinkCycleFolder.h"
#include "tests/common/NativeTestSupport.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace deze::sampler::test
{
namespace
{
// Every test gets a new processor, editor and chooser, but the state and its home are shared by
// the whole suite. What a test saves is therefore still there for the next one, and a test that
// changes the samples folder has to change it back.
struct SettingsNatives : ::testing::Test
{
    // gtest runs this before it constructs the first fixture, so the home exists by the time the
    // `state` member asks for the singleton.
    static void SetUpTestSuite() { home = new deze::test::TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static inline deze::test::TempHome* home = nullptr;

    SuiteState& state = SuiteState::instance();
    DezeSamplerAudioProcessor processor;
    juce::Component editor;
    SamplesFolderChooser chooser;
    juce::File choice;                  // what the picker answers
    // In call order; the recorder built in SetUp adds one entry for each launch.
    std::vector<juce::String> launched; // "open <path>", "reveal <path>", "browse <address>"
    platform::BridgeOptions options;
    // Read once in SetUp, so it keeps naming the folder the test started with even after a native
    // has chosen another.
    juce::File samples;

    void SetUp() override
    {
        // The answer is posted to the message loop, so the native has returned before its picker
        // closes, as with a real dialog. `choice` is copied at launch: a later change does not
        // affect an answer already on its way.
        chooser.setLauncher ([this] (juce::FileChooser&, SamplesFolderChooser::Closed onClosed)
                             { juce::MessageManager::callAsync ([onClosed, file = choice] { onClosed (file); }); });
        DesktopLauncher recorder{[this] (const juce::File& f)
                                 {
                                     launched.push_back ("open " + f.getFullPathName());
                                     return true;
                                 },
                                 [this] (const juce::File& f)
                                 {
                                     launched.push_back ("reveal " + f.getFullPathName());
                                     return true;
                                 },
                                 [this] (const juce::String& a)
                                 {
                                     launched.push_back ("browse " + a);
                                     return true;
                                 }};
        // The settings natives go into empty options and the system natives are added on top, so
        // `call` finds both sets in one list.
        options = withSamplerSystemNatives (
            withSamplerSettingsNatives (platform::BridgeOptions(), {state, processor, editor, chooser}), state,
            recorder);
        samples = state.getSamplesDirectory();
        // The TearDown of the test before deleted this folder, so from the second test on this
        // also checks that it has come back.
        ASSERT_TRUE (samples.isDirectory());
    }
    void TearDown() override
    {
        // Callbacks still queued get a chance to run here, while the fixture members they capture
        // are alive.
        deze::test::pumpMessages (20);
        // Leftover WAVs would add to the file and byte counts of the next test.
        samples.deleteRecursively();
    }

    /** The one answer of a call, waited for on the message loop. */
    juce::var call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        for (const auto& f : options.getNativeFunctions())
            if (f.name == name)
            {
                // Shared with the callback rather than kept on the stack: an answer that comes
                // after the wait has been given up still writes to live memory.
                auto answers = std::make_shared<int> (0);
                auto reply = std::make_shared<juce::var>();
                f.function (args,
                            [answers, reply] (juce::var r)
                            {
                                *reply = r;
                                ++*answers;
                            });
                // Pumps in steps of 5 up to 5000 and stops at the first answer. Blocking here
                // instead would hang, since answers may be posted to this same thread.
                for (int waited = 0; waited < 5000 && *answers == 0; waited += 5)
                    deze::test::pumpMessages (5);
                // Catches a native that never answered (0) as well as one that answered twice
                // before the wait ended (2).
                EXPECT_EQ (*answers, 1) << name;
                return *reply;
            }
        ADD_FAILURE() << name << " is not registered";
        return {};
    }

    // Stores the request, then reads all settings back through the other native. The setter's own
    // reply is only `true`, so the values to compare have to come from the second call.
    juce::var settingsAfter (const juce::String& json)
    {
        EXPECT_EQ (call ("setPluginSettings", {juce::JSON::parse (json)}), juce::var (true)) << json;
        return call ("getPluginSettings");
    }
};

// Writes `bytes` zeros with no WAV header, enough for natives that go by a file's name and size.
// The parent folder is made first, so nested paths such as "Pack/deep/c.wav" work.
juce::File wav (const juce::File& file, int bytes)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock block ((size_t) bytes, true);
    file.replaceWithData (block.getData(), block.getSize());
    return file;
}
} // namespace

TEST_F (SettingsNatives, SetterRulesClampSnapAndKeepWhatIsMissing)
{
    // The cases run in order on the same state, and some rely on it: "x" comes after a stored 12
    // and must give 2, so a bad value is not just ignored. In the same way "abc" as zoom ends at
    // 0.5 and not at the 1.5 stored before it. Numbers out of range go to the nearest limit, such
    // as 400 to 250 for the latency.
    const struct
    {
        const char* request;
        const char* key;
        juce::var stored;
    } cases[] = {
        {R"({"pitchBendRange": 7})", "pitchBendRange", 2},
        {R"({"pitchBendRange": 12})", "pitchBendRange", 12},
        {R"({"pitchBendRange": 24})", "pitchBendRange", 12},
        {R"({"pitchBendRange": "x"})", "pitchBendRange", 2},
        {R"({"uiZoom": 3})", "uiZoom", 2.0},
        {R"({"uiZoom": "1.5"})", "uiZoom", 1.5},
        {R"({"uiZoom": "abc"})", "uiZoom", 0.5},
        {R"({"visualLatencyMs": -5})", "visualLatencyMs", 0},
        {R"({"visualLatencyMs": 400})", "visualLatencyMs", 250},
        {R"({"luftsMode": "abc"})", "luftsMode", "abc"},
        {R"({"autoUpdateCatalog": false})", "autoUpdateCatalog", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (settingsAfter (c.request)[c.key], c.stored) << c.request;

    // A folder cannot be set this way; an object of one key keeps the others, and the
    // product file still holds all four of its keys.
    settingsAfter (R"({"pitchBendRange": 12, "visualLatencyMs": 120, "luftsMode": "-23"})");
    const auto after = settingsAfter (R"({"uiZoom": 1.25, "samplesDirectory": "/tmp/elsewhere"})");
    EXPECT_EQ (after["samplesDirectory"].toString(), samples.getFullPathName());
    EXPECT_EQ (after["uiZoom"], juce::var (1.25));
    EXPECT_EQ (after["pitchBendRange"], juce::var (12));
    EXPECT_EQ (after["visualLatencyMs"], juce::var (120));
    EXPECT_EQ (after["luftsMode"].toString(), "-23");
    // Read straight from disk, so the check does not depend on the getter that the lines above
    // used.
    const auto productFile = JsonFile::readObject (state.productSettingsFile);
    EXPECT_EQ (state.productSettingsFile.getFileName(), "sampler_settings.json");
    juce::StringArray keys;
    for (const auto& p : productFile.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    // Sorted because the order of keys in the file is not what is tested here.
    keys.sort (false);
    // `autoUpdateCatalog` was set by the last case above and is still not in this list: it is not
    // kept in this file.
    EXPECT_EQ (keys, juce::StringArray ({"luftsMode", "pitchBendRange", "uiZoom", "visualLatencyMs"}));
    EXPECT_EQ (productFile["uiZoom"], juce::var (1.25));

    // Requests that are not objects, and the call without an argument below, are answered with
    // `true` like good ones, so the page cannot tell from the reply whether something was stored.
    for (const auto& notAnObject : {juce::var(), juce::var (5), juce::JSON::parse ("[1]")})
        EXPECT_EQ (call ("setPluginSettings", {notAnObject}), juce::var (true));
    EXPECT_EQ (call ("setPluginSettings"), juce::var (true));
}

// A samples folder whose links lead back up the tree (to itself, its parent, "/") is counted
// once, on a worker: the answer arrives with the folder's own files.
TEST_F (SettingsNatives, ALinkCycleInTheSamplesFolderIsCountedOnce)
{
    const auto made = deze::test::makeLinkCycleFolder (samples);
    // Without this guard a helper that made no files would let the test pass on 0 equal to 0.
    ASSERT_EQ (made.wavFiles, 2);
    const auto settings = call ("getPluginSettings");
    EXPECT_EQ ((int) settings["sampleFileCount"], made.wavFiles);
    EXPECT_EQ ((juce::int64) settings["sampleTotalBytes"], made.wavBytes);
}

// Every subfolder's WAVs count but the patch copies': those copy sounds the folder holds.
TEST_F (SettingsNatives, SettingsObjectCountsWavsInEverySubfolderButThePatchCopies)
{
    // The sizes differ so that the total shows what went wrong: 100 + 200 + 300 = 600 is right,
    // 4600 means the patch copy was counted, 1599 the text file, and 400 that the upper-case
    // extension was missed.
    wav (samples.getChildFile ("a.wav"), 100);
    wav (samples.getChildFile ("B.WAV"), 200);
    wav (samples.getChildFile ("Pack/deep/c.wav"), 300);
    wav (samples.getChildFile ("Patches/deep/copy.wav"), 4000);
    wav (samples.getChildFile ("notes.txt"), 999);

    const auto settings = call ("getPluginSettings");
    juce::StringArray keys;
    for (const auto& p : settings.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    // Compared unsorted, so the order in which the native adds its keys is checked too.
    EXPECT_EQ (keys,
               juce::StringArray ({"samplesDirectory", "presetsDirectory", "autoUpdateCatalog", "luftsMode", "uiZoom",
                                   "visualLatencyMs", "pitchBendRange", "sampleFileCount", "sampleTotalBytes"}));
    EXPECT_EQ (settings["presetsDirectory"].toString(), state.getPresetsDirectory().getFullPathName());
    EXPECT_TRUE (settings["presetsDirectory"].toString().endsWith ("/Deze Audio/Sampler"));
    EXPECT_EQ ((int) settings["sampleFileCount"], 3);
    EXPECT_EQ ((juce::int64) settings["sampleTotalBytes"], 600);
}

TEST_F (SettingsNatives, ChoosingAFolderMovesTopLevelWavsOnlyAndTheSameFolderMovesNone)
{
    wav (samples.getChildFile ("a.wav"), 100);
    wav (samples.getChildFile ("Patches/p.wav"), 300);
    // A sibling and not a subfolder, so its files are never part of the first folder's count.
    // TearDown does not remove it; the test does so itself at the end.
    const auto newFolder = samples.getSiblingFile ("Chosen Samples");
    ASSERT_TRUE (newFolder.createDirectory());

    choice = newFolder;
    const auto moved = call ("selectSamplesDirectory");
    EXPECT_EQ (moved["ok"], juce::var (true));
    // Only a.wav moves. The WAV under Patches stays where it was, as the two file checks below
    // confirm.
    EXPECT_EQ ((int) moved["movedFiles"], 1);
    EXPECT_EQ ((int) moved["sampleFileCount"], 1);
    EXPECT_TRUE (newFolder.getChildFile ("a.wav").existsAsFile());
    EXPECT_TRUE (samples.getChildFile ("Patches/p.wav").existsAsFile());

    // `choice` still names the folder that is now current: the call succeeds, moves nothing and
    // leaves the setting alone.
    const auto again = call ("selectSamplesDirectory");
    EXPECT_EQ (again["ok"], juce::var (true));
    EXPECT_EQ ((int) again["movedFiles"], 0);
    EXPECT_EQ (call ("getPluginSettings")["samplesDirectory"].toString(), newFolder.getFullPathName());

    choice = juce::File();
    // An empty file stands for a picker closed without a choice. The whole reply is compared as
    // text, so an additional key would fail the test.
    EXPECT_EQ (juce::JSON::toString (call ("selectSamplesDirectory"), true), "{\"ok\": false}");

    // Back to the first folder, so the other tests find the state as they left it.
    choice = samples;
    // Has to come before the delete, or the shared state would go on naming a folder that no
    // longer exists.
    EXPECT_EQ (call ("selectSamplesDirectory")["ok"], juce::var (true));
    newFolder.deleteRecursively();
}

TEST_F (SettingsNatives, OsNativesOpenOnlyWhatExistsAndAlwaysAnswerTrue)
{
    // Found below by the title "Warm Pad": the space in the title matches the underscore in the
    // file name.
    const auto sound = wav (samples.getChildFile ("Warm_Pad.wav"), 10);
    // Found below by its id alone: the title is empty and the name ends in 77.
    const auto numbered = wav (samples.getChildFile ("Veri_Razoz_77.wav"), 10);
    // Lies outside the samples folder, and the holder deletes it when the test ends.
    juce::TemporaryFile outsideHolder (".wav");
    const auto outside = wav (outsideHolder.getFile(), 10);
    const auto obj = [] (const juce::String& json) { return juce::JSON::parse (json); };
    const auto samplesPath = samples.getFullPathName();

    // A file is revealed in its folder, a folder is opened. Without a path `openFolderInOs` opens
    // the samples folder, but an object, a missing path or a bare file name launches nothing. For
    // `revealSoundInExplorer` the `localWavPath` wins over a title that would match too, and a
    // sound that is not found falls back to the samples folder. Links need http or https as their
    // whole scheme, in either case of letters, so "httpfoo" is refused.
    const struct
    {
        const char* name;
        juce::Array<juce::var> args;
        juce::String launched; // empty: nothing
    } cases[] = {
        {"openFolderInOs", {}, "open " + samplesPath},
        {"openFolderInOs", {""}, "open " + samplesPath},
        {"openFolderInOs", {sound.getFullPathName()}, "reveal " + sound.getFullPathName()},
        {"openFolderInOs", {samplesPath}, "open " + samplesPath},
        {"openFolderInOs", {obj (R"({"path": "/"})")}, {}},
        {"openFolderInOs", {samplesPath + "/missing"}, {}},
        {"openFolderInOs", {"Warm_Pad.wav"}, {}},
        {"revealSoundInExplorer", {obj (R"({"title": "Warm Pad", "id": 5})")}, "reveal " + sound.getFullPathName()},
        {"revealSoundInExplorer", {obj (R"({"title": "", "id": 77})")}, "reveal " + numbered.getFullPathName()},
        {"revealSoundInExplorer", {obj (R"({"title": "Cold Pad", "id": 6})")}, "open " + samplesPath},
        {"revealSoundInExplorer",
         {obj (R"({"localWavPath": ")" + outside.getFullPathName() + R"(", "title": "Warm Pad"})")},
         "reveal " + outside.getFullPathName()},
        {"revealSoundInExplorer", {outside.getFullPathName()}, "reveal " + outside.getFullPathName()},
        {"revealSoundInExplorer", {}, "open " + samplesPath},
        {"openExternalUrl", {"HTTPS://dezeaudio.com/packs?id=1"}, "browse HTTPS://dezeaudio.com/packs?id=1"},
        {"openExternalUrl", {"http://127.0.0.1/x"}, "browse http://127.0.0.1/x"},
        {"openExternalUrl", {"httpfoo://dezeaudio.com"}, {}},
        {"openExternalUrl", {"file:///etc/passwd"}, {}},
        {"openExternalUrl", {"dezeaudio.com"}, {}},
        {"openExternalUrl", {"mailto:a@b.c"}, {}},
        {"openExternalUrl", {}, {}},
    };
    for (const auto& c : cases)
    {
        launched.clear();
        // The reply is `true` even when nothing was launched, so only the recorded list tells the
        // cases apart.
        EXPECT_EQ (call (c.name, c.args), juce::var (true)) << c.name;
        // Comparing whole lists also catches a second launch, or one where none was expected.
        const std::vector<juce::String> expected =
            c.launched.isEmpty() ? std::vector<juce::String>() : std::vector<juce::String>{c.launched};
        EXPECT_EQ (launched, expected) << c.name << " " << (c.args.isEmpty() ? "" : juce::JSON::toString (c.args[0]));
    }
}
} // namespace deze::sampler::test
