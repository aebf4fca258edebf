// The sampler's patch files on disk: names, the keys a save adds, the listing read back from
// real files (newest first, fallbacks for files that are no patch object) and what a
// reference from the page may read or delete.

#include "sampler/library/LocalPatchLibrary.h"

#include <gtest/gtest.h>

#include <regex>

namespace deze::sampler::test
{
namespace
{
namespace patches = LocalPatchLibrary;

// Each test gets a fresh temporary root with two sibling folders, one passed to the library and
// one outside it, so "../Elsewhere/..." from the first leads to a real place.
struct PatchFolder : ::testing::Test
{
    // Must stay declared before the two folders, because members are initialised in declaration
    // order and both take their path from it.
    juce::TemporaryFile holder{"patch-library"};
    juce::File folder = holder.getFile().getChildFile ("Sampler");
    juce::File outside = holder.getFile().getChildFile ("Elsewhere");

    void SetUp() override
    {
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (outside.createDirectory());
    }
    // The root has become a directory with content, which deleting a single file would not remove,
    // so the tree is deleted recursively.
    void TearDown() override { holder.getFile().deleteRecursively(); }

    // A file with `text`, its last write `minutesAgo` in the past.
    juce::File put (const juce::File& file, const juce::String& text, int minutesAgo)
    {
        // Lets a caller name a file in a subfolder that does not exist yet, such as
        // "Sub/Deep.vbsampler".
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        // Set after the text, since writing would move the time back to now.
        EXPECT_TRUE (
            file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (minutesAgo)));
        return file;
    }
};

juce::var parse (const juce::String& text)
{
    return juce::JSON::parse (text);
}

bool isIsoLocalTime (const juce::String& text)
{
    // Milliseconds are required, and both "Z" and a signed offset are accepted, so the check holds
    // in whatever time zone the test runs.
    static const std::regex form (R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)");
    return std::regex_match (text.toStdString(), form);
}
} // namespace

TEST_F (PatchFolder, NamesAreTrimmedLegalAndEndInTheExtensionOnce)
{
    // Illegal characters are dropped, not replaced: "a/b\c" becomes "abc", so a name cannot form a
    // path. An extension already there is recognised in either case and kept as typed, and a name
    // with nothing left gets the untitled one.
    const struct
    {
        const char* name;
        const char* fileName;
    } cases[] = {{"  My: Patch? ", "My Patch.vbsampler"}, {"Keys.vbsampler", "Keys.vbsampler"},
                 {"Loud.VBSAMPLER", "Loud.VBSAMPLER"},    {"", "Untitled_Patch.vbsampler"},
                 {" :?* ", "Untitled_Patch.vbsampler"},   {"a/b\\c", "abc.vbsampler"}};
    for (const auto& c : cases)
        EXPECT_EQ (patches::patchFileName (c.name), c.fileName) << c.name;
}

