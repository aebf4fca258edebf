#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace deze::loops
{
/** Name of the environment variable that points "Deze Loops" at another UI folder. */
inline constexpr const char* uiFolderOverrideVariable = "DAZO_VOZOVA_UI_DIR";

/** The places the UI folder search looks at, read from the system by fromSystem() or set by
    a test. A place the system cannot report is an empty File (or empty text) and yields no
    candidate.
*/
struct UiFolderSearchPlaces
{
    /** The value of DAZO_VOZOVA_UI_DIR; empty when unset. */
    juce::String overrideValue;
    /** The source checkout's "ui" folder, compiled into development builds only; empty in
        other builds and when it lies in a world-writable place. */
    juce::File developerFolder;
    /** The loaded module (the plug-in's shared object), found from an address inside it. */
    juce::File moduleFile;
    /** The maker folder in the user's application data ("~/.config/Deze Audio"). */
    juce::File userMakerFolder;
    /** The maker folder in the machine-wide application data ("/opt/Deze Audio"). */
    juce::File machineMakerFolder;
    /** The machine-wide VST3 folder ("/usr/lib/vst3"). */
    juce::File systemVst3Folder;
    /** The user's VST3 folder ("~/.vst3"). */
    juce::File userVst3Folder;

    /** Message thread (any thread works); reads the environment and the loaded module's path. */
    static UiFolderSearchPlaces fromSystem();
};

/** One folder the search tries and the log text that reports it when it is chosen. */
struct UiFolderCandidate
{
    juce::File folder;
    juce::String message;
};

/** True when `folder` is a folder whose "index.html" is a file (not a folder). */
bool hasIndexHtml (const juce::File& folder);

/** True when `folder` or any folder above it can be written by every user (as /tmp can):
    files there may have been put in place by someone else. */
bool isInWorldWritablePlace (const juce::File& folder);

/** The candidates in search order: the override, the developer folder, the five folders
    around the module file (only when that file exists), the user's and the machine's maker
    folders, the six VST3 install folders, and the developer folder once more. A relative
    override is not a candidate: it would name a folder below the host's working folder. */
std::vector<UiFolderCandidate> uiFolderCandidates (const UiFolderSearchPlaces& places);

/** The UI folder: the first candidate that holds "index.html", reported through
    logDiagnosticOnce as the candidate's message followed by the folder's full path. When
    none does, logs an error line and returns the developer folder, or in a build without
    one the module's bundle folder "Contents/Resources/ui" (the place a correct install
    has it), or an empty File when the module is unknown. Never the working folder.

    Message thread (editor construction); reads the file system; blocks on the log's mutex
    and file write.
*/
juce::File findUiDirectory (const UiFolderSearchPlaces& places);

/** findUiDirectory over UiFolderSearchPlaces::fromSystem(). */
juce::File findUiDirectory();
} // namespace deze::loops
