#pragma once

#include "suite/audio/RegularFiles.h"

#include <juce_core/juce_core.h>

namespace deze::loops
{
/** User loop stacks: one ".vbloops" file per stack in the loop-stacks folder, holding the
    page's JSON text unchanged. Every function takes that folder
    (`SuiteState::getLoopStacksDirectory`) and touches nothing outside it except to read the
    folder's listing. Message thread (the page's calls answer at once); no locks.
*/

/** The extension of a loop-stack file. */
inline constexpr const char* loopStackExtension = ".vbloops";

/** Milliseconds since 1970-01-01 UTC of the file's last write; 0 when it cannot be read
    (the suite's, shared with the other products' user files). */
using deze::fileModificationTime;

/** The descriptor the page lists for one stack file (see `listLoopStackFiles`). */
juce::var loopStackDescriptor (const juce::File& file);

/** The descriptors of the ".vbloops" files directly inside `folder` (the extension in any
    letter case), newest first; files of equal time in name order. Reads every file.
*/
juce::var listLoopStackFiles (const juce::File& folder);

/** The file name a stack saved under `name` gets: the name trimmed and made legal (slash,
    backslash, colon and the other characters illegal in file names removed, spaces kept),
    "Untitled_Loop_Stack" when nothing is left, and ".vbloops" added unless the name already
    ends with it in any letter case.
*/
juce::String loopStackFileName (const juce::String& name);

/** Writes `text` (UTF-8, bare line feeds written as CR LF) as the stack `name` in `folder`
    through a temporary file that then replaces an earlier stack of that name. Returns the
    target file; `written` tells whether the write succeeded.
*/
juce::File saveLoopStackFile (const juce::File& folder, const juce::String& name, const juce::String& text,
                              bool* written = nullptr);

/** The file a reference names: an absolute path, a path relative to `folder`, or (when that
    names no file) the bare name a stack was saved under. May lie outside the folder; see
    `isLoopStackFileInFolder`.
*/
juce::File resolveLoopStackReference (const juce::File& folder, const juce::String& reference);

/** Whether `file` is an existing regular ".vbloops" file whose real path (symbolic links
    resolved) lies inside the real path of `folder` or one of its subfolders.
*/
bool isLoopStackFileInFolder (const juce::File& folder, const juce::File& file);

/** The text of the referenced stack; empty when the reference names no stack file inside
    the folder (other files are never read).
*/
juce::String loadLoopStackFile (const juce::File& folder, const juce::String& reference);

/** Deletes the referenced stack file when it is a ".vbloops" file inside the folder.
    True when it was deleted.
*/
bool deleteLoopStackFile (const juce::File& folder, const juce::String& reference);
} // namespace deze::loops
