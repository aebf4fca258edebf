#pragma once

#include <juce_core/juce_core.h>

namespace deze
{
/** The maker folder in the user's application-data folder ("~/.config/Deze Audio" on
    Linux), not created. Its base is an empty path when the system reports no such folder.
    Any thread; blocks on nothing.
*/
juce::File mapAppDataFolder();

/** Appends one line "[YYYY-MM-DD HH:MM:SS] message" (local time, CR LF line ends) to
    "drag_diagnostic.log" in the maker folder, creating the folder and the file when they
    are missing. A line feed inside the message starts a new line without a stamp; a CR LF
    pair inside it is kept. Nothing is written when the file cannot be opened.

    Any thread. Appends of this process are serialised by one mutex, so no line is lost or
    interleaved; the line goes out in one append-mode write, so appends of other processes
    do not cut into it either. Blocks on that mutex and on file I/O: never call it from the
    audio thread.
*/
void appendDiagnosticLog (const juce::String& message);

/** Appends the line only when the message differs (exactly, case-sensitively) from the
    last message passed through this function in this module. Any thread; blocks on its own
    mutex and then on `appendDiagnosticLog`.
*/
void logDiagnosticOnce (const juce::String& message);

/** The file the log lines go to: mapAppDataFolder() / "drag_diagnostic.log". */
juce::File diagnosticLogFile();

/** One log line as written to the file for `message` at `time` (local time zone). */
juce::String formatDiagnosticLine (const juce::String& message, juce::Time time);
} // namespace deze