TEST_F (PatchFolder, SaveKeysFollowThePatchWithTheirFallbacks)
{
    // Month 2 is March, so a blank "updatedAt" must come out as 2026-03-03 in local time.
    const auto now = juce::Time (2026, 2, 3, 4, 5, 6, 789);
    const struct
    {
        const char* request;
        const char* added; // the members behind "name", in order, as JSON
    } cases[] = {
        {R"({"tags": "lofi, keys, , dark", "notes": " hi ", "meta": " m ", "replacesFactoryKey": " f1 ", "updatedAt": " 2020-01-01T00:00:00.000Z "})",
         R"({"name": "x", "tags": ["lofi", "keys", "dark"], "notes": "hi", "meta": "m", "replacesFactoryKey": "f1", "updatedAt": "2020-01-01T00:00:00.000Z"})"},
        {R"({"tags": 5, "meta": "  ", "replacesFactoryKey": ""})", nullptr},
        {R"({"tags": [" a ", "", 7], "updatedAt": "  "})", nullptr},
    };
    for (const auto& c : cases)
    {
        // Parsed anew for each case, because the call adds its keys to this object in place.
        auto patch = parse (R"({"name": "x"})");
        patches::addPatchSaveKeys (patch, parse (c.request), now);
        juce::StringArray keys;
        for (const auto& p : patch.getDynamicObject()->getProperties())
            keys.add (p.name.toString());
        if (c.added != nullptr)
        {
            // Comparing the JSON text checks the order of the members as well as their values.
            EXPECT_EQ (juce::JSON::toString (patch, true), juce::JSON::toString (parse (c.added), true));
            continue;
        }
        // Without meta or a factory key they are absent; notes fall back to ""; a blank time
        // becomes the save's time.
        EXPECT_EQ (keys, juce::StringArray ({"name", "tags", "notes", "updatedAt"})) << c.request;
        EXPECT_EQ (patch["notes"].toString(), "");
        EXPECT_TRUE (isIsoLocalTime (patch["updatedAt"].toString())) << patch["updatedAt"].toString();
        EXPECT_TRUE (patch["updatedAt"].toString().startsWith ("2026-03-0")) << "month counts from 0 in JUCE";
    }
    // A number in place of the tag list gives an empty list, whereas a number inside a list is
    // kept as text: 7 becomes "7" in the mixed case below.
    auto tagsFromNumber = parse (R"({"name": "x"})");
    patches::addPatchSaveKeys (tagsFromNumber, parse (R"({"tags": 5})"), now);
    EXPECT_EQ (juce::JSON::toString (tagsFromNumber["tags"]), "[]");
    auto mixed = parse (R"({"name": "x"})");
    patches::addPatchSaveKeys (mixed, parse (R"({"tags": [" a ", "", 7]})"), now);
    EXPECT_EQ (juce::JSON::toString (mixed["tags"], true), R"(["a", "7"])");
}

TEST_F (PatchFolder, ListingIsNewestFirstWithFallbacksForOddFiles)
{
    // The ages run from 30 minutes down to 0, against the expected order. The file in the
    // subfolder and the text file are the newest, so they would head the list if they were taken
    // in.
    put (
        folder.getChildFile ("Old.vbsampler"),
        R"({"name": " Spaced ", "category": "Bass", "tags": "a, b", "notes": " n ", "meta": " m ", "replacesFactoryKey": " k ", "updatedAt": " 2024-05-06T07:08:09.010+02:00 "})",
        30);
    // Kept so that its time on disk can be compared with the listed one.
    const auto array = put (folder.getChildFile ("Listy.vbsampler"), "[1, 2]", 20);
    put (folder.getChildFile ("Described.VBSAMPLER"), R"({"description": "  told  ", "tags": ["x"]})", 10);
    put (folder.getChildFile ("EmptyNotes.vbsampler"), R"({"notes": "", "description": "ignored"})", 5);
    put (folder.getChildFile ("Garbage.vbsampler"), "not json {", 1);
    put (folder.getChildFile ("Sub/Deep.vbsampler"), R"({"name": "Deep"})", 0);
    put (folder.getChildFile ("readme.txt"), "{}", 0);

    const auto list = patches::listPatchFiles (folder);
    ASSERT_TRUE (list.isArray());
    juce::StringArray files;
    for (const auto& entry : *list.getArray())
        files.add (entry["fileName"].toString());
    EXPECT_EQ (files, juce::StringArray ({"Garbage.vbsampler", "EmptyNotes.vbsampler", "Described.VBSAMPLER",
                                          "Listy.vbsampler", "Old.vbsampler"}));

    // Index 4 is the oldest file. Its name keeps the surrounding spaces, while notes, meta,
    // factory key and time are trimmed and the comma-separated tags become an array.
    const auto& old = list[4];
    EXPECT_EQ (
        juce::JSON::toString (old, true),
        juce::JSON::toString (
            parse (
                R"({"fileName": "Old.vbsampler", "filePath": ")" +
                folder.getChildFile ("Old.vbsampler").getFullPathName() +
                R"(", "name": " Spaced ", "category": "Bass", "tags": ["a", "b"], "notes": "n", "meta": "m", "replacesFactoryKey": "k", "updatedAt": "2024-05-06T07:08:09.010+02:00"})"),
            true));

    // A JSON array lists under its file name, "Custom", and the file's own time.
    const auto& listy = list[3];
    EXPECT_EQ (listy["name"].toString(), "Listy");
    EXPECT_EQ (listy["category"].toString(), "Custom");
    EXPECT_EQ (juce::JSON::toString (listy["tags"]), "[]");
    EXPECT_EQ (listy["notes"].toString(), "");
    EXPECT_EQ (listy["meta"].toString(), "");
    // A missing factory key leaves the member out, unlike meta, which is listed as an empty text.
    EXPECT_FALSE (listy.getDynamicObject()->hasProperty ("replacesFactoryKey"));
    // Read back from the disk instead of computed from the 20 minutes, so rounding by the file
    // system does not matter.
    const auto fileTime = array.getLastModificationTime();
    EXPECT_TRUE (isIsoLocalTime (listy["updatedAt"].toString()));
    // Both sides are compared as instants, which makes the offset written in the text irrelevant.
    EXPECT_EQ (juce::Time::fromISO8601 (listy["updatedAt"].toString()).toMilliseconds(), fileTime.toMilliseconds());

    // Without "notes" the trimmed description takes their place; the "notes" of EmptyNotes are
    // present though empty, so there the description is ignored.
    EXPECT_EQ (list[2]["notes"].toString(), "told");
    EXPECT_EQ (list[2]["name"].toString(), "Described");
    EXPECT_EQ (list[1]["notes"].toString(), "");
    EXPECT_EQ (list[0]["name"].toString(), "Garbage");

    // A folder without patch files gives an empty array, not a null value.
    EXPECT_EQ (juce::JSON::toString (patches::listPatchFiles (outside)), "[]");
}

