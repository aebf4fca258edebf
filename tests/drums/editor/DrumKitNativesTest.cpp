// The user kit natives of the drum page over a real processor and a suite state in a
// sandboxed home: the kit files read back byte for byte, the list the page gets, what delete
// and load reach (only ".vbkit" files of the kits folder), what applying a kit changes, and
// a failed write that replaces nothing (a file size limit stands in for a full disk).

#include "drums/editor/DrumKitNatives.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "tests/ambience/editor/ZevirNativeCallSupport.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/drums/plugin/DrumTestSupport.h"
#include "tests/suite/state/SuiteStateTestUtil.h"

using namespace deze;
using namespace deze::test;
using deze::test::drums::object;

namespace
{
// Each test builds its own instance, so no kit file or processor setting carries over from another
// test. The dispatcher is declared after the suite and the processor because its natives are built
// from both: members are destroyed in reverse order, so the dispatcher goes first.
struct KitNatives
{
    SandboxedSuite suite;
    DezeKitsAudioProcessor processor;
    std::unique_ptr<platform::NativeDispatcher> dispatcher;
    juce::File kits;

    // The profile reset and `initialise` come before `addKitNatives`, which is handed
    // `*suite.state`. `kits` is just a path below the sandboxed documents folder, and nothing is
    // created there yet.
    KitNatives()
    {
        suite.reset (SuiteProfile::drums());
        suite.state->initialise();
        kits = suite.home.documents().getChildFile ("Deze Audio/Kits");
        deze::drums::NativeBodies bodies;
        deze::drums::addKitNatives (bodies, *suite.state, processor);
        dispatcher = std::make_unique<platform::NativeDispatcher> (deze::drums::withDrumNativeFunctions ({}, bodies));
    }

    // Starts the native with the page's arguments and takes the reply straight away, without
    // running a message loop, so a native that answers later fails the expectation here. The
    // default `args` is an empty list, which makes a call with no argument at all, as opposed to
    // one with a void argument.
    juce::var call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        const auto made = startPageCall (*dispatcher, name, args);
        EXPECT_TRUE (made->answered) << name << " answers inside the call";
        return made->reply;
    }

    // A kit file written by hand, its last write `ageSeconds` ago.
    juce::File writeKit (const juce::String& fileName, const juce::String& text, int ageSeconds = 0)
    {
        const auto file = kits.getChildFile (fileName);
        // The two `false` flags give plain UTF-8 without a byte order mark, and the null line
        // ending leaves line breaks as they are, so the file holds exactly the bytes of `text`.
        EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
        // The list is sorted by last write time, and files written within one test lie too close
        // together to be told apart reliably, so their ages are set by hand.
        file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (ageSeconds));
        return file;
    }

    // One text for the kit the processor holds now. Two of these compared show whether a call
    // changed anything a kit stores; the arguments are fixed so that they cannot cause a
    // difference themselves.
    juce::String kitText() const { return JsonFile::toJsonLine (processor.buildKitJson ("k", "g")); }
};

// Reads the file without going through the kit code. A missing file gives an empty text, so a
// comparison with real content fails instead of crashing.
juce::String fileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes.toString();
}
} // namespace

