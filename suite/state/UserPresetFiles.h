#pragma once

#include <juce_core/juce_core.h>

namespace deze
{
/** The file work shared by the products' user preset files (the sampler's patches, the
    ambience generator's scenes): one file per preset directly in the product's presets
    folder, named from the preset name, written whole through a temporary file, listed
    newest first, and read or deleted only when a reference from the page names a regular
    file with the product's extension lying directly in that folder (real paths compared,
    so links and ".." never lead out). Message thread in practice; no locks; any thread
    that owns the folder.
*/
namespace UserPresetFiles
{
/** The largest preset file read, in bytes (a preset without overviews is a few kilobytes). */
inline constexpr size_t maximumPresetFileBytes = size_t (16) << 20;

/** A moment as local date and time "YYYY-MM-DDTHH:MM:SS.mmm" followed by "Z" when local time
    is UTC, else by the offset "+hh:mm" or "-hh:mm" (the time zone as TZ gives it). */
juce::String isoLocalTime (juce::Time moment);

/** The text form of a request value: a string unchanged, a number in decimal, "true" or
    "false", one line of JSON for an object or array, the empty string for null or nothing. */
juce::String textForm (const juce::var& value);

/** Tags from a preset or a request: an array gives each element's text, a text is split at
    its commas; each piece trimmed, empty pieces dropped; anything else gives none. */
juce::Array<juce::var> tagsOf (const juce::var& tags);

/** The object behind `value`, or null for anything else (an array included). */
const juce::DynamicObject* objectOf (const juce::var& value);

/** The file name of a preset saved under `name`: the name trimmed and made legal (JUCE's
    rule: quotes, '#', '@', ',', ';', ':', '<', '>', '*', '^', '|', '?', slash and backslash
    removed, at most 128 characters), `fallback` when nothing is left, and `extension` added
    unless it already ends with it in any letter case. */
juce::String presetFileName (const juce::String& name, const juce::String& fallback, const juce::String& extension);

/** `name` inside `folder`, joined as text: JUCE's getChildFile would take a name beginning
    with "~" for a home folder. */
juce::File childOf (const juce::File& folder, const juce::String& name);

/** Whether `file` is a regular file (links followed). */
bool isRegularFile (const juce::File& file);

/** Whether `file` is an existing regular file with `extension` (any letter case) whose real
    path lies directly in the real path of `folder`. */
bool isPresetFileInFolder (const juce::File& folder, const juce::File& file, const juce::String& extension);

/** The outcome of a preset write. */
struct Write
{
    juce::File file; // the target
    bool ok = false; // this write put the text in place (an older file of the name does not count)
};

/** Writes `text` (UTF-8, no byte-order mark) as `fileName` in `folder` through a temporary
    file flushed to disk that then replaces an earlier file of that name. */
Write writePresetFile (const juce::File& folder, const juce::String& fileName, const juce::String& text);

/** The preset file a reference names: a path beginning with "/", a path relative to the
    folder, or (when that is no regular file and the reference does not end in `extension`)
    the bare name a preset was saved under, made legal, with the extension. A null File when
    the result is not an existing regular file lying directly in the folder with the
    extension ("..", "~", links out of the folder and other folders name nothing). */
juce::File resolvePresetFile (const juce::File& folder, const juce::String& reference, const juce::String& extension);

/** A preset file's text (at most maximumPresetFileBytes, regular files only); empty when
    it cannot be read. */
juce::String readPresetText (const juce::File& file);

/** The regular files directly in `folder` with `extension` in any letter case (hidden ones
    included), newest first by last write; files of equal time in name order. */
juce::Array<juce::File> presetFilesNewestFirst (const juce::File& folder, const juce::String& extension);
} // namespace UserPresetFiles
} // namespace deze
