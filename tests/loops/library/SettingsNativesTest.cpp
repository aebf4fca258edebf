// The page's settings and maintenance functions over a real state in a sandboxed home: the
// settings files read back, WAV files moved and deleted on disk, the catalog updater against
// the local catalog service, and the folder chooser and file manager through recording
// stand-ins of the editor.

#include "loops/library/SettingsNatives.h"
#include "loops/library/WrittenWavs.h"
#include "tests/common/LinkCycleFolder.h"
#include "tests/loops/library/LibraryTestUtil.h"
#include "tests/loops/library/UndeletableFile.h"
#include "tools/catalog_service/CatalogService.h"

#include <limits>
#include <optional>

namespace deze::test
{
namespace
{
// The processor's side: remembers the texts it was given and shows a mode the way the
// processor does.
struct FakeProcessor : loops::LoopPlayerSettingsTarget
{
    // Holds the texts exactly as passed in, one entry per call, so a test can tell both what the
    // processor was given and that it was not called at all.
    juce::StringArray modesSet;
    int mode = 0;
    int seed = 4242;

    // Reports from the stored mode and not from the text last set, so a setting of "-14dB" reads
    // back as "-14". Replies that show this shorter form must have asked the processor.
    juce::String loudnessModeText() const override { return mode == 1 ? "-14" : mode == 2 ? "-18" : "off"; }
    void setLoudnessMode (const juce::String& text) override
    {
        modesSet.add (text);
        // Only the start of the text decides: "-14dB" gives 1, "-18 LUFS" gives 2, and anything
        // else, an empty text included, falls to 0, which reads back as "off".
        mode = text.startsWith ("-14") ? 1 : text.startsWith ("-18") ? 2 : 0;
    }
    int instanceSeed() const override { return seed; }
};

// The editor's side: records what would be shown and sent, and closes the folder chooser
// with `choice` on the next message-loop turn (an empty File is a cancel).
struct FakeEditorServices : loops::SettingsEditorServices
{
    // Event name and payload in the order they were emitted.
    std::vector<std::pair<juce::String, juce::var>> events;
    juce::Array<juce::File> revealed;
    // Three states: no value leaves the chooser open with no callback, an empty File closes it as
    // a cancel, and any other File is the folder picked.
    std::optional<juce::File> choice;
    std::unique_ptr<juce::FileChooser> chooser;

    void emitEventIfBrowserIsVisible (const juce::Identifier& id, const juce::var& payload) override
    {
        events.emplace_back (id.toString(), payload);
    }

    void launchFolderChooser (std::unique_ptr<juce::FileChooser> newChooser,
                              std::function<void (const juce::File&)> onClosed) override
    {
        // Takes over the chooser, which then lives until the next launch or the end of this
        // object.
        chooser = std::move (newChooser);
        // The callback is posted, not called from here, so the caller gets control back before it
        // hears the result. The lambda holds its own copies of callback and file, so a later
        // change of `choice` does not alter a close already queued.
        if (choice.has_value())
            juce::MessageManager::callAsync ([onClosed, file = *choice] { onClosed (file); });
    }

    void revealToUser (const juce::File& target) override { revealed.add (target); }
};

struct SettingsFixture
{
    LibraryFixture library;
    FakeProcessor processor;
    FakeEditorServices services;

    // The state is initialised before a test body runs, so a test that needs its own settings.json
    // read at the start cannot use this fixture and builds a bare LibraryFixture instead.
    SettingsFixture() { library.state->initialise(); }

    loops::SettingsContext context() { return {library.context(), processor, services}; }

    /** Calls a function and waits for its one reply (nothing when `wait` runs out). */
    std::optional<juce::var> tryCall (const juce::String& name, const juce::Array<juce::var>& args,
                                      std::chrono::milliseconds wait = std::chrono::seconds (30))
    {
        // Each call gets a new dispatcher with the settings functions registered on it. What
        // carries over from one call to the next is held in the state, the processor and the
        // services.
        platform::NativeDispatcher dispatcher (loops::withSettingsNativeFunctions ({}, context()));
        juce::var reply;
        bool answered = false;
        dispatcher.call (name, args,
                         [&] (const juce::var& r)
                         {
                             reply = r;
                             answered = true;
                         });
        // The message loop has to turn while waiting: a chooser result, for one, is posted to it
        // and would never arrive if this thread simply blocked.
        if (!pumpUntil ([&] { return answered; }, wait))
            return std::nullopt;
        // Objects as the page receives them (JSON text read back); bare values as they are.
        if (!reply.isObject() && !reply.isArray())
            return reply;
        // Writing and parsing the reply drops whatever JSON cannot carry, so the expectations see
        // values of the types that survive the trip to the page.
        return juce::JSON::parse (juce::JSON::toString (reply, true));
    }

