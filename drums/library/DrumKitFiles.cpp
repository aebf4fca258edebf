/*
 * Saves, loads, deletes and lists kit files kept in one folder. On a save, the category and genre
 * helpers settle those texts from the page's request, addKitFileKeys puts the metadata into the
 * kit object, and writeKitFile stores text the caller has already made. Loads and deletes turn a
 * page's reference into a file in the folder, with a null File standing for a refusal. Reading and
 * listing share readKitFile, which reports a failure as a text in `problem`, so a broken file
 * still gets a list entry. No state is kept between calls.
 */
#include "drums/library/DrumKitFiles.h"

#include "drums/library/DrumKitCheck.h"

#include "suite/audio/RegularFiles.h"
#include "suite/state/TextGuards.h"

namespace deze::drums
{
namespace
{
using namespace UserPresetFiles;

// Null for an array, a text, a number or void. `has` and `trimmedText` accept that null as an
// object without keys, so callers need no check of their own.
const juce::DynamicObject* objectOf (const juce::var& value)
{
    return value.isArray() ? nullptr : value.getDynamicObject();
}

bool has (const juce::DynamicObject* o, const char* key)
{
    return o != nullptr && o->hasProperty (key);
}

juce::String trimmedText (const juce::DynamicObject* o, const char* key)
{
    return has (o, key) ? textForm (o->getProperty (key)).trim() : juce::String();
}

// The part of a page's reference after its last "/": a path into another folder still names
// a file of the kits folder only.
juce::String bareFileName (const juce::String& reference)
{
    // "x/y/Dust.vbkit" gives "Dust.vbkit", and a reference without "/" comes back whole. One that
    // ends in "/" gives the empty text, which both callers refuse.
    return reference.fromLastOccurrenceOf ("/", false, false);
}

// Loading and deleting both pass their built path through here last, so a new way to form a name
// must end here too.
juce::File kitFileOrNone (const juce::File& folder, const juce::File& file)
{
    return isPresetFileInFolder (folder, file, kitFileExtension) ? file : juce::File();
}
} // namespace

juce::String kitFileName (const juce::String& name)
{
    return presetFileName (name, "Untitled_Kit", kitFileExtension);
}

juce::String kitSaveCategory (const juce::var& request)
{
    const auto* fields = objectOf (request);
    if (const auto category = trimmedText (fields, "category"); category.isNotEmpty())
        return category;
    if (const auto genre = trimmedText (fields, "genre"); genre.isNotEmpty())
        return genre;
    return "Custom";
}

juce::String kitSaveGenre (const juce::var& request, const juce::String& category)
{
    const auto genre = trimmedText (objectOf (request), "genre");
    return genre.isNotEmpty() ? genre : category;
}

void addKitFileKeys (juce::var& kit, const juce::var& request, const juce::String& category, const juce::String& now)
{
    // The object is shared by reference, so the keys appear in every var that holds this kit.
    auto* document = kit.getDynamicObject();
    if (document == nullptr)
        return;
    const auto* fields = objectOf (request);

    document->setProperty ("category", category);
    const auto tags = has (fields, "tags") ? fields->getProperty ("tags") : juce::var();
    // The key is always written as an array: a missing value or a single text becomes an empty
    // one.
    document->setProperty ("tags", tags.isArray() ? tags : juce::var (juce::Array<juce::var>()));
    document->setProperty ("notes", trimmedText (fields, "notes"));
    const auto updatedAt = trimmedText (fields, "updatedAt");
    document->setProperty ("updatedAt", updatedAt.isNotEmpty() ? updatedAt : now);
    if (const auto key = trimmedText (fields, "replacesFactoryKey"); key.isNotEmpty())
        document->setProperty ("replacesFactoryKey", key);
    // Presence alone decides here, so an empty or null value is stored too, unlike
    // "replacesFactoryKey".
    if (has (fields, "extraUi"))
        document->setProperty ("extraUi", fields->getProperty ("extraUi"));
}

UserPresetFiles::Write writeKitFile (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    return writePresetFile (folder, kitFileName (name), text);
}

juce::File resolveKitFileToLoad (const juce::File& folder, const juce::String& reference)
{
    const auto name = bareFileName (reference);
    if (name.isEmpty() || folder.getFullPathName().isEmpty())
        return {};
    // The name is tried as it stands first. "Dust" with no such file then becomes "Dust.vbkit"; a
    // missing "Dust.vbkit" is not extended again and is refused below.
    auto candidate = childOf (folder, name);
    if (!isRegularFile (candidate) && !name.endsWithIgnoreCase (kitFileExtension))
        candidate = childOf (folder, juce::File::createLegalFileName (name) + kitFileExtension);
    return kitFileOrNone (folder, candidate);
}

juce::String readKitFileText (const juce::File& folder, const juce::String& reference)
{
    const auto file = resolveKitFileToLoad (folder, reference);
    return file == juce::File() ? juce::String() : readPresetText (file);
}

KitFileRead readKitFile (const juce::File& file, const juce::String& format)
{
    KitFileRead read;
    // A refused reference arrives here as a null File and gets its message from this test.
    if (file == juce::File() || !isRegularFile (file))
    {
        read.problem = "there is no such kit file in the kits folder";
        return read;
    }
    // Tested before any byte is read, so the message can give the size. A file of exactly 2097152
    // bytes still passes.
    if (const auto size = file.getSize(); size > maximumKitFileBytes)
    {
        read.problem = "the file is too large to be a kit (" + juce::File::descriptionOfSizeInBytes (size) + ")";
        return read;
    }
    if (file.getSize() == 0)
    {
        read.problem = "the file is empty";
        return read;
    }
    juce::MemoryBlock bytes;
    if (!readRegularFile (file.getFullPathName(), (size_t) maximumKitFileBytes, bytes))
    {
        read.problem = "the file could not be read";
        return read;
    }
    const auto text = juce::MemoryInputStream (bytes, false).readEntireStreamAsString();
    if (text.trim().isEmpty())
    {
        read.problem = "the file is empty";
        return read;
    }
    if (!TextGuards::parseJson (text, read.kit).wasOk())
    {
        // Drops whatever the parser left, so callers find void after a failed parse.
        read.kit = juce::var();
        read.problem = "the file holds no JSON text";
        return read;
    }
    // `kit` stays filled even when a problem is found, which lets a list entry show the file's own
    // name. Whether the file is a kit is told by `problem`, not by `kit`.
    read.problem = kitProblem (read.kit, format);
    return read;
}

KitFileRead readKitFile (const juce::File& folder, const juce::String& reference, const juce::String& format)
{
    return readKitFile (resolveKitFileToLoad (folder, reference), format);
}

bool deleteKitFile (const juce::File& folder, const juce::String& reference)
{
    auto name = juce::File::createLegalFileName (bareFileName (reference.trim()));
    // Tested before the extension is added: afterwards "" would be ".vbkit" and ".." would be
    // "...vbkit", and neither would be caught.
    if (name.isEmpty() || name == "." || name == ".." || folder.getFullPathName().isEmpty())
        return false;
    if (!name.endsWithIgnoreCase (kitFileExtension))
        name += kitFileExtension;
    const auto file = kitFileOrNone (folder, childOf (folder, name));
    // File::deleteFile also reports success for a file that does not exist, so the null test must
    // come first.
    return file != juce::File() && file.deleteFile() && !file.existsAsFile();
}

juce::var kitListEntry (const juce::File& file, const juce::String& format)
{
    const auto read = readKitFile (file, format);
    const auto* fields = objectOf (read.kit);

    // `result` takes ownership on the next line and keeps the object alive while `entry` fills it.
    auto* entry = new juce::DynamicObject();
    juce::var result (entry);
    entry->setProperty ("fileName", file.getFileName());
    entry->setProperty ("filePath", file.getFullPathName());

    const auto name = trimmedText (fields, "name");
    entry->setProperty ("name", name.isNotEmpty() ? name : file.getFileNameWithoutExtension());

    const auto genre = trimmedText (fields, "genre");
    auto category = trimmedText (fields, "category");
    if (category.isEmpty())
        category = genre.isNotEmpty() && !genre.equalsIgnoreCase ("all") ? genre : juce::String ("Custom");
    entry->setProperty ("category", category);
    entry->setProperty ("genre", genre.isNotEmpty() ? genre : category);

    entry->setProperty ("tags", tagsOf (has (fields, "tags") ? fields->getProperty ("tags") : juce::var()));
    entry->setProperty ("notes", trimmedText (fields, "notes"));

    // Whole numbers from 1 up; a fraction is cut (92.5 lists as 92).
    const auto wholeFromOne = [fields] (const char* key, int fallback)
    {
        if (!has (fields, key))
            return fallback;
        const double value = fields->getProperty (key);
        // The range is tested before the cast, since converting a double that int cannot hold is
        // undefined. NaN fails the comparisons, so it takes the fallback, as do 0.5 and negative
        // numbers.
        return value >= 1.0 && value < 2147483648.0 ? (int) value : fallback;
    };
    entry->setProperty ("bpm", wholeFromOne ("bpm", 120));
    entry->setProperty ("patternBars", wholeFromOne ("patternBars", 1));

    const auto updatedAt = trimmedText (fields, "updatedAt");
    entry->setProperty ("updatedAt",
                        updatedAt.isNotEmpty() ? updatedAt : isoLocalTime (juce::Time (fileModificationTime (file))));
    // Set for a failed check alone, so a sound kit's entry lacks the key.
    if (read.problem.isNotEmpty())
        entry->setProperty ("problem", read.problem);
    return result;
}

juce::var listKitFiles (const juce::File& folder, const juce::String& format)
{
    juce::Array<juce::var> entries;
    for (const auto& file : presetFilesNewestFirst (folder, kitFileExtension))
        entries.add (kitListEntry (file, format));
    return entries;
}
} // namespace deze::drums