TEST (DrumKitNatives, SaveNamesTheFileAndWritesTheKitAsOneUtf8Line)
{
    KitNatives f;
    struct Case
    {
        juce::var request;
        const char* fileName;
        const char* storedName;
        const char* category;
        const char* genre;
    };
    // The file name is trimmed and cleaned, the stored name is kept as sent: "a/b:c" is written to
    // abc.vbkit but stored as "a/b:c". An empty name falls back to Untitled_Kit, and "X.VBKIT"
    // gets no second ending. Category and genre fill in for each other: " Trap " as the genre
    // alone gives "Trap" for both, "Mine" as the category alone gives "Mine" for both, and with
    // neither both are "Custom".
    const Case cases[] = {
        {object ({{"name", " My Kit "}}), "My Kit.vbkit", " My Kit ", "Custom", "Custom"},
        {object ({}), "Untitled_Kit.vbkit", "", "Custom", "Custom"},
        {object ({{"name", "a/b:c"}, {"genre", " Trap "}}), "abc.vbkit", "a/b:c", "Trap", "Trap"},
        {object ({{"name", "X.VBKIT"}, {"category", "Mine"}}), "X.VBKIT", "X.VBKIT", "Mine", "Mine"},
        {object ({{"name", juce::String::fromUTF8 ("Kít Ωmega")}, {"category", "A"}, {"genre", "B"}}),
         "Kít Ωmega.vbkit", "Kít Ωmega", "A", "B"},
    };
    for (const auto& c : cases)
    {
        const auto reply = f.call ("saveLocalKit", {c.request});
        // The order counts here: two `StringArray`s are equal only when the same keys stand at the
        // same positions.
        EXPECT_EQ (keysOf (reply), juce::StringArray ({"ok", "fileName", "filePath", "kitJson"}));
        EXPECT_TRUE ((bool) reply["ok"]) << c.fileName;
        // The expected names go through `fromUTF8` because a `juce::String` made from a plain
        // `const char*` expects ASCII, and the last case has letters beyond it.
        EXPECT_EQ (reply["fileName"].toString(), juce::String::fromUTF8 (c.fileName));
        const auto file = f.kits.getChildFile (juce::String::fromUTF8 (c.fileName));
        EXPECT_EQ (reply["filePath"].toString(), file.getFullPathName());
        ASSERT_TRUE (file.existsAsFile()) << c.fileName;

        // One line of ", " and ": ", no line end, UTF-8 byte for byte as replied.
        const auto text = fileBytes (file);
        EXPECT_EQ (text, reply["kitJson"].toString());
        EXPECT_FALSE (text.containsAnyOf ("\r\n"));
        EXPECT_TRUE (text.contains ("\"format\": \"DezeDrumsPreset\", \"version\""));
        const auto stored = juce::JSON::parse (text);
        EXPECT_EQ (stored["name"].toString(), juce::String::fromUTF8 (c.storedName));
        EXPECT_EQ (stored["category"].toString(), c.category);
        EXPECT_EQ (stored["genre"].toString(), c.genre);
        const auto keys = keysOf (stored);
        // The page's fields are appended to the processor's kit, so "format" opens the text and
        // "category" directly follows "lanes". Tags, notes and updatedAt are written even when the
        // request has none of them.
        EXPECT_EQ (keys[0], "format");
        EXPECT_EQ (keys.indexOf ("category"), keys.indexOf ("lanes") + 1);
        // The first `false` drops "lanes," itself from the result, so the compared text is just
        // what follows the kit's own keys. An optional key the request did not send would show up
        // here.
        EXPECT_EQ (keys.joinIntoString (",").fromFirstOccurrenceOf ("lanes,", false, false),
                   "category,tags,notes,updatedAt");
    }
    // The non-ASCII name's bytes on disk are its UTF-8 bytes.
    EXPECT_TRUE (f.kits.getChildFile (juce::String::fromUTF8 ("Kít Ωmega.vbkit")).existsAsFile());
    EXPECT_TRUE (fileBytes (f.kits.getChildFile (juce::String::fromUTF8 ("Kít Ωmega.vbkit")))
                     .contains (juce::String::fromUTF8 ("\"name\": \"Kít Ωmega\"")));

    // The page's metadata after the kit; a second save under the name replaces the file.
    const auto reply =
        f.call ("saveLocalKit", {object ({{"name", "My Kit"},
                                          {"tags", juce::Array<juce::var>{juce::var ("x"), juce::var (2)}},
                                          {"notes", "  loud  "},
                                          {"updatedAt", " 2026-01-02T03:04:05.000Z "},
                                          {"replacesFactoryKey", " f1 "},
                                          {"extraUi", object ({{"colour", "red"}})}})});
    // The first case above already wrote this file, as " My Kit " cleans to the same file name, so
    // finding the new fields in it shows the replacement. Notes, updatedAt and replacesFactoryKey
    // lose their outer spaces, while tags keep their types: the number 2 stays a number.
    const auto stored = juce::JSON::parse (fileBytes (f.kits.getChildFile ("My Kit.vbkit")));
    EXPECT_EQ (keysOf (stored).joinIntoString (",").fromFirstOccurrenceOf ("lanes,", false, false),
               "category,tags,notes,updatedAt,replacesFactoryKey,extraUi");
    EXPECT_EQ (juce::JSON::toString (stored["tags"], true), "[\"x\", 2]");
    EXPECT_EQ (stored["notes"].toString(), "loud");
    EXPECT_EQ (stored["updatedAt"].toString(), "2026-01-02T03:04:05.000Z");
    EXPECT_EQ (stored["replacesFactoryKey"].toString(), "f1");
    EXPECT_EQ (stored["extraUi"]["colour"].toString(), "red");
    EXPECT_TRUE ((bool) reply["ok"]);

    for (const auto& notAnObject :
         {juce::var(), juce::var (5), juce::var ("name"), juce::var (juce::Array<juce::var>())})
        EXPECT_EQ (f.call ("saveLocalKit", {notAnObject}), juce::var (false));
    // A request that is no object, or is absent, is answered with a plain `false`. A save that was
    // tried and failed answers an object whose "ok" is false, as the next test shows.
    EXPECT_EQ (f.call ("saveLocalKit"), juce::var (false));
}

