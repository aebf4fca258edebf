#pragma once

#include <juce_core/juce_core.h>

namespace deze::sampler
{
/** The user's own patches of "Deze Sampler": one ".vbsampler" file per patch directly in the
    presets folder ("Deze Audio/Sampler" in the documents folder,
    `SuiteState::getPresetsDirectory`), holding the patch as one line of UTF-8 JSON
    (`JsonFile::toJsonLine`: non-ASCII written as it is). Every function takes that folder
    and reads, writes or deletes nothing outside it: a reference from the page names a patch
    file only when its real path lies directly in the folder and ends in ".vbsampler" in any
    letter case. Message thread (the page's patch natives answer at once); no locks.
*/
namespace LocalPatchLibrary
{
/** The extension of a patch file. */
inline constexpr const char* patchFileExtension = ".vbsampler";

/** The file name a patch saved under `name` gets: the name trimmed and made legal (JUCE's
    rule; spaces stay), "Untitled_Patch" when nothing is left, and ".vbsampler" added unless
    it already ends with it in any letter case. */
juce::String patchFileName (const juce::String& name);

/** Adds what a save takes from the page's request to `patch` (the engine's preset object),
    behind its own members and in this order: "tags" (the request's tags: an array's
    elements or a text's comma-separated pieces, trimmed, empty ones dropped; always
    present), "notes" (trimmed; "" without one), "meta" and "replacesFactoryKey" (trimmed,
    only when not empty), "updatedAt" (the request's, trimmed, or `now` in the local
    ISO 8601 form with milliseconds and offset when it is blank or missing). */
void addPatchSaveKeys (juce::var& patch, const juce::var& request, juce::Time now);

/** The outcome of a patch write. */
struct PatchWrite
{
    juce::File file; // the target, named by patchFileName
    bool ok = false; // this write put the text in place (an older file of the name does not count)
};

/** Writes `text` as the patch `name` in `folder`, through a temporary file flushed to disk
    that then replaces an earlier patch of that name. */
PatchWrite writePatchFile (const juce::File& folder, const juce::String& name, const juce::String& text);

/** The text of the patch file a reference names (a file name with or without ".vbsampler",
    or a full path): empty unless it is a regular ".vbsampler" file directly in `folder`. */
juce::String readPatchFileText (const juce::File& folder, const juce::String& reference);

/** Deletes the patch file a reference names; false for an empty reference, a name holding
    "..", "/" or "\", a path outside the folder or in a subfolder of it, another extension,
    a missing file or a refused deletion. */
bool deletePatchFile (const juce::File& folder, const juce::String& reference);

/** The page's entry for one patch file: "fileName", "filePath", "name", "category", "tags",
    "notes", "meta", "replacesFactoryKey" (only when not empty) and "updatedAt", with
    fallbacks for each (the file name, "Custom", no tags, "description" for missing notes,
    the file's time), so a file that is no JSON object still lists. */
juce::var patchEntry (const juce::File& file);

/** The entries of the patch files directly in `folder` (extension in any letter case),
    newest first by last write; an empty array when there is none. Reads every file. */
juce::var listPatchFiles (const juce::File& folder);
} // namespace LocalPatchLibrary
} // namespace deze::sampler