    // A missing reply is recorded as a failure but does not stop the test: the caller goes on with
    // a void var, whose properties read as void as well.
    juce::var call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        auto reply = tryCall (name, args);
        EXPECT_TRUE (reply.has_value()) << name;
        return reply.value_or (juce::var());
    }

    juce::File makerFolder() const { return library.home.config().getChildFile ("Deze Audio"); }
    // Parsed anew from disk on each use, so the expectations prove that a value was written out
    // and not merely kept in memory.
    juce::var suiteSettingsFile() const
    {
        return json (makerFolder().getChildFile ("settings.json").loadFileAsString());
    }
    juce::var productSettingsFile() const
    {
        return json (makerFolder().getChildFile ("loops_settings.json").loadFileAsString());
    }
};

// Builds an argument object from name and value pairs. Properties keep the order given, and a name
// given twice keeps its first place with the last value.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The raw pointer is owned by nobody until the var returned below takes a reference to it;
    // that var and its copies then keep the object alive.
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}
} // namespace

// A samples folder whose links lead back up the tree (to itself, its parent, "/") is counted
// once, on a worker: the answers of both settings calls arrive with the folder's own files.
TEST (SettingsNatives, ALinkCycleInTheSamplesFolderIsCountedOnce)
{
    SettingsFixture f;
    const auto made = test::makeLinkCycleFolder (f.library.samplesFolder());
    // Fixes the number first, so that the comparisons below cannot pass on an empty folder with
    // zero against zero.
    ASSERT_EQ (made.wavFiles, 2);
    for (const auto* name : {"getPluginSettings", "setPluginSettings"})
    {
        // Both functions get the same argument. 1.0 is also the zoom that a fresh state reports.
        const auto settings = f.call (name, {object ({{"uiZoom", 1.0}})});
        EXPECT_EQ ((int) settings["sampleFileCount"], made.wavFiles) << name;
        EXPECT_EQ ((juce::int64) settings["sampleTotalBytes"], made.wavBytes) << name;
    }
}

TEST (SettingsNatives, SettingsObjectShowsStateAndProcessor)
{
    SettingsFixture f;
    const auto samples = f.library.samplesFolder();
    writeWav (samples.getChildFile ("a.wav"), 44100, 2, 16, 4000);
    // The capital extension and the subfolder both matter: the count of 2 below holds only if the
    // search goes into subfolders and ignores the case of ".wav".
    writeWav (samples.getChildFile ("Sub/b.WAV"), 44100, 2, 16, 1000);

    const auto settings = f.call ("getPluginSettings");
    // StringArray equality depends on order, so this compares the sequence of the keys as well as
    // their presence.
    EXPECT_EQ (keysOf (settings),
               juce::StringArray ({"samplesDirectory", "loopsPresetsDirectory", "autoUpdateCatalog", "luftsMode",
                                   "uiZoom", "lastViewMode", "instanceSeed", "sampleFileCount", "sampleTotalBytes"}));
    EXPECT_EQ (settings["samplesDirectory"].toString(), samples.getFullPathName());
    EXPECT_EQ (settings["loopsPresetsDirectory"].toString(),
               f.library.state->getLoopStacksDirectory().getFullPathName());
    EXPECT_TRUE ((bool) settings["autoUpdateCatalog"]);
    EXPECT_EQ (settings["luftsMode"].toString(), "off");
    EXPECT_DOUBLE_EQ ((double) settings["uiZoom"], 1.0);
    EXPECT_EQ (settings["lastViewMode"].toString(), "full");
    EXPECT_EQ ((int) settings["instanceSeed"], 4242);
    EXPECT_EQ ((int) settings["sampleFileCount"], 2);
    // Each file is a 44 byte header plus the data size passed to writeWav: 4044 + 1044 = 5088
    // bytes.
    EXPECT_EQ ((juce::int64) settings["sampleTotalBytes"], 44 + 4000 + 44 + 1000);

    // Nothing to change: the same object without the seed, and the files untouched.
    const auto suiteBefore = f.makerFolder().getChildFile ("settings.json").loadFileAsString();
    // Both texts are taken after the first read of the settings, so any difference found later
    // comes from the set calls below.
    const auto productBefore = f.makerFolder().getChildFile ("loops_settings.json").loadFileAsString();
    // Three ways to ask for nothing: no argument, an object without properties, and a bare string
    // that matches a key's name but is no object.
    for (const auto& args : {juce::Array<juce::var>{}, juce::Array<juce::var>{juce::var (new juce::DynamicObject())},
                             juce::Array<juce::var>{"uiZoom"}})
    {
        const auto unchanged = f.call ("setPluginSettings", args);
        EXPECT_FALSE (unchanged.hasProperty ("instanceSeed"));
        // The nine keys of getPluginSettings less instanceSeed.
        EXPECT_EQ (keysOf (unchanged).size(), 8);
        EXPECT_DOUBLE_EQ ((double) unchanged["uiZoom"], 1.0);
    }
    EXPECT_EQ (f.makerFolder().getChildFile ("settings.json").loadFileAsString(), suiteBefore);
    EXPECT_EQ (f.makerFolder().getChildFile ("loops_settings.json").loadFileAsString(), productBefore);
    // An empty request must not reach the processor either, not even to set the mode it already
    // has.
    EXPECT_TRUE (f.processor.modesSet.isEmpty());
}

