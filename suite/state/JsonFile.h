#pragma once

#include <juce_core/juce_core.h>

namespace deze
{
/** The suite's small JSON files: one line, a blank after every colon and after every comma
    between members, UTF-8 without a byte-order mark and without escaping non-ASCII
    characters (JUCE's writer escapes them, so it cannot be used for files that must be
    byte-exact). Numbers are the shortest text that reads back as the same double (at most
    15 decimal places; exponent form where that needs more). JUCE's parser keeps the two
    halves of an escaped surrogate pair apart: they are joined into one character here, and
    a lone half is written as a \u escape, so the file stays valid UTF-8.
*/
namespace JsonFile
{
/** One-line JSON text of a value (objects keep their property order). */
juce::String toJsonLine (const juce::var& value);

/** The same text laid out on several lines: each member and element on a line of its own,
    indented by two spaces per level, lines ending in a bare line feed, no final line end.
    Empty arrays and objects stay "[]" and "{}".
*/
juce::String toJsonText (const juce::var& value);

/** The largest settings or cache document read, in bytes. */
constexpr size_t maximumDocumentBytes = 1024 * 1024;

/** True when something other than a document stands at `file`'s path: a FIFO, a device, a
    folder, or a regular file larger than maximumDocumentBytes (links followed). readObject
    treats it as missing, and writeAtomically leaves it as it is. Looks at the directory
    entry only; nothing is opened. Any thread. */
bool isRefusedDocument (const juce::File& file);

/** Writes `value` as one line of JSON through a hidden temporary file beside `target`,
    flushed to disk, which then replaces the target. Returns false when nothing was
    written; the previous file is then untouched. A refused document (isRefusedDocument)
    is never replaced. Any thread.
*/
bool writeAtomically (const juce::File& target, const juce::var& value);

/** Writes raw bytes the same way (temporary file, flush, replace). */
bool writeBytesAtomically (const juce::File& target, const void* data, size_t size);

/** Parses `file` and returns its value when it is a JSON object, otherwise a void var
    (missing file, unreadable, invalid JSON, nested too deeply, or another JSON type). Only
    a regular file of at most maximumDocumentBytes is read, opened without blocking, so a
    FIFO, a device such as /dev/zero or a huge file reads as missing at once.
*/
juce::var readObject (const juce::File& file);
} // namespace JsonFile
} // namespace deze
