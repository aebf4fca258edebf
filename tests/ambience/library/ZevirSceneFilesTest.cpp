// The user scene files of "Deze Zevir" on disk, in a sandboxed home: file names, the
// replacing write and what it reports, the time stamps under set time zones, the listing
// with its fallbacks, and which references load and delete reach.

#include "tests/ambience/library/ZevirTestUtil.h"

#include "ambience/library/ZevirSceneFiles.h"

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/time.h>
#include <utime.h>

using namespace deze::ambience;
using deze::test::ZevirSuite;

namespace
{
/** Sets TZ for the lifetime of the object. */
struct TimeZone
{
    // tzset has to follow setenv, because it makes the C library read the changed variable.
    explicit TimeZone (const char* zone)
    {
        // The old value is copied into a string before setenv runs, since the pointer from getenv
        // may not outlive a change of the variable.
        if (const char* old = std::getenv ("TZ"))
            previous = old, hadPrevious = true;
        ::setenv ("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        if (hadPrevious)
            ::setenv ("TZ", previous.c_str(), 1);
        else
            ::unsetenv ("TZ");
        ::tzset();
    }
    std::string previous;
    // Tells a TZ that was unset from one that was set to empty text: the first is removed again at
    // the end, the second is restored as empty.
    bool hadPrevious = false;
};

// Works in whole seconds and sets access and modification time alike. A failing ASSERT leaves only
// this helper, so the calling test runs on with the failure recorded.
void setModificationTime (const juce::File& file, juce::int64 secondsSince1970)
{
    struct utimbuf times
    {
        (time_t) secondsSince1970, (time_t) secondsSince1970
    };
    ASSERT_EQ (::utime (file.getFullPathName().toRawUTF8(), &times), 0);
}

// Writes UTF-8 without a byte-order mark and with "\n" line ends. Returning the file lets a call
// be nested in setModificationTime, which must come after the write because writing renews the
// time.
juce::File writeText (const juce::File& file, const juce::String& text)
{
    file.replaceWithText (text, false, false, "\n");
    return file;
}

// Elements are converted to text, so a number 3 would appear as "3"; anything but an array gives
// an empty list.
juce::StringArray strings (const juce::var& array)
{
    juce::StringArray result;
    if (const auto* a = array.getArray())
        for (const auto& v : *a)
            result.add (v.toString());
    return result;
}

struct SceneFolder : ZevirSuite
{
    // The base class is constructed first, so state already exists when this initialiser uses it.
    juce::File folder = state->getPresetsDirectory();
};
} // namespace

TEST (ZevirSceneFiles, TheFolderIsDocumentsDezeAudioZevir)
{
    SceneFolder s;
    EXPECT_EQ (s.folder, s.scenesFolder());
    EXPECT_TRUE (s.folder.isDirectory());
    EXPECT_EQ (listUserScenes (s.folder).size(), 0);
    // A var that is no array also has size 0, so this separates an empty list from no list at all.
    EXPECT_TRUE (listUserScenes (s.folder).isArray());
}

TEST (ZevirSceneFiles, NamesBecomeLegalFileNamesWithOneExtension)
{
    // Outer spaces are trimmed and illegal characters removed, so "a:b/c?" becomes "abc". A name
    // with nothing left becomes "Untitled_Scene". An extension already present is recognised in
    // any case and kept as typed, not doubled. For ".." the extension is simply appended, which
    // gives three dots and an ordinary file name.
    const struct
    {
        const char* name;
        const char* fileName;
    } cases[] = {
        {"  ", "Untitled_Scene.vbaurev"},
        {"", "Untitled_Scene.vbaurev"},
        {"a:b/c?", "abc.vbaurev"},
        {"Night Rain", "Night Rain.vbaurev"},
        {"  Night Rain  ", "Night Rain.vbaurev"},
        {"Storm.VBAUREV", "Storm.VBAUREV"},
        {"\"#@,;:<>*^|?\\/", "Untitled_Scene.vbaurev"},
        {"~home", "~home.vbaurev"},
        {"..", "...vbaurev"},
    };
    SceneFolder s;
    for (const auto& c : cases)
    {
        EXPECT_EQ (sceneFileName (c.name), c.fileName) << c.name;
        const auto written = writeUserSceneFile (s.folder, c.name, "{}");
        EXPECT_TRUE (written.ok) << c.name;
        // Compared as plain text, so a name like ".." or "~home" that was resolved as a path
        // instead of taken as a file name would show up here.
        EXPECT_EQ (written.file.getFullPathName(), s.folder.getFullPathName() + "/" + c.fileName) << c.name;
        EXPECT_TRUE (written.file.existsAsFile()) << c.name;
    }
    EXPECT_FALSE (s.home.home().getChildFile ("home.vbaurev").exists()) << "\"~\" is no home folder";
}

TEST (ZevirSceneFiles, SavingTwiceLeavesOneFileWithTheSecondText)
{
    SceneFolder s;
    ASSERT_TRUE (writeUserSceneFile (s.folder, "Dusk", "{\"n\": 1}").ok);
    // The spaces around the name are trimmed, so this write aims at the same file as the first.
    const auto second = writeUserSceneFile (s.folder, " Dusk ", juce::String::fromUTF8 ("{\"n\": \"\xc3\xa9\"}"));
    ASSERT_TRUE (second.ok);
    // The pattern takes in files of every name, so a temporary file left behind by the replacing
    // write would raise the count to 2.
    EXPECT_EQ (s.folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (second.file.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), juce::String::fromUTF8 ("{\"n\": \"\xc3\xa9\"}")) << "UTF-8, no byte-order mark";
    // A UTF-8 byte-order mark would put the byte 0xEF in front of the brace.
    EXPECT_EQ ((unsigned char) bytes[0], '{');
}

// The write reports itself: a write that fails answers false although the older file of the
// name still stands (the file size limit makes the write fail, for root too).
TEST (ZevirSceneFiles, AFailedWriteIsNotReportedAsSavedOverAnOlderFile)
{
    SceneFolder s;
    ASSERT_TRUE (writeUserSceneFile (s.folder, "Old", "{}").ok);

    rlimit previous{};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
    // Going over the file size limit raises SIGXFSZ, whose default action ends the process. With
    // the signal ignored, the write call fails with an error instead, which is the case under
    // test.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again without special rights.
    rlimit small = previous;
    // The replacement text is 4108 bytes long, far over 64, so it cannot be written in full.
    small.rlim_cur = 64;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);
    const auto failed =
        writeUserSceneFile (s.folder, "Old", "{\"long\": \"" + juce::String::repeatedString ("x", 4096) + "\"}");
    ::setrlimit (RLIMIT_FSIZE, &previous);
    // The limit is lifted before the handler returns, so there is no moment with the low limit and
    // the deadly default action together. Both are restored ahead of the checks because they apply
    // to the whole process.
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_FALSE (failed.ok);
    EXPECT_EQ (failed.file.loadFileAsString(), "{}") << "the older file is untouched";
}

