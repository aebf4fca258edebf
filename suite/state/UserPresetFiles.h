#pragma once

#include <juce_core/juce_core.h>

namespace deze
{
/** The user's own preset files of a product (kits, scenes, patches): files with one
    extension directly in one folder, each holding one JSON document. Every function takes
    that folder and reads or writes nothing outside it: a reference from the page names a
    preset file only when its real path (links and ".." resolved) lies directly in the
    folder's real path and ends in the extension in any letter case. Message thread (the
    pages' preset natives answer at once); no locks.
*/
namespace UserPresetFiles
{
/** The largest preset file read, in bytes. */
inline constexpr size_t maximumPresetFileBytes = size_t (16) << 20;

/** A moment as local date and time "YYYY-MM-DDTHH:MM:SS.mmm" followed by "Z" when local time
    is UTC, else by the offset "+hh:mm" or "-hh:mm" (the time zone as TZ gives it). */
juce::String isoLocalTime (juce::Time moment);

/** The file name a preset saved under `name` gets: the name trimmed and made legal (JUCE's
    rule: quotes, '#', '@', ',', ';', ':', '<', '>', '*', '^', '|', '?', slash and backslash
    removed, at most 128 characters), `fallbackStem` when nothing is left, and `extension`
    (with its dot) added unless it already ends with it in any letter case. Blanks inside
    the name stay. */
juce::String presetFileName (const juce::String& name, const juce::String& extension, const juce::String& fallbackStem);

/** The text form of a request value: a string unchanged, a number in decimal, "true" or
    "false", one line of JSON for an object or array, the empty string for null or nothing. */
juce::String textForm (const juce::var& value);

/** Tags for a listing: from an array each element's text form, from a string its pieces
    between commas; each trimmed, empty ones dropped. Anything else gives none. */
juce::Array<juce::var> tagList (const juce::var& tags);

/** `name` inside `folder`, joined as text (JUCE's getChildFile would take a name beginning
    with "~" for a home folder). */
juce::File childOf (const juce::File& folder, const juce::String& name);

/** Whether `file` is an existing regular file (links followed). */
bool isRegularFile (const juce::File& file);

/** Whether `file` is an existing regular file with the extension whose real path lies
    directly in the real path of `folder`. */
bool isPresetFileInFolder (const juce::File& folder, const juce::File& file, const juce::String& extension);

/** The outcome of a preset write. */
struct Write
{
    juce::File file; // the target
    bool ok = false; // this write put the text in place (an older file of the name does not count)
};

/** Writes `text` (UTF-8, no byte-order mark, nothing added) as `fileName` in `folder`
    through a temporary file flushed to disk that then replaces an earlier file of that name. */
Write writePresetFile (const juce::File& folder, const juce::String& fileName, const juce::String& text);

/** The text of a preset file (read as a regular file up to maximumPresetFileBytes); empty
    when it cannot be read. */
juce::String readPresetText (const juce::File& file);

/** The preset files directly in `folder` (extension in any letter case), newest last write
    first, files of equal time in name order. */
juce::Array<juce::File> presetFilesNewestFirst (const juce::File& folder, const juce::String& extension);
} // namespace UserPresetFiles
} // namespace deze