TEST (SettingsNatives, SetPluginSettingsStoresEachKey)
{
    SettingsFixture f;
    // Zoom is held to the range 0.75 to 1.5: 3.0 comes down to 1.5, 0.2 goes up to 0.75, and 1.25
    // lies inside and stays as it is.
    for (const auto& [given, stored] : {std::pair{3.0, 1.5}, {0.2, 0.75}, {1.25, 1.25}})
    {
        const auto reply = f.call ("setPluginSettings", {object ({{"uiZoom", given}})});
        EXPECT_DOUBLE_EQ ((double) reply["uiZoom"], stored) << given;
        // The limited value is what gets stored, so the file never holds the 3.0 or 0.2 that was
        // sent.
        EXPECT_DOUBLE_EQ ((double) f.productSettingsFile()["uiZoom"], stored) << given;
    }

    const auto reply =
        f.call ("setPluginSettings",
                {object ({{"luftsMode", "-14dB"}, {"autoUpdateCatalog", false}, {"lastViewMode", "compact"}})});
    // One entry also shows that the three zoom calls above left the loudness mode alone.
    EXPECT_EQ (f.processor.modesSet, juce::StringArray ({"-14dB"}));
    EXPECT_EQ (f.library.state->getSettingsSnapshot().luftsMode, "-14dB"); // the text as given
    EXPECT_EQ (f.productSettingsFile()["luftsMode"].toString(), "-14dB");
    EXPECT_EQ (reply["luftsMode"].toString(), "-14"); // the processor's mode
    EXPECT_FALSE ((bool) reply["autoUpdateCatalog"]);
    // The keys are split over two files: autoUpdateCatalog and samplesDirectory are read from
    // settings.json, uiZoom and luftsMode from loops_settings.json.
    EXPECT_FALSE ((bool) f.suiteSettingsFile()["autoUpdateCatalog"]);
    EXPECT_EQ (reply["lastViewMode"].toString(), "compact");

    // The samples folder moves with its WAV files, inside the call.
    const auto oldFolder = f.library.samplesFolder();
    writeWav (oldFolder.getChildFile ("one.wav"), 44100, 1, 16, 100);
    // The folder is named but not created here, so the call has to make it before it can move
    // anything in.
    const auto newFolder = f.library.home.home().getChildFile ("New Samples");
    const auto moved = f.call ("setPluginSettings", {object ({{"samplesDirectory", newFolder.getFullPathName()}})});
    EXPECT_EQ (moved["samplesDirectory"].toString(), newFolder.getFullPathName());
    EXPECT_EQ (f.suiteSettingsFile()["samplesDirectory"].toString(), newFolder.getFullPathName());
    EXPECT_TRUE (newFolder.getChildFile ("one.wav").existsAsFile());
    EXPECT_FALSE (oldFolder.getChildFile ("one.wav").exists());
    // The counts in the reply are taken after the move: the one file is already found in the new
    // folder.
    EXPECT_EQ ((int) moved["sampleFileCount"], 1);
}