TEST (ZevirSceneFiles, TimeStampsAreLocalWithTheirOffset)
{
    const juce::Time moment (juce::int64 (1700000000123)); // 2023-11-14 22:13:20.123 UTC
    // In a POSIX TZ text the sign counts westwards, so "XST-2" lies two hours east and prints
    // +02:00. "HST0:30" covers an offset below one hour: its hour part is 0, so the minus sign
    // cannot be taken from the hours alone. An offset of zero prints "Z".
    const struct
    {
        const char* zone;
        const char* text;
    } cases[] = {
        {"UTC0", "2023-11-14T22:13:20.123Z"},
        {"XST-2", "2023-11-15T00:13:20.123+02:00"},
        {"NST3:30", "2023-11-14T18:43:20.123-03:30"},
        {"HST0:30", "2023-11-14T21:43:20.123-00:30"},
    };
    for (const auto& c : cases)
    {
        // Must exist before the conversion below; it puts the old zone back at the end of each
        // pass.
        TimeZone zone (c.zone);
        EXPECT_EQ (isoLocalTime (moment), c.text) << c.zone;
    }
    TimeZone zone ("UTC0");
    // Milliseconds are padded to three digits, so 7 prints as "007".
    EXPECT_EQ (isoLocalTime (juce::Time (juce::int64 (1700000005007))), "2023-11-14T22:13:25.007Z");
}