TEST (DrumKitNatives, AFailedWriteIsNotOkAndLeavesTheOlderFile)
{
    KitNatives f;
    const auto older = f.writeKit ("Full.vbkit", "{\"name\": \"older\"}");
    {
        // The older kit is written before the limit starts, and the limit ends with this scope, so
        // the checks below it read the folder under normal conditions.
        FileSizeLimit limit (16);
        // Without the limit both saves would succeed and the checks below would say nothing about
        // a failed write, so the test stops here.
        ASSERT_TRUE (limit.isApplied());
        const auto reply = f.call ("saveLocalKit", {object ({{"name", "Full"}})});
        EXPECT_FALSE ((bool) reply["ok"]) << "the write failed although a file of the name exists";
        EXPECT_EQ (reply["fileName"].toString(), "Full.vbkit");
        // The reply to a failed save still carries the kit text, so the kit itself is not lost
        // with the write.
        EXPECT_TRUE (reply["kitJson"].toString().startsWith ("{\"format\""));
        // With no older file of the name the failure has to leave nothing behind, not even a
        // partly written "Fresh.vbkit".
        const auto fresh = f.call ("saveLocalKit", {object ({{"name", "Fresh"}})});
        EXPECT_FALSE ((bool) fresh["ok"]);
    }
    EXPECT_EQ (fileBytes (older), "{\"name\": \"older\"}");
    EXPECT_FALSE (f.kits.getChildFile ("Fresh.vbkit").exists());
    // The pattern "*" also matches files that are not kits, so a leftover under another ending
    // would raise the count above the one older file.
    EXPECT_EQ (f.kits.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "no temporary file stays";
}

TEST (DrumKitNatives, ListIsNewestFirstWithTheFallbacksOfEveryKey)
{
    KitNatives f;
    EXPECT_EQ (juce::JSON::toString (f.call ("listLocalKits")), "[]");

    // The files are written oldest first, with ages from 300 down to 0 seconds. The expected list
    // is the reverse, and it is not alphabetical either, so neither writing order nor name order
    // could pass for newest first.
    f.writeKit (
        "Old.vbkit",
        "{\"name\": \"  Old One \", \"category\": \"\", \"genre\": \"ALL\", \"tags\": \" a, ,b ,c\", "
        "\"bpm\": 92.5, \"patternBars\": 4, \"notes\": 7, \"updatedAt\": \" then \", \"lanes\": [{\"index\": 0, "
        "\"volume\": 0.5}]}",
        300);
    f.writeKit ("Broken.vbkit", "{not json", 200);
    f.writeKit ("Zero.vbkit",
                "{\"format\": \"DezeDrumsPreset\", \"bpm\": 0, \"genre\": \"House\", \"tags\": [\" x \", "
                "\"\", 3], \"lanes\": []}",
                100);
    // Three things that must stay out of the list: a file with another ending, a folder, and a kit
    // inside that folder, since subfolders are not searched. Of the seven files written, five
    // remain.
    f.writeKit ("Ignored.txt", "{}");
    f.kits.getChildFile ("Sub").createDirectory();
    f.writeKit ("Sub/Inner.vbkit", "{}");
    // A file too large for a kit is listed without being read.
    f.writeKit ("Huge.vbkit", "{\"name\": \"Huge\", \"pad\": \"" + juce::String::repeatedString ("x", 3 << 20) + "\"}",
                50);
    // The ending is matched in any letter case. The content is valid JSON but an array, so it
    // reaches the "no kit" problem and not the one for broken text.
    const auto newest = f.writeKit ("Newest.VBKIT", "[1, 2]", 0);

    const auto list = f.call ("listLocalKits");
    ASSERT_EQ (list.size(), 5) << juce::JSON::toString (list).substring (0, 400);
    EXPECT_EQ (list[0]["fileName"].toString(), "Newest.VBKIT");
    EXPECT_EQ (list[1]["fileName"].toString(), "Huge.vbkit");
    EXPECT_EQ (list[2]["fileName"].toString(), "Zero.vbkit");
    EXPECT_EQ (list[3]["fileName"].toString(), "Broken.vbkit");
    EXPECT_EQ (list[4]["fileName"].toString(), "Old.vbkit");
    const juce::StringArray keys{"fileName", "filePath", "name", "category",    "genre",
                                 "tags",     "notes",    "bpm",  "patternBars", "updatedAt"};
    EXPECT_EQ (keysOf (list[2]), keys) << "a kit is listed without a problem";
    EXPECT_EQ (keysOf (list[4]), keys) << "a kit without \"format\" (an older one) is a kit";

    // Files that are no kit are listed as such, with why.
    auto withProblem = keys;
    // The key comes last, after the ten usual ones. An entry for a proper kit lacks it altogether
    // instead of holding an empty reason.
    withProblem.add ("problem");
    for (const auto& [entry, reason] : {std::pair (list[0], "no kit"), std::pair (list[1], "too large to be a kit"),
                                        std::pair (list[3], "no JSON text")})
    {
        EXPECT_EQ (keysOf (entry), withProblem);
        EXPECT_TRUE (entry["problem"].toString().contains (reason)) << entry["problem"].toString();
    }

    // Traced from Old.vbkit: the name is trimmed, the tag text " a, ,b ,c" is split at its commas
    // with the blank part dropped, bpm 92.5 reads as 92, and the number 7 in notes is read as
    // text. The empty category becomes "Custom" although the genre is "ALL".
    const auto& old = list[4];
    EXPECT_EQ (old["name"].toString(), "Old One");
    EXPECT_EQ (old["category"].toString(), "Custom");
    EXPECT_EQ (old["genre"].toString(), "ALL");
    EXPECT_EQ (juce::JSON::toString (old["tags"], true), "[\"a\", \"b\", \"c\"]");
    EXPECT_EQ ((int) old["bpm"], 92);
    EXPECT_EQ ((int) old["patternBars"], 4);
    EXPECT_EQ (old["notes"].toString(), "7");
    EXPECT_EQ (old["updatedAt"].toString(), "then");

    // A bpm of 0 counts as none and gives 120. The missing category takes the genre "House". Tags
    // given as an array are cleaned like the comma text: " x " is trimmed, the empty one is
    // dropped, and 3 becomes the text "3", whereas a save keeps a number as it is.
    const auto& zero = list[2];
    EXPECT_EQ ((int) zero["bpm"], 120);
    EXPECT_EQ (zero["category"].toString(), "House");
    EXPECT_EQ (zero["genre"].toString(), "House");
    EXPECT_EQ (juce::JSON::toString (zero["tags"], true), "[\"x\", \"3\"]");

    // Unreadable, unread or no object: every default, the time from the file.
    for (const auto& entry : {list[3], list[1], list[0]})
    {
        EXPECT_EQ (entry["name"].toString(), juce::File (entry["filePath"].toString()).getFileNameWithoutExtension());
        EXPECT_EQ (entry["category"].toString(), "Custom");
        EXPECT_EQ (entry["genre"].toString(), "Custom");
        EXPECT_EQ (entry["tags"].size(), 0);
        EXPECT_EQ (entry["notes"].toString(), "");
        EXPECT_EQ ((int) entry["bpm"], 120);
        EXPECT_EQ ((int) entry["patternBars"], 1);
    }
    // Newest.VBKIT has no updatedAt of its own, so the entry shows the file's last write time in
    // ISO 8601 form. Both sides are cut to whole seconds, because the text and the file system may
    // keep different fractions.
    const auto stamp = list[0]["updatedAt"].toString();
    EXPECT_EQ (juce::Time::fromISO8601 (stamp).toMilliseconds() / 1000,
               newest.getLastModificationTime().toMilliseconds() / 1000)
        << stamp;
}

TEST (DrumKitNatives, DeleteReachesOnlyKitFilesOfTheKitsFolder)
{
    KitNatives f;
    juce::TemporaryFile elsewhereHolder;
    const auto elsewhere = elsewhereHolder.getFile();
    elsewhere.createDirectory();
    const auto outside = elsewhere.getChildFile ("Shared.vbkit");
    outside.replaceWithText ("{}");
    // The same file name in both folders is what makes the check possible: whichever file
    // disappears shows whether the folder part of the path was followed.
    const auto inside = f.writeKit ("Shared.vbkit", "{}");

    const auto ok = [&f] (const juce::var& argument) { return (bool) f.call ("deleteLocalKit", {argument})["ok"]; };

    EXPECT_TRUE (ok (object ({{"filePath", outside.getFullPathName()}})));
    EXPECT_FALSE (inside.exists());
    EXPECT_TRUE (outside.existsAsFile()) << "a path elsewhere deletes the kits folder's file of its name only";
    // The same call a second time: the kits folder's file is gone by now, so there is nothing to
    // delete, even though the file at the given path still exists.
    EXPECT_FALSE (ok (object ({{"filePath", outside.getFullPathName()}})));

    const auto x = f.writeKit ("x.vbkit", "{}");
    EXPECT_FALSE (ok (object ({{"fileName", ""}, {"name", "x"}}))) << "the first key present wins, even empty";
    EXPECT_TRUE (x.existsAsFile());
    // Each refusal below has its own cause: another ending, a folder named like a kit, the parent
    // folder, the kits folder itself, an empty name, a name without a file, and an object with
    // none of the keys.
    f.writeKit ("notes.txt", "{}");
    f.kits.getChildFile ("Folder.vbkit").createDirectory();
    for (const auto& refused : {juce::var ("notes.txt"), juce::var ("Folder.vbkit"), juce::var (".."), juce::var ("."),
                                juce::var (""), juce::var ("missing"), object ({})})
        EXPECT_FALSE (ok (refused)) << juce::JSON::toString (refused);
    EXPECT_EQ ((bool) f.call ("deleteLocalKit")["ok"], false);
    // A bare name is trimmed and given the ending, so " x " reaches x.vbkit, the file that
    // survived the empty "fileName" above.
    EXPECT_TRUE (ok (object ({{"name", " x "}})));
    EXPECT_FALSE (x.exists());
    // JUCE deletes a folder only when it is empty, so this file must go before the holder's
    // destructor can remove the folder.
    outside.deleteFile();
}

TEST (DrumKitNatives, LoadReadsAKitFileOfTheFolderAndAppliesObjectsOnly)
{
    KitNatives f;
    // A kit with four pattern bars, saved from the processor and then changed back.
    f.processor.applyMasterParams (object ({{"patternBars", 4}}), false);
    const auto saved = f.call ("saveLocalKit", {object ({{"name", "Four Bars"}})});
    ASSERT_TRUE ((bool) saved["ok"]);
    // Back to 1, so that the 4 seen after the load can come from the file alone.
    f.processor.applyMasterParams (object ({{"patternBars", 1}}), false);
    ASSERT_EQ ((int) f.processor.buildKitJson ("k", "g")["patternBars"], 1);

    const auto loaded = f.call ("loadLocalKit", {"Four Bars"}); // a bare name finds ".vbkit"
    EXPECT_EQ (loaded["name"].toString(), "Four Bars");
    EXPECT_EQ ((int) f.processor.buildKitJson ("k", "g")["patternBars"], 4) << "the kit was applied";

    // A path elsewhere reads the kits folder's file of that name, never the other file.
    juce::TemporaryFile elsewhereHolder;
    const auto elsewhere = elsewhereHolder.getFile();
    elsewhere.createDirectory();
    // Both folders now hold a "Four Bars.vbkit" with different names inside, so the name in the
    // reply tells which one was read.
    elsewhere.getChildFile ("Four Bars.vbkit").replaceWithText ("{\"name\": \"outside\"}");
    EXPECT_EQ (
        f.call ("loadLocalKit", {elsewhere.getChildFile ("Four Bars.vbkit").getFullPathName()})["name"].toString(),
        "Four Bars");
    // This name exists outside the kits folder only, so the error shows that a failed lookup does
    // not fall back to the path given.
    elsewhere.getChildFile ("Only There.vbkit").replaceWithText ("{\"name\": \"outside\"}");
    EXPECT_TRUE (f.call ("loadLocalKit", {elsewhere.getChildFile ("Only There.vbkit").getFullPathName()})["error"]
                     .toString()
                     .contains ("no such kit file"));
    elsewhere.deleteRecursively();

    // Files that parse but are no kit: refused with the reason, nothing applied (the steps,
    // the bus EQ and every lane's volume stay).
    f.processor.applyMasterParams (object ({{"eqLowDb", 4.0}}), false);
    f.processor.applyLaneParams (2, object ({{"volume", 0.7}}), false);
    f.processor.applyStepJson (0, 0, object ({{"active", true}}));
    // Each reason is a part of the error text. Files count lanes from 0 and the messages from 1:
    // index 0 is reported as lane 1, and index 12 is outside "1 to 12". Some rows start with valid
    // settings, such as the first of the two entries for index 2, so the whole kit has to be
    // checked before anything is applied.
    const std::pair<const char*, const char*> notKits[] = {
        {"[1, 2]", "no kit"},
        {"{\"hello\": \"world\"}", "\"hello\", which no drum kit has"},
        // Another program's file: refused for its key, although its lane looks like a kit's.
        {"{\"product\": \"Other app\", \"lanes\": [{\"index\": 0, \"volume\": 0.7}]}",
         "\"product\", which no drum kit has"},
        {"{\"lanes\": [{\"index\": 0, \"colour\": 1}]}", "lane 1 holds none of a drum lane's settings"},
        {"{\"lanes\": []}", "no drum lanes"},
        {"{\"format\": \"OtherPreset\", \"lanes\": []}", "not a drum kit"},
        {"{\"lanes\": {\"index\": 2}}", "no drum lanes"},
        {"{\"lanes\": [{\"index\": 2, \"volume\": \"loud\"}]}", "\"volume\" that is no number"},
        {"{\"lanes\": [{\"index\": 12}]}", "lane number from 1 to 12"},
        {"{\"lanes\": [{\"index\": 1.5}]}", "lane number from 1 to 12"},
        {"{\"lanes\": [{\"index\": 2, \"mute\": true}, {\"index\": 2, \"mute\": false}]}", "twice"},
        {"{\"lanes\": [{\"index\": 0, \"steps\": [{\"i\": 64, \"a\": true}]}]}", "step number"},
        {"{\"lanes\": [{\"index\": 0, \"steps\": [{\"i\": 3, \"v\": \"x\"}]}]}", "no number"},
        {"{\"bpm\": \"fast\", \"lanes\": [{\"index\": 0}]}", "\"bpm\" is no number"},
        {"{\"lanes\": [{\"index\": 0, \"mute\": \"yes\"}]}", "neither on nor off"},
    };
    // Taken once, after the settings above. It is compared after each refused kit and once more
    // after the unreadable files, so nothing in between may change the processor.
    const auto before = f.kitText();
    for (const auto& [text, reason] : notKits)
    {
        f.writeKit ("Not.vbkit", text);
        const auto reply = f.call ("loadLocalKit", {"Not"});
        // Compared as a `var` and not cast to bool: a reply without an "ok" would cast to false
        // and pass unnoticed.
        EXPECT_EQ (reply["ok"], juce::var (false)) << text;
        EXPECT_TRUE (reply["error"].toString().contains (reason)) << text << ": " << reply["error"].toString();
        EXPECT_EQ (f.kitText(), before) << text;
    }

    // Nothing to read: refused with why, nothing applied.
    f.writeKit ("Empty.vbkit", "");
    f.writeKit ("Blank.vbkit", " \n ");
    f.writeKit ("Broken.vbkit", "{\"patternBars\": 2");
    f.writeKit ("Text.json", "{\"patternBars\": 2}");
    // Leading spaces are legal in JSON and a lane with a volume follows them, so the size, a
    // little over 3 << 20 = 3,145,728 bytes, is what has to refuse this file.
    f.writeKit ("Huge.vbkit",
                juce::String::repeatedString (" ", 3 << 20) + "{\"lanes\": [{\"index\": 0, \"volume\": 1}]}");
    const std::pair<const char*, const char*> nothing[] = {
        {"Empty", "empty"},
        {"Blank", "empty"},
        {"Broken.vbkit", "no JSON text"},
        {"Huge", "too large to be a kit"},
        {"Text.json", "no such kit file"},
        {"missing", "no such kit file"},
        {"..", "no such kit file"},
        {"", "no such kit file"},
    };
    for (const auto& [name, reason] : nothing)
    {
        const auto reply = f.call ("loadLocalKit", {name});
        EXPECT_EQ (reply["ok"], juce::var (false)) << name;
        EXPECT_TRUE (reply["error"].toString().contains (reason)) << name << ": " << reply["error"].toString();
    }
    EXPECT_EQ (f.call ("loadLocalKit")["ok"], juce::var (false));
    EXPECT_EQ (f.kitText(), before);

    // A kit without "format" (as older kits were written) loads.
    f.writeKit ("Older.vbkit", "{\"patternBars\": 2, \"lanes\": [{\"index\": 5, \"volume\": 0.5, \"steps\": "
                               "[{\"i\": 3, \"a\": true}]}]}");
    // A load that succeeds answers with the kit itself, not with an "ok" object, so the bars are
    // read from the reply first and from the processor afterwards.
    EXPECT_EQ ((int) f.call ("loadLocalKit", {"Older"})["patternBars"], 2);
    const auto applied = f.processor.buildKitJson ("k", "g");
    EXPECT_EQ ((int) applied["patternBars"], 2);
    EXPECT_EQ ((double) applied["lanes"][5]["volume"], 0.5);
    // The first entry listed for the lane is not step 0: its "i" is 3, because the steps before it
    // are left out of the kit text.
    EXPECT_EQ ((int) applied["lanes"][5]["steps"][0]["i"], 3);
}

TEST (DrumKitNatives, ApplyKitPresetObjectAppliesKitsOnly)
{
    KitNatives f;
    const auto before = f.kitText();
    for (const auto& notAKit :
         {juce::var (5), juce::var ("{\"patternBars\": 3}"), juce::var (juce::Array<juce::var>())})
        EXPECT_EQ (f.call ("applyKitPresetObject", {notAKit}), juce::var (true));
    // Anything that is no object is ignored yet answered with true. The text case shows that JSON
    // sent as a string is not parsed: its patternBars of 3 is not applied.
    EXPECT_EQ (f.call ("applyKitPresetObject"), juce::var (true));
    EXPECT_EQ (f.call ("applyKitPresetObject", {object ({{"patternBars", 3}})})["ok"], juce::var (false))
        << "an object without lanes is no kit";
    EXPECT_EQ (f.kitText(), before);

    // Starting from a complete kit gives an object that passes the check, and `getDynamicObject`
    // changes it in place, so patternBars is the one value that differs.
    auto kit = f.processor.buildKitJson ("k", "g");
    kit.getDynamicObject()->setProperty ("patternBars", 3);
    EXPECT_EQ (f.call ("applyKitPresetObject", {kit}), juce::var (true));
    // The reply of true is the same as for the ignored values above, so the processor has to show
    // that this kit was applied.
    EXPECT_EQ ((int) f.processor.buildKitJson ("k", "g")["patternBars"], 3);
}