// Replies are compared as JSON text here, which pins the order of the keys and the form of the
// numbers as well as the values.
TEST (SettingsNatives, LuftsModeAndDurations)
{
    SettingsFixture f;
    EXPECT_EQ (juce::JSON::toString (f.call ("getLuftsMode"), true), "{\"luftsMode\": \"off\"}");
    EXPECT_EQ (juce::JSON::toString (f.call ("setLuftsMode", {"-18 LUFS"}), true),
               "{\"ok\": true, \"luftsMode\": \"-18\"}");
    EXPECT_EQ (f.library.state->getSettingsSnapshot().luftsMode, "-18 LUFS");
    // Without an argument the function still answers with the current mode, and the single entry
    // checked next shows that the processor was not set a second time.
    EXPECT_EQ (f.call ("setLuftsMode")["luftsMode"].toString(), "-18"); // no argument: no change
    EXPECT_EQ (f.processor.modesSet.size(), 1);

    EXPECT_EQ (f.call ("saveCachedDuration", {42, 3.14}), juce::var (true));
    // The same data as one object instead of two positional arguments; both forms must end up in
    // the same list.
    EXPECT_EQ (f.call ("saveCachedDuration", {object ({{"id", 43}, {"duration", 3.14}})}), juce::var (true));
    // An id without a duration, and a call without arguments, are still answered with true but
    // store nothing: 44 is absent from the list below.
    EXPECT_EQ (f.call ("saveCachedDuration", {44}), juce::var (true));
    EXPECT_EQ (f.call ("saveCachedDuration"), juce::var (true));
    // Ids no int holds are no sound (read through the checked conversion: an infinite one is
    // 0, a negative one saturates below 1).
    const double infinite = std::numeric_limits<double>::infinity();
    EXPECT_EQ (f.call ("saveCachedDuration", {infinite, 3}), juce::var (true));
    // -3.0e9 lies below the smallest 32 bit int, -2147483648, so a plain cast of it would be
    // undefined.
    EXPECT_EQ (f.call ("saveCachedDuration", {-3.0e9, 3}), juce::var (true));
    // The object form is tried with a bad id too, as its id is read from a property and not from
    // the first argument.
    EXPECT_EQ (f.call ("saveCachedDuration", {object ({{"id", -infinite}, {"duration", 3}})}), juce::var (true));
    const auto durations = f.call ("getCachedDurations");
    // 3.14 is kept to one decimal place, and only the two calls with a usable id and a duration
    // left an entry.
    EXPECT_EQ (juce::JSON::toString (durations, true), "{\"42\": 3.1, \"43\": 3.1}");
    EXPECT_EQ (
        juce::JSON::toString (json (f.makerFolder().getChildFile ("sound_durations.json").loadFileAsString()), true),
        "{\"42\": 3.1, \"43\": 3.1}");
}

