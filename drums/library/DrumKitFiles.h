#pragma once

#include "suite/state/UserPresetFiles.h"

namespace deze::drums
{
/** The user's own kits of "Deze Drums": one ".vbkit" file per kit directly in the kits
    folder ("Deze Audio/Kits" in the documents folder, `SuiteState::getPresetsDirectory`),
    holding a KitPreset with the page's metadata as one line of the suite's JSON form
    (`JsonFile::toJsonLine`: ", " and ": ", UTF-8 as it is, no line end). Every function
    takes that folder and reads, writes or deletes nothing outside it: a reference from the
    page is cut to its bare file name (the part after its last "/"), which must name a
    regular ".vbkit" file (any letter case) lying directly in the folder (links resolved).
    Message thread (the page's kit natives answer at once); no locks.
*/

/** The extension of a kit file. */
inline constexpr const char* kitFileExtension = ".vbkit";

/** The file name a kit saved under `name` gets: trimmed and made legal, "Untitled_Kit" when
    nothing is left, ".vbkit" added unless it already ends with it in any letter case. Blanks
    inside the name stay. */
juce::String kitFileName (const juce::String& name);

/** The category a save stores: the request's "category", trimmed, when not empty; else its
    "genre", trimmed, when not empty; else "Custom". */
juce::String kitSaveCategory (const juce::var& request);

/** The genre a save stores: the request's "genre", trimmed, when not empty; else `category`. */
juce::String kitSaveGenre (const juce::var& request, const juce::String& category);

/** Adds the page's metadata to `kit` (a KitPreset object), after its own keys and in this
    order: "category" (`category`), "tags" (the request's array unchanged, else an empty
    array), "notes" (trimmed text), "updatedAt" (the request's, trimmed, when not empty; else
    `now`), "replacesFactoryKey" (only when its trimmed text is not empty), "extraUi" (only
    when the request holds the key, unchanged). */
void addKitFileKeys (juce::var& kit, const juce::var& request, const juce::String& category, const juce::String& now);

/** Writes `text` as the kit `name` in `folder` (temporary file flushed to disk, then
    renamed over an older kit of that name). `ok` is this write's success. */
UserPresetFiles::Write writeKitFile (const juce::File& folder, const juce::String& name, const juce::String& text);

/** The kit file a reference of "loadLocalKit" names: its bare file name in the folder, or,
    when that is no regular file and the reference does not end in ".vbkit", that name made
    legal with ".vbkit" added. A null File when the result is not a kit file in the folder. */
juce::File resolveKitFileToLoad (const juce::File& folder, const juce::String& reference);

/** The text of the kit file `reference` names (resolveKitFileToLoad); empty when none. */
juce::String readKitFileText (const juce::File& folder, const juce::String& reference);

/** The largest file read as a kit: a kit of twelve lanes with every step locked takes about
    a third of this. A larger file is no kit and is not read (listing the folder reads every
    file, so one large file would slow every listing). */
inline constexpr juce::int64 maximumKitFileBytes = juce::int64 (2) << 20;

/** A kit file read whole and checked (`kitProblem` with the kit format `format`). */
struct KitFileRead
{
    juce::var kit;        // the parsed file (void when it could not be read or parsed)
    juce::String problem; // empty for a kit; else why the file is none, in a musician's words
};

/** Reads `file` as a kit. Calling thread; reads at most maximumKitFileBytes. */
KitFileRead readKitFile (const juce::File& file, const juce::String& format);

/** Reads the kit file a reference of "loadLocalKit" names (resolveKitFileToLoad) as a kit. */
KitFileRead readKitFile (const juce::File& folder, const juce::String& reference, const juce::String& format);

/** Deletes the kit file a reference of "deleteLocalKit" names: the reference trimmed, cut to
    its bare file name, made legal, with ".vbkit" added unless it ends with it; "", "." and
    ".." name nothing. True when that kit file was in the folder and is gone. */
bool deleteKitFile (const juce::File& folder, const juce::String& reference);

/** The list entry of one kit file ("fileName", "filePath", "name", "category", "genre",
    "tags", "notes", "bpm", "patternBars", "updatedAt"), with a fallback for every key, so a
    file that is no JSON object still lists; a file that is no kit (`readKitFile`) is listed
    with "problem", why it is none, after those. */
juce::var kitListEntry (const juce::File& file, const juce::String& format);

/** The entries of the kit files in `folder`, newest last write first; an empty array when
    there is none. Reads every file up to maximumKitFileBytes. */
juce::var listKitFiles (const juce::File& folder, const juce::String& format);
} // namespace deze::drums