TEST (ZevirSceneFiles, ListingIsNewestFirstWithTheFallbacks)
{
    // The expected stamps with +02:00 depend on this zone, which has to stay set until the end of
    // the test.
    TimeZone zone ("XST-2");
    SceneFolder s;
    const auto& f = s.folder;
    // A JSON array, a file without "meta" with two loaded layers, tags as a text, tags and
    // notes only in "extraUi", a file that is no JSON, an upper-case extension; a file of
    // another extension and a sub-folder's scene stay out.
    setModificationTime (writeText (f.getChildFile ("Array.vbaurev"), "[1, 2]"), 1700000000);
    // Only objects whose isLoaded is the boolean true count as loaded: the number 1 and the bare 5
    // do not, which leaves two layers. The blank "updatedAt" counts as missing.
    setModificationTime (
        writeText (
            f.getChildFile ("Two.vbaurev"),
            "{\"name\": \" Two Layers \", \"mood\": \"\", \"layers\": [{\"isLoaded\": true}, {\"isLoaded\": false},"
            " {\"isLoaded\": true}, {\"isLoaded\": 1}, 5], \"updatedAt\": \"  \"}"),
        1700000100);
    // A text of tags is split at the commas, and its parts are trimmed and dropped when empty. An
    // "updatedAt" that is no date is still passed on as it stands.
    setModificationTime (writeText (f.getChildFile ("Tags.vbaurev"),
                                    "{\"name\": \"T\", \"tags\": \"rain,, wind ,\", \"meta\": \"\", \"notes\": \"\","
                                    " \"category\": \" Weather \", \"updatedAt\": \"yesterday\","
                                    " \"replacesFactoryKey\": \" f1 \", \"extraUi\": {\"notes\": \"ignored\"}}"),
                         1700000200);
    // These keys are absent at the top level, so the values come from "extraUi", trimmed, with the
    // empty tag dropped. The empty layer list must give an empty "meta", not "0 Layers".
    setModificationTime (writeText (f.getChildFile ("Extra.vbaurev"),
                                    "{\"extraUi\": {\"category\": \" Mine \", \"tags\": [\" a \", \"\", 3],"
                                    " \"notes\": \" n \"}, \"layers\": []}"),
                         1700000300);
    // A file that cannot be parsed is still listed, under its file name without the extension.
    setModificationTime (writeText (f.getChildFile ("Broken.VBAUREV"), "{not json"), 1700000400);
    writeText (f.getChildFile ("Other.json"), "{}");
    f.getChildFile ("Sub").createDirectory();
    writeText (f.getChildFile ("Sub").getChildFile ("Deep.vbaurev"), "{}");

    const auto list = listUserScenes (f);
    ASSERT_TRUE (list.isArray());
    ASSERT_EQ (list.size(), 5);
    juce::StringArray order;
    for (const auto& entry : *list.getArray())
        order.add (entry["fileName"].toString());
    EXPECT_EQ (order.joinIntoString (","), "Broken.VBAUREV,Extra.vbaurev,Tags.vbaurev,Two.vbaurev,Array.vbaurev");

    const auto& broken = list[0];
    EXPECT_EQ (broken["name"].toString(), "Broken");
    EXPECT_EQ (broken["filePath"].toString(), f.getChildFile ("Broken.VBAUREV").getFullPathName());

    const auto& extra = list[1];
    EXPECT_EQ (extra["category"].toString(), "Mine");
    EXPECT_EQ (strings (extra["tags"]).joinIntoString ("|"), "a|3");
    EXPECT_EQ (extra["notes"].toString(), "n");
    EXPECT_EQ (extra["meta"].toString(), "");
    // "extraUi" only supplies values and is not itself part of an entry.
    EXPECT_FALSE (extra.hasProperty ("extraUi"));

    const auto& tags = list[2];
    EXPECT_EQ (strings (tags["tags"]).joinIntoString ("|"), "rain|wind");
    EXPECT_EQ (tags["category"].toString(), "Weather");
    EXPECT_EQ (tags["notes"].toString(), "") << "the file's own empty notes win";
    EXPECT_EQ (tags["meta"].toString(), "");
    EXPECT_EQ (tags["updatedAt"].toString(), "yesterday");
    EXPECT_EQ (tags["replacesFactoryKey"].toString(), "f1");

    const auto& two = list[3];
    EXPECT_EQ (two["name"].toString(), "Two Layers");
    EXPECT_EQ (two["mood"].toString(), "Custom");
    EXPECT_EQ (two["meta"].toString(), "2 Layers");
    // The file time 1700000100 is 22:15:00 UTC on the day before, which is 00:15 at +02:00.
    EXPECT_EQ (two["updatedAt"].toString(), "2023-11-15T00:15:00.000+02:00") << "the file's time";
    // The key appears only when the file names one; Tags.vbaurev above shows it trimmed.
    EXPECT_FALSE (two.hasProperty ("replacesFactoryKey"));

    // Valid JSON that is no object leaves every field to its default. The tags must still be an
    // array.
    const auto& array = list[4];
    EXPECT_EQ (array["name"].toString(), "Array");
    EXPECT_EQ (array["mood"].toString(), "Custom");
    EXPECT_EQ (array["category"].toString(), "User Scenes");
    EXPECT_EQ (array["tags"].size(), 0);
    EXPECT_TRUE (array["tags"].isArray());
    EXPECT_EQ (array["notes"].toString(), "");
    EXPECT_EQ (array["meta"].toString(), "");
    EXPECT_EQ (array["updatedAt"].toString(), "2023-11-15T00:13:20.000+02:00");
}