// The three WAV files at the top level are candidates for deletion; one of them is held so that it
// cannot go. The WAV in the subfolder and the text file are outside the reach of the call.
TEST (SettingsNatives, ClearLocalSamplesCacheCountsDeletedAndSkippedFiles)
{
    SettingsFixture f;
    const auto samples = f.library.samplesFolder();
    writeWav (samples.getChildFile ("a.wav"), 44100, 2, 16, 1000);
    writeWav (samples.getChildFile ("B.WAV"), 44100, 2, 16, 2000);
    writeWav (samples.getChildFile ("held.wav"), 44100, 2, 16, 500);
    writeWav (samples.getChildFile ("Sub/kept.wav"), 44100, 2, 16, 300);
    // All four are noted as written by the plug-in, so whatever stays behind does so because it is
    // held or lies in a subfolder, not because it is missing from the list.
    for (const auto* name : {"a.wav", "B.WAV", "held.wav", "Sub/kept.wav"})
        loops::WrittenWavs::note (*f.library.state, samples.getChildFile (name));
    ASSERT_TRUE (samples.getChildFile ("notes.txt").replaceWithText ("not a wav"));
    // Indexing must come after the files are written, or the later checks on which names are still
    // indexed would mean nothing.
    f.library.state->indexLocalSamples();

    juce::var reply;
    {
        // The hold lasts to the end of this block. It has to be released before the samples folder
        // is deleted further down.
        UndeletableFile held (samples.getChildFile ("held.wav"));
        ASSERT_TRUE (held.failure.empty()) << held.failure;
        reply = f.call ("clearLocalSamplesCache");
        EXPECT_EQ (keysOf (reply), juce::StringArray ({"ok", "deletedFiles", "skippedLockedFiles", "freedBytes"}));
        EXPECT_TRUE ((bool) reply["ok"]);
        // Where the hold covers the whole folder, none of the three top-level files can be
        // deleted, so all count as skipped. Otherwise only held.wav is skipped. Sub/kept.wav
        // appears in neither number.
        if (held.wholeFolder)
        {
            EXPECT_EQ ((int) reply["deletedFiles"], 0);
            EXPECT_EQ ((int) reply["skippedLockedFiles"], 3);
            EXPECT_EQ ((juce::int64) reply["freedBytes"], 0);
        }
        else
        {
            EXPECT_EQ ((int) reply["deletedFiles"], 2);
            EXPECT_EQ ((int) reply["skippedLockedFiles"], 1);
            // a.wav and B.WAV with their headers: 1044 + 2044 = 3088 bytes.
            EXPECT_EQ ((juce::int64) reply["freedBytes"], 44 + 1000 + 44 + 2000);
            EXPECT_FALSE (samples.getChildFile ("a.wav").exists());
            // The index has to follow the disk: a deleted file must drop out at once, while the
            // held one is still found.
            EXPECT_FALSE (f.library.state->isLocalWavIndexed ("a.wav"));
        }
        EXPECT_TRUE (samples.getChildFile ("held.wav").existsAsFile());
        EXPECT_TRUE (f.library.state->isLocalWavIndexed ("held.wav"));
    }
    EXPECT_TRUE (samples.getChildFile ("Sub/kept.wav").existsAsFile());
    EXPECT_TRUE (samples.getChildFile ("notes.txt").existsAsFile());

    // The subfolder's WAV still counts in the settings object.
    const auto settings = f.call ("getPluginSettings");
    // held.wav and Sub/kept.wav make two. The count is higher where the hold covered the whole
    // folder and the other files stayed too, hence the lower bound.
    EXPECT_GE ((int) settings["sampleFileCount"], 2);

    // What was deleted is off the list; what stayed is still on it.
    EXPECT_FALSE (loops::WrittenWavs::isOurs (*f.library.state, samples.getChildFile ("B.WAV")));
    EXPECT_TRUE (loops::WrittenWavs::isOurs (*f.library.state, samples.getChildFile ("held.wav")));

    // A missing samples folder (made again, empty, when it is looked up): all zero, still ok.
    samples.deleteRecursively();
    const auto empty = f.call ("clearLocalSamplesCache");
    EXPECT_EQ (juce::JSON::toString (empty, true),
               "{\"ok\": true, \"deletedFiles\": 0, \"skippedLockedFiles\": 0, \"freedBytes\": 0}");
}

