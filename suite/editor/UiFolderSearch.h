#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <vector>

namespace deze
{
/** An installed bundle whose page folder the search tries in a VST3 folder: the user's
    ("~/.vst3") or the machine's ("/usr/lib/vst3"), the bundle's folder name, and whether the
    page lies in "Contents/Resources/ui" or straight in "ui". */
struct InstalledUiFolder
{
    bool inUserVst3Folder = false;
    juce::String bundleName;
    bool inResources = true;
};

/** What differs between the products' UI folder searches: the override variable, the
    checkout folder of development builds and the installed bundles to look for. Each
    product passes its own; the search itself is shared.
*/
struct UiFolderProfile
{
    /** The environment variable that names another UI folder; empty: no override. */
    juce::String overrideVariable;
    /** The source checkout's page folder, compiled into development builds (a compile
        definition of the product's target); empty in other builds. Searched only while the
        developer asks for it (checkoutPagesAsked). */
    juce::String developerFolderPath;
    /** The five folders around the module (true) or only the bundle's
        "Contents/Resources/ui" (false). */
    bool allFoldersAroundModule = true;
    /** Whether the "ui" folders of the user's and the machine's maker folders are tried. */
    bool triesMakerFolders = true;
    /** The installed bundles tried after the maker folders, in order. */
    std::vector<InstalledUiFolder> installedBundles;
    /** Whether the developer folder is tried once more after everything else. */
    bool developerFolderLast = true;
    /** How many folders, from the host's working folder upwards (the working folder, its
        parent, ...), have their "ui" folder tried after the installed bundles; 0: none. The
        working folder is the host's choice, so a product sets this in development builds
        only. */
    int workingFolderLevels = 0;
};

/** The environment variable with which a developer asks a development build to serve the
    page (and the page kit) from the checkout it was built from, so that edits show at once:
    DEZE_UI_FROM_CHECKOUT=1. Without it every build serves the page it carries (a bundle's
    "Contents/Resources/ui"), whatever the checkout now holds. */
inline constexpr const char* checkoutPagesVariable = "DEZE_UI_FROM_CHECKOUT";

/** True when checkoutPagesVariable is set, not empty and not "0". Any thread; reads the
    environment. */
bool checkoutPagesAsked();

/** The page folders a program that opens editors in its own process names for them (the
    editor-host tools and the editor tests), so that what they show never depends on where
    the checkout lies. `page`, when set, is the first candidate of every search; `kit`, when
    set, serves "kit/" in place of the checkout's page kit (developerKitFolder). Nothing
    names them inside a plug-in. */
struct NamedPageFolders
{
    juce::File page;
    juce::File kit;
};

/** Names the folders for every editor opened afterwards. Any thread; call it before the
    first editor opens. */
void setNamedPageFolders (const NamedPageFolders& folders);

/** The folders last named (empty Files when none were). Any thread. */
NamedPageFolders namedPageFolders();

/** The places the UI folder search looks at, read from the system by fromSystem() or set by
    a test. A place the system cannot report is an empty File (or empty text) and yields no
    candidate.
*/
struct UiFolderSearchPlaces
{
    /** The page folder the program named (setNamedPageFolders); empty in a plug-in. */
    juce::File namedFolder;
    /** The value of the profile's override variable; empty when unset or when it has none. */
    juce::String overrideValue;
    /** The source checkout's "ui" folder, compiled into development builds only; empty in
        other builds, while the developer has not asked for it (checkoutPagesAsked) and when
        it lies outside a trusted place (isInTrustedPlace). */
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
    /** The host process's working folder; read only for a profile that tries it. */
    juce::File workingFolder;

    /** Message thread (any thread works); reads the environment and the loaded module's path. */
    static UiFolderSearchPlaces fromSystem (const UiFolderProfile& profile);
};

/** One folder the search tries and the log text that reports it when it is chosen. */
struct UiFolderCandidate
{
    juce::File folder;
    juce::String message;
};

/** True when `folder` is a folder whose "index.html" is a file (not a folder). */
bool hasIndexHtml (const juce::File& folder);

/** True when `folder` (its links followed) is a folder that only `user` or root can have
    filled: it and every folder above it belong to root or `user`, the folder itself can be
    written by its owner alone, and a folder above it that its group or others may write to
    is sticky (as /tmp is: others may add entries there, never rename or remove the user's).
    False for a folder that does not exist. */
bool isInTrustedPlace (const juce::File& folder, uid_t user);

/** isInTrustedPlace for the process's effective user. */
bool isInTrustedPlace (const juce::File& folder);

/** The candidates in search order: the folder the program named, the override, the developer folder, the folders around
    the module file (only when that file exists), the user's and the machine's maker folders,
    the profile's installed bundles, the "ui" folders of the working folder and its nearest
    ancestors, and the developer folder once more, each as the profile asks. A relative override is not a candidate: it
   would name a folder below the host's working folder. */
std::vector<UiFolderCandidate> uiFolderCandidates (const UiFolderProfile& profile, const UiFolderSearchPlaces& places);

/** The UI folder: the first candidate that holds "index.html", reported through
    logDiagnosticOnce as the candidate's message followed by the folder's full path. When
    none does, logs an error line and returns the developer folder, or in a build without
    one the module's bundle folder "Contents/Resources/ui" (the place a correct install
    has it), or an empty File when the module is unknown. Never the working folder.

    Message thread (editor construction); reads the file system; blocks on the log's mutex
    and file write.
*/
juce::File findUiDirectory (const UiFolderProfile& profile, const UiFolderSearchPlaces& places);

/** findUiDirectory over UiFolderSearchPlaces::fromSystem (profile). */
juce::File findUiDirectory (const UiFolderProfile& profile);
} // namespace deze