TEST (ZevirSceneFiles, SaveKeysFollowTheSceneInTheirOrder)
{
    auto scene = juce::JSON::parse ("{\"plugin\": \"Deze Zevir\", \"name\": \"S\"}");
    // The request lists its keys in another order than the one expected below, so the order has to
    // come from addSceneSaveKeys. A null "notes" becomes empty text, the number 12 becomes "12",
    // and the blank "replacesFactoryKey" is left out.
    auto request =
        juce::JSON::parse ("{\"extraUi\": {\"x\": 1}, \"replacesFactoryKey\": \"  \", \"meta\": 12,"
                           " \"notes\": null, \"tags\": \"a, b\", \"category\": \" Rain \", \"name\": \"N\"}");
    addSceneSaveKeys (scene, request, "2024-01-01T00:00:00.000Z");
    juce::StringArray keys;
    // A JUCE object keeps its properties in the order of insertion, so the joined names show where
    // each key was added.
    for (const auto& property : scene.getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    EXPECT_EQ (keys.joinIntoString (","), "plugin,name,category,tags,notes,meta,updatedAt,extraUi");
    EXPECT_EQ (scene["category"].toString(), "Rain");
    EXPECT_EQ (scene["tags"].toString(), "a, b") << "copied unchanged";
    EXPECT_EQ (scene["notes"].toString(), "");
    EXPECT_EQ (scene["meta"].toString(), "12");
    EXPECT_EQ (scene["name"].toString(), "S") << "the request's name is no key of the file's own";
    EXPECT_EQ ((int) scene["extraUi"]["x"], 1);
}

// Load and delete reach only ".vbaurev" files lying directly in the scene folder.
TEST (ZevirSceneFiles, ReferencesReachOnlySceneFilesOfTheFolder)
{
    // The folder holds one candidate of each kind: proper scenes, another extension, a directory
    // with the scene extension, a link and a nested file. The files in the home folder exist so
    // that a refused reference does have a real target.
    SceneFolder s;
    const auto& f = s.folder;
    writeText (f.getChildFile ("Night Rain.vbaurev"), "{\"name\": \"Night Rain\"}");
    writeText (f.getChildFile ("Upper.VBAUREV"), "{\"u\": 1}");
    writeText (f.getChildFile ("plain.txt"), "secret");
    f.getChildFile ("Folder.vbaurev").createDirectory();
    const auto outside = writeText (s.home.home().getChildFile ("outside.vbaurev"), "{\"out\": 1}");
    writeText (s.home.home().getChildFile ("home.vbaurev"), "{\"home\": 1}");
    // The link lies directly in the folder and has the right extension, but its target is outside,
    // so it must be refused.
    ASSERT_TRUE (outside.createSymbolicLink (f.getChildFile ("link.vbaurev"), true));
    f.getChildFile ("Sub").createDirectory();
    writeText (f.getChildFile ("Sub").getChildFile ("deep.vbaurev"), "{}");

    const struct
    {
        juce::String reference;
        // A full path is accepted if it ends up in the folder, even by way of "/../Zevir/". A bare
        // name gets the lower-case extension added, so "Upper" looks for "Upper.vbaurev" and
        // misses the file.
        bool found;
    } cases[] = {
        {"Night Rain", true},
        {"Night Rain.vbaurev", true},
        {f.getChildFile ("Night Rain.vbaurev").getFullPathName(), true},
        {f.getFullPathName() + "/../Zevir/Night Rain.vbaurev", true},
        {"Upper", false}, // the name adds the lower-case extension
        {"Upper.VBAUREV", true},
        {"../outside.vbaurev", false},
        {"../outside", false},
        {outside.getFullPathName(), false},
        {"~/home.vbaurev", false},
        {"~/home", false},
        {"link.vbaurev", false},
        {"Sub/deep.vbaurev", false},
        {"Folder.vbaurev", false},
        {"Folder", false},
        {"plain.txt", false},
        {"plain", false},
        {"Missing", false},
        {"", false},
        {"/", false},
        {"..", false},
    };
    for (const auto& c : cases)
    {
        // Each scene that should be found has some text, so an empty result means that the
        // reference was refused.
        EXPECT_EQ (readUserSceneText (f, c.reference).isNotEmpty(), c.found) << c.reference;
        EXPECT_EQ (resolveUserScene (f, c.reference) != juce::File(), c.found) << c.reference;
    }
    EXPECT_EQ (readUserSceneText (f, "Night Rain"), "{\"name\": \"Night Rain\"}");

    // Deleting: only a scene file of the folder, and only once.
    for (const auto& c : cases)
    {
        // The refused references are tried while all files still exist, so a false answer does not
        // come from an earlier deletion.
        if (!c.found)
        {
            EXPECT_FALSE (deleteUserSceneFile (f, c.reference)) << c.reference;
        }
    }
    // The outside file was named by its full path, by relative paths and through the link, and
    // must have survived them all.
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_TRUE (f.getChildFile ("Folder.vbaurev").isDirectory());
    EXPECT_TRUE (deleteUserSceneFile (f, "Night Rain"));
    EXPECT_FALSE (f.getChildFile ("Night Rain.vbaurev").exists());
    EXPECT_FALSE (deleteUserSceneFile (f, "Night Rain"));
    EXPECT_TRUE (deleteUserSceneFile (f, f.getChildFile ("Upper.VBAUREV").getFullPathName()));

    // The listing shows only what loading reaches.
    const auto list = listUserScenes (f);
    // The directory, the link, the text file and the nested scene are still on disk here, so an
    // empty listing shows that each of them is skipped.
    EXPECT_EQ (list.size(), 0) << juce::JSON::toString (list, true);
}