// A folder of the user's own set as the samples folder: "Clear cache" counts and deletes only
// what this plug-in wrote there, also after the folder changed and the downloads moved along.
TEST (SettingsNatives, ClearLocalSamplesCacheNeverTouchesTheUsersOwnFiles)
{
    SettingsFixture f;
    auto& state = *f.library.state;
    const auto before = f.library.samplesFolder();
    writeWav (before.getChildFile ("Downloaded_Loop.wav"), 44100, 2, 24, 1000);
    // Only this file is noted. "old take.wav" lies in the same folder but stays unlisted, so being
    // in the samples folder is not enough to be deleted.
    loops::WrittenWavs::note (state, before.getChildFile ("Downloaded_Loop.wav"));
    writeWav (before.getChildFile ("old take.wav"), 44100, 2, 16, 700); // the user's, left there before

    const auto recordings = f.library.home.home().getChildFile ("My Recordings");
    writeWav (recordings.getChildFile ("vocal take 1.wav"), 44100, 1, 16, 4000);
    // Named like a download but never noted, so a rule that went by the file name would wrongly
    // delete it.
    writeWav (recordings.getChildFile ("Downloaded_Twin.wav"), 44100, 1, 16, 300);
    // Changing the folder moves both WAV files from the old one, and the list has to follow the
    // noted file to its new path for the clear below to find it.
    f.call ("setPluginSettings", {object ({{"samplesDirectory", recordings.getFullPathName()}})});
    ASSERT_TRUE (recordings.getChildFile ("Downloaded_Loop.wav").existsAsFile());

    const auto preview = f.call ("clearLocalSamplesCache", {object ({{"preview", true}})});
    EXPECT_TRUE ((bool) preview["ok"]);
    EXPECT_TRUE ((bool) preview["preview"]);
    // One of the four WAV files now in the folder is on the list.
    EXPECT_EQ ((int) preview["files"], 1);
    EXPECT_EQ ((juce::int64) preview["bytes"], recordings.getChildFile ("Downloaded_Loop.wav").getSize());
    EXPECT_EQ (preview["folder"].toString(), recordings.getFullPathName());
    EXPECT_TRUE (recordings.getChildFile ("Downloaded_Loop.wav").existsAsFile()) << "a preview deletes nothing";

    // The same call without the preview flag deletes exactly what the preview counted.
    const auto reply = f.call ("clearLocalSamplesCache");
    EXPECT_EQ ((int) reply["deletedFiles"], 1);
    EXPECT_FALSE (recordings.getChildFile ("Downloaded_Loop.wav").exists());
    for (const auto* own : {"vocal take 1.wav", "Downloaded_Twin.wav", "old take.wav"})
        EXPECT_TRUE (recordings.getChildFile (own).existsAsFile()) << own;

    // A damaged list reads as empty: nothing more is deleted.
    ASSERT_TRUE (loops::WrittenWavs::listFile (state).replaceWithText ("{\"files\": [\"" +
                                                                       recordings.getFullPathName() + "/vocal"));
    // The text was cut off in the middle of a path, so it does not parse. No entry may be salvaged
    // from it, and the call still answers with a count of zero.
    EXPECT_EQ ((int) f.call ("clearLocalSamplesCache")["deletedFiles"], 0);
    EXPECT_TRUE (recordings.getChildFile ("vocal take 1.wav").existsAsFile());
}

TEST (SettingsNatives, OpenFolderAndRevealSoundChooseTheirTarget)
{
    SettingsFixture f;
    const auto samples = f.library.state->getSamplesDirectory();
    const auto stacks = f.library.state->getLoopStacksDirectory();
    const auto other = f.library.home.home().getChildFile ("Other");
    other.createDirectory();

    // The cases fix the order of choice: an existing absolute path wins even over a "kind", then
    // the words "loops" and "presets" in any of the argument forms lead to the stacks folder, and
    // everything else falls back to the samples folder. "LOOPS" shows that case is ignored.
    const struct
    {
        juce::Array<juce::var> args;
        juce::File expected;
    } folderCases[] = {
        {{}, samples},
        {{"LOOPS"}, stacks},
        {{object ({{"kind", "presets"}})}, stacks},
        {{object ({{"path", "presets"}})}, stacks},
        {{object ({{"path", other.getFullPathName()}, {"kind", "loops"}})}, other},
        {{other.getChildFile ("missing").getFullPathName()}, samples},
        {{"Other"}, samples}, // a relative path names nothing
    };
    for (const auto& c : folderCases)
    {
        // Cleared for each case, so the size of 1 checked below means one folder shown per call.
        f.services.revealed.clear();
        EXPECT_EQ (juce::JSON::toString (f.call ("openFolderInOs", c.args), true), "{\"ok\": true}");
        ASSERT_EQ (f.services.revealed.size(), 1);
        EXPECT_EQ (f.services.revealed[0], c.expected) << juce::JSON::toString (c.args, true);
    }

    // A sound's file: "filePath" when it is a file, else the expected WAV of id and title.
    const auto wav = samples.getChildFile ("Warm_Keys.wav");
    writeWav (wav, 44100, 2, 16, 100);
    // Ties the file written above to the naming rule: the title "Warm Keys" must lead to
    // Warm_Keys.wav. The cases that pass only an id and a title depend on this, hence the
    // assertion.
    const auto expected = deze::localWavPathFor (*f.library.state, "77", "Warm Keys");
    ASSERT_EQ (expected, wav) << expected.getFullPathName();

    // A "filePath" that names a folder is not accepted as a file and gives way to id and title.
    // The id may come as "id" or "soundId", as a number or as text. When nothing is found, the
    // path still names the file that was expected, or is empty without arguments.
    const struct
    {
        juce::Array<juce::var> args;
        bool found;
        juce::String path;
    } revealCases[] = {
        {{object ({{"filePath", wav.getFullPathName()}})}, true, wav.getFullPathName()},
        {{object ({{"filePath", samples.getFullPathName()}, {"id", 77}, {"title", "Warm Keys"}})},
         true,
         wav.getFullPathName()},
        {{object ({{"soundId", "77"}, {"title", "Warm Keys"}})}, true, wav.getFullPathName()},
        {{object ({{"id", 78}, {"title", "Gone"}})},
         false,
         deze::localWavPathFor (*f.library.state, "78", "Gone").getFullPathName()},
        {{}, false, ""},
    };
    for (const auto& c : revealCases)
    {
        f.services.revealed.clear();
        const auto reply = f.call ("revealSoundInExplorer", c.args);
        EXPECT_EQ (keysOf (reply), juce::StringArray ({"ok", "found", "path"}));
        EXPECT_EQ ((bool) reply["found"], c.found) << juce::JSON::toString (c.args, true);
        EXPECT_EQ (reply["path"].toString(), c.path);
        ASSERT_EQ (f.services.revealed.size(), 1);
        // Something is shown in either case: the WAV itself when found, otherwise the samples
        // folder.
        EXPECT_EQ (f.services.revealed[0], c.found ? wav : samples);
    }
}

