#pragma once

#include "suite/state/UserPresetFiles.h"

#include <juce_core/juce_core.h>

namespace deze::ambience
{
/** The user's own scenes of "Deze Zevir": one ".vbaurev" file per scene, directly in the
    scene folder ("Deze Audio/Zevir" in the documents folder, `SuiteState::getPresetsDirectory`),
    holding the scene document as one line of the suite's JSON form (`JsonFile::toJsonLine`).
    Every function takes that folder and reads or writes nothing outside it: a reference from
    the page names a scene file only when its real path (links and ".." resolved) lies directly
    in the folder's real path and ends in ".vbaurev" in any letter case.
    Message thread (the page's scene natives answer at once); no locks.
*/

/** The extension of a scene file. */
inline constexpr const char* sceneFileExtension = ".vbaurev";

/** The largest scene file read, in bytes (a scene without its full overviews is a few
    kilobytes): the suite's limit for user preset files. */
inline constexpr size_t maximumSceneFileBytes = UserPresetFiles::maximumPresetFileBytes;

/** A moment as local date and time "YYYY-MM-DDTHH:MM:SS.mmm" followed by "Z" when local time
    is UTC, else by the offset "+hh:mm" or "-hh:mm" (the time zone as TZ gives it). */
juce::String isoLocalTime (juce::Time moment);

/** The file name a scene saved under `name` gets: the name trimmed and made legal (JUCE's
    rule: quotes, '#', '@', ',', ';', ':', '<', '>', '*', '^', '|', '?', slash and backslash
    removed, at most 128 characters), "Untitled_Scene" when nothing is left, and ".vbaurev"
    added unless it already ends with it in any letter case. */
juce::String sceneFileName (const juce::String& name);

/** The text form of a request value: a string unchanged, a number in decimal, "true" or
    "false", one line of JSON for an object or array, the empty string for null or nothing. */
juce::String sceneTextForm (const juce::var& value);

/** Adds the keys a save takes from the page's request to `scene` (a scene document object),
    after its own keys and in this order: "category", "tags", "notes", "meta",
    "replacesFactoryKey" (only when not blank), "updatedAt" (always: `updatedAt`), "extraUi".
    Texts are trimmed; "tags" and "extraUi" are copied unchanged. A key of the request counts
    when the request holds it, whatever its value. */
void addSceneSaveKeys (juce::var& scene, const juce::var& request, const juce::String& updatedAt);

/** The outcome of a scene write. */
struct SceneWrite
{
    juce::File file; // the target, named by sceneFileName
    bool ok = false; // this write put the text in place (an older file of the name does not count)
};

/** Writes `text` (UTF-8, no byte-order mark) as the scene `name` in `folder` through a
    temporary file flushed to disk that then replaces an earlier scene of that name. */
SceneWrite writeUserSceneFile (const juce::File& folder, const juce::String& name, const juce::String& text);

/** The scene file a reference names: a path beginning with "/", a path relative to the
    folder, or (when that is no regular file and the reference does not end in ".vbaurev") the
    bare name a scene was saved under. A null File when the result is not an existing regular
    file lying directly in the folder with the extension ("..", "~", links out of the folder
    and other folders name nothing). */
juce::File resolveUserScene (const juce::File& folder, const juce::String& reference);

/** The text of the referenced scene file; empty when it names none. */
juce::String readUserSceneText (const juce::File& folder, const juce::String& reference);

/** Deletes the referenced scene file; true when it was there and is gone. */
bool deleteUserSceneFile (const juce::File& folder, const juce::String& reference);

/** The page's summary of one scene file ("fileName", "filePath", "name", "mood", "category",
    "tags", "notes", "meta", "updatedAt", and "replacesFactoryKey" when the file has it), with
    fallbacks for every key, so a malformed file still lists. */
juce::var userSceneSummary (const juce::File& file);

/** The summaries of the scene files directly in `folder`, newest first by last write (files
    of equal time in name order); an empty array when there is none. Reads every file. */
juce::var listUserScenes (const juce::File& folder);
} // namespace deze::ambience
