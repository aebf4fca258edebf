/*
 * Keeps patches as files in a folder given by the caller: it names, writes, reads, deletes and
 * lists them, leaving file access and name rules to UserPresetFiles. A patch is completed by
 * addPatchSaveKeys before its text is written, and patchEntry later reads the same keys back for
 * the list. No state is held between calls, so each listing reads the files anew.
 */
#include "sampler/library/LocalPatchLibrary.h"

#include "suite/audio/RegularFiles.h"
#include "suite/state/TextGuards.h"
#include "suite/state/UserPresetFiles.h"

namespace deze::sampler::LocalPatchLibrary
{
namespace
{
namespace files = deze::UserPresetFiles;

bool isBlankText (const juce::String& text)
{
    return text.trim().isEmpty();
}
} // namespace

juce::String patchFileName (const juce::String& name)
{
    return files::presetFileName (name, "Untitled_Patch", patchFileExtension);
}

// Changes the patch in place; a patch that is not an object is left alone. Tags and notes are
// always set, even when the request lacks them, whereas the two keys in the loop are set only when
// they have text, so values already in the patch survive a blank request.
void addPatchSaveKeys (juce::var& patch, const juce::var& request, juce::Time now)
{
    auto* document = patch.getDynamicObject();
    if (document == nullptr)
        return;
    const auto* fields = files::objectOf (request);
    const auto has = [fields] (const char* key) { return fields != nullptr && fields->hasProperty (key); };
    const auto trimmed = [fields, &has] (const char* key)
    { return has (key) ? files::textForm (fields->getProperty (key)).trim() : juce::String(); };

    document->setProperty ("tags", files::tagsOf (has ("tags") ? fields->getProperty ("tags") : juce::var()));
    document->setProperty ("notes", trimmed ("notes"));
    for (const auto* key : {"meta", "replacesFactoryKey"})
        if (const auto text = trimmed (key); text.isNotEmpty())
            document->setProperty (key, text);
    // A time given in the request wins over now.
    const auto updatedAt = trimmed ("updatedAt");
    document->setProperty ("updatedAt", updatedAt.isNotEmpty() ? updatedAt : files::isoLocalTime (now));
}

PatchWrite writePatchFile (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    const auto written = files::writePresetFile (folder, patchFileName (name), text);
    return {written.file, written.ok};
}

juce::String readPatchFileText (const juce::File& folder, const juce::String& reference)
{
    const auto file = files::resolvePresetFile (folder, reference, patchFileExtension);
    return file == juce::File() ? juce::String() : files::readPresetText (file);
}

bool deletePatchFile (const juce::File& folder, const juce::String& reference)
{
    const auto target = reference.trim();
    if (target.isEmpty())
        return false;
    // A bare name names a file of the folder, never a path through it.
    if (!target.startsWithChar ('/') && (target.contains ("..") || target.containsAnyOf ("/\\")))
        return false;
    const auto file = files::resolvePresetFile (folder, target, patchFileExtension);
    // deleteFile also answers true when there was nothing to delete, so success means that no file
    // stands at that path any more.
    return file != juce::File() && file.deleteFile() && !file.existsAsFile();
}

juce::var patchEntry (const juce::File& file)
{
    juce::var content;
    // A file that cannot be parsed still gets an entry: content is reset, every lookup finds
    // nothing, and the defaults below apply.
    if (!TextGuards::parseJson (files::readPresetText (file), content).wasOk())
        content = juce::var();
    const auto* fields = files::objectOf (content);
    const auto has = [fields] (const char* key) { return fields != nullptr && fields->hasProperty (key); };
    const auto text = [fields, &has] (const char* key)
    { return has (key) ? files::textForm (fields->getProperty (key)) : juce::String(); };

    auto* entry = new juce::DynamicObject();
    // The var takes shared ownership of the new object at once; entry is only a handle for filling
    // it.
    juce::var result (entry);
    entry->setProperty ("fileName", file.getFileName());
    entry->setProperty ("filePath", file.getFullPathName());

    // The name and category stand as the file has them (not trimmed), unless they are empty.
    const auto name = text ("name");
    entry->setProperty ("name", name.isNotEmpty() ? name : file.getFileNameWithoutExtension());
    const auto category = text ("category");
    entry->setProperty ("category", category.isNotEmpty() ? category : juce::String ("Custom"));
    entry->setProperty ("tags", files::tagsOf (has ("tags") ? fields->getProperty ("tags") : juce::var()));
    // The description stands in only when the notes key is absent; notes that are present but
    // blank stay blank.
    entry->setProperty ("notes", (has ("notes") ? text ("notes") : text ("description")).trim());
    entry->setProperty ("meta", text ("meta").trim());
    if (const auto key = text ("replacesFactoryKey").trim(); key.isNotEmpty())
        entry->setProperty ("replacesFactoryKey", key);
    const auto updatedAt = text ("updatedAt").trim();
    entry->setProperty ("updatedAt", !isBlankText (updatedAt)
                                         ? updatedAt
                                         : files::isoLocalTime (juce::Time (fileModificationTime (file))));
    return result;
}

// Reads and parses each patch file in turn, keeping the newest-first order. Without any files the
// answer is an empty array, not a void var.
juce::var listPatchFiles (const juce::File& folder)
{
    juce::Array<juce::var> entries;
    for (const auto& file : files::presetFilesNewestFirst (folder, patchFileExtension))
        entries.add (patchEntry (file));
    return entries;
}
} // namespace deze::sampler::LocalPatchLibrary