TEST (SettingsNatives, SelectSamplesDirectoryAnswersWhenTheChooserCloses)
{
    SettingsFixture f;
    const auto current = f.library.state->getSamplesDirectory();
    writeWav (current.getChildFile ("loop.wav"), 44100, 2, 16, 100);

    // Cancelled: the folder stays.
    f.services.choice = juce::File();
    // A cancel is answered, not ignored: the reply has ok false and repeats the folder still in
    // use, so the page is not left waiting.
    EXPECT_EQ (juce::JSON::toString (f.call ("selectSamplesDirectory"), true),
               "{\"ok\": false, \"samplesDirectory\": " + juce::JSON::toString (current.getFullPathName()) +
                   ", \"movedFiles\": 0}");

    // The same folder again: nothing to move.
    f.services.choice = current;
    // Picking the current folder counts as success, unlike a cancel, though loop.wav stays where
    // it is and the move count is zero.
    EXPECT_EQ (juce::JSON::toString (f.call ("selectSamplesDirectory"), true),
               "{\"ok\": true, \"samplesDirectory\": " + juce::JSON::toString (current.getFullPathName()) +
                   ", \"movedFiles\": 0}");

    // A new folder: the WAV moves there on a worker.
    const auto chosen = f.library.home.home().getChildFile ("Chosen");
    chosen.createDirectory();
    f.services.choice = chosen;
    // This waits through two steps, the posted close of the chooser and then the move on a worker,
    // before the single reply arrives.
    const auto reply = f.call ("selectSamplesDirectory");
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ (reply["samplesDirectory"].toString(), chosen.getFullPathName());
    EXPECT_EQ ((int) reply["movedFiles"], 1);
    EXPECT_TRUE (chosen.getChildFile ("loop.wav").existsAsFile());
    EXPECT_EQ (f.library.state->getSamplesDirectory(), chosen);

    // The editor goes away while the chooser is open: no answer.
    f.services.choice.reset();
    std::function<void (const juce::File&)> pending;
    // Keeps the callback instead of queueing it, which lets the test choose the moment the chooser
    // closes.
    struct HoldingServices : FakeEditorServices
    {
        // A local class cannot use the local variables of the enclosing function, so it reaches
        // `pending` through this pointer, which must be set before the launch.
        std::function<void (const juce::File&)>* slot = nullptr;
        void launchFolderChooser (std::unique_ptr<juce::FileChooser>,
                                  std::function<void (const juce::File&)> onClosed) override
        {
            *slot = std::move (onClosed);
        }
    } holding;
    holding.slot = &pending;
    // A component of its own in place of the one in the fixture's context, so that it can be
    // destroyed while the fixture lives on.
    auto editor = std::make_unique<juce::Component>();
    loops::SettingsContext context{
        {*f.library.state, f.library.workers, *editor, f.library.uiFolder()}, f.processor, holding};
    bool answered = false;
    loops::selectSamplesDirectory (context, {}, [&] (juce::var) { answered = true; });
    ASSERT_TRUE (pumpUntil ([&] { return pending != nullptr; }));
    // The order is the point: the component is gone before the callback runs, so the callback must
    // notice this and neither touch the component nor answer.
    editor.reset();
    pending (chosen);
    // An answer might come later through the message loop, so the loop runs a little longer before
    // its absence is taken as proven.
    pumpFor (std::chrono::milliseconds (200));
    EXPECT_FALSE (answered);
}