TEST_F (PatchFolder, ReferencesReachOnlyPatchFilesDirectlyInTheFolder)
{
    put (folder.getChildFile ("Keys.vbsampler"), R"({"name": "Keys"})", 0);
    // Shares its bare name with the patch beside it, to tell a file called "Keys" from a reference
    // to "Keys.vbsampler".
    put (folder.getChildFile ("Keys"), "a file without the extension", 0);
    put (folder.getChildFile ("Notes.txt"), "{}", 0);
    put (folder.getChildFile ("Sub/Deep.vbsampler"), "{}", 0);
    const auto stray = put (outside.getChildFile ("Stray.vbsampler"), R"({"name": "Stray"})", 0);
    ASSERT_TRUE (stray.createSymbolicLink (folder.getChildFile ("Link.vbsampler"), true));

    // A plain file name and the full path of the same file are both accepted.
    EXPECT_EQ (patches::readPatchFileText (folder, "Keys.vbsampler"), R"({"name": "Keys"})");
    EXPECT_EQ (patches::readPatchFileText (folder, folder.getChildFile ("Keys.vbsampler").getFullPathName()),
               R"({"name": "Keys"})");
    // A bare name that is itself a file of another kind is not read.
    EXPECT_EQ (patches::readPatchFileText (folder, "Keys"), "");
    // A refused reference reads as empty text, just like a missing file. The link lies in the
    // folder and has the right extension, but it leads outside and is refused too.
    for (const auto& reference :
         {stray.getFullPathName(), juce::String ("../Elsewhere/Stray.vbsampler"), juce::String ("Link.vbsampler"),
          juce::String ("Sub/Deep.vbsampler"), juce::String ("Notes.txt"), juce::String ("Missing"), juce::String()})
        EXPECT_EQ (patches::readPatchFileText (folder, reference), "") << reference;

    // "Link" lacks the extension, so this also covers a bare name next to a link that has it.
    for (const auto& reference :
         {juce::String (".."), juce::String ("a..b"), juce::String ("Sub/Deep.vbsampler"), juce::String ("Sub\\Deep"),
          stray.getFullPathName(), folder.getChildFile ("Sub/Deep.vbsampler").getFullPathName(),
          juce::String ("Notes.txt"), juce::String ("Link"), juce::String ("Missing"), juce::String ("  ")})
        EXPECT_FALSE (patches::deletePatchFile (folder, reference)) << reference;
    // The result alone would not show that a refused call left the files in place.
    EXPECT_TRUE (stray.existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("Sub/Deep.vbsampler").existsAsFile());

    // Comes last because it removes the patch read above. Spaces around the reference are ignored,
    // and the file "Keys" without the extension must survive.
    EXPECT_TRUE (patches::deletePatchFile (folder, " Keys.vbsampler "));
    EXPECT_FALSE (folder.getChildFile ("Keys.vbsampler").exists());
    EXPECT_TRUE (folder.getChildFile ("Keys").existsAsFile());
}
} // namespace deze::sampler::test