// Two updates are started back to back. The second is refused while the first waits on a slow
// service, and each outcome must arrive both as a reply and as an event with the same content.
TEST (SettingsNatives, UpdateWhileRunningIsRefusedAndBothOutcomesReachThePage)
{
    tools::CatalogService service;
    std::string error;
    // Port 0 lets the system pick a free port; baseUrl() is read only after the start, when the
    // address is settled.
    ASSERT_TRUE (service.start ("127.0.0.1", 0, &error)) << error;
    service.setVersionDocument ("{\"version\": \"9\"}");
    tools::ServedFault slow;
    // The delay of 1.5 seconds holds the first update at its version request, long enough for the
    // second call to find it still running.
    slow.delayMs = 1500;
    service.setFault ("/catalog_version.json", slow);

    LibraryFixture library;
    const auto maker = library.home.config().getChildFile ("Deze Audio");
    maker.createDirectory();
    ASSERT_TRUE (maker.getChildFile ("settings.json")
                     .replaceWithText ("{\"catalogEndpoint\": \"" + juce::String (service.baseUrl()) + "\"}"));
    // settings.json must be in place before this, so that the state starts with the local service
    // as its catalog endpoint.
    library.state->initialise();
    FakeProcessor processor;
    FakeEditorServices services;
    platform::NativeDispatcher dispatcher (
        loops::withSettingsNativeFunctions ({}, {library.context(), processor, services}));

    // Filled in order of arrival, not of calling: the refusal of the second call comes first and
    // the outcome of the first call second.
    std::vector<juce::var> replies;
    dispatcher.call ("updateCatalogCache", {object ({{"force", true}})},
                     [&] (const juce::var& r) { replies.push_back (r); });
    dispatcher.call ("updateCatalogCache", {false}, [&] (const juce::var& r) { replies.push_back (r); });

    ASSERT_TRUE (pumpUntil ([&] { return replies.size() == 1; }, std::chrono::seconds (5)));
    const auto refused = replies[0];
    EXPECT_EQ (keysOf (refused), juce::StringArray ({"ok", "message", "isReady", "soundCount", "version"}));
    EXPECT_FALSE ((bool) refused["ok"]);
    EXPECT_EQ (refused["message"].toString(), "Update already in progress");
    // Asserted rather than expected because the next lines index into the list. A refusal is sent
    // as an event too, not only as a reply.
    ASSERT_EQ (services.events.size(), 1u);
    EXPECT_EQ (services.events[0].first, "catalogCacheUpdated");
    EXPECT_EQ (juce::JSON::toString (services.events[0].second), juce::JSON::toString (refused));

    // The first update ends (the service offers no archive) and answers the same way.
    ASSERT_TRUE (pumpUntil ([&] { return replies.size() == 2; }, std::chrono::seconds (60)));
    EXPECT_EQ (services.events.size(), 2u);
    EXPECT_EQ (juce::JSON::toString (services.events[1].second), juce::JSON::toString (replies[1]));
    EXPECT_EQ (keysOf (replies[1]), keysOf (refused));
    // Shows that the first call ran its course and ended with an outcome of its own.
    EXPECT_NE (replies[1]["message"].toString(), "Update already in progress");
    // Proves that the update really went to the local service and did not end before asking for
    // the version.
    EXPECT_GE (service.requestCount ("/catalog_version.json"), 1);
}
} // namespace deze::test
