#include "suite/editor/UiFolderSearch.h"

#include "suite/dsp/ImpulseResponseFiles.h"
#include "suite/log/DiagnosticLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace deze
{
namespace
{
const juce::String bundleMessage = "UI: Found in VST3 bundle: ";
const juce::String systemVst3Message = "UI: Found in system VST3 directory: ";

std::mutex namedFoldersMutex;
NamedPageFolders namedFolders;

bool isSet (const juce::File& f)
{
    return f.getFullPathName().isNotEmpty();
}

// The product's page folder of the source checkout: in development builds only, while the
// developer asks for it (checkoutPagesAsked), and never one that somebody other than the
// user (or root) may have written to.
juce::File developerFolderOf (const UiFolderProfile& profile)
{
    if (!checkoutPagesAsked() || profile.developerFolderPath.isEmpty() ||
        !juce::File::isAbsolutePath (profile.developerFolderPath))
        return {};
    const juce::File folder (profile.developerFolderPath);
    return isInTrustedPlace (folder) ? folder : juce::File();
}
} // namespace

bool checkoutPagesAsked()
{
    const char* value = std::getenv (checkoutPagesVariable);
    return value != nullptr && *value != '\0' && juce::String (value) != "0";
}

void setNamedPageFolders (const NamedPageFolders& folders)
{
    const std::lock_guard<std::mutex> lock (namedFoldersMutex);
    namedFolders = folders;
}

NamedPageFolders namedPageFolders()
{
    const std::lock_guard<std::mutex> lock (namedFoldersMutex);
    return namedFolders;
}

bool hasIndexHtml (const juce::File& folder)
{
    return isSet (folder) && folder.isDirectory() && folder.getChildFile ("index.html").existsAsFile();
}

bool isInTrustedPlace (const juce::File& folder, uid_t user)
{
    if (!isSet (folder))
        return false;
    // The folder as it lies on disk: a link may lead anywhere, so its target is checked.
    char* real = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr);
    if (real == nullptr)
        return false;
    const juce::File resolved (juce::String::fromUTF8 (real));
    std::free (real);

    for (auto f = resolved;; f = f.getParentDirectory())
    {
        struct stat info;
        if (::stat (f.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISDIR (info.st_mode))
            return false;
        if (info.st_uid != 0 && info.st_uid != user)
            return false;
        // Others may add entries to a sticky folder above, but neither rename nor remove the
        // user's own folder in it; the folder itself must be the user's alone.
        const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (othersMayWrite && (f == resolved || (info.st_mode & S_ISVTX) == 0))
            return false;
        if (f.isRoot())
            return true;
    }
}

bool isInTrustedPlace (const juce::File& folder)
{
    return isInTrustedPlace (folder, ::geteuid());
}

UiFolderSearchPlaces UiFolderSearchPlaces::fromSystem (const UiFolderProfile& profile)
{
    UiFolderSearchPlaces places;
    places.namedFolder = namedPageFolders().page;
    if (profile.overrideVariable.isNotEmpty())
        if (const char* value = std::getenv (profile.overrideVariable.toRawUTF8()))
            places.overrideValue = juce::String::fromUTF8 (value);
    places.developerFolder = developerFolderOf (profile);

    // dladdr on a function of this module names the shared object it was loaded from.
    const auto module = loadedModuleFile();
    if (!module.empty())
        places.moduleFile = juce::File (juce::String::fromUTF8 (module.string().c_str()));

    places.userMakerFolder = mapAppDataFolder();
    const auto machineData = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
    if (isSet (machineData))
        places.machineMakerFolder = machineData.getChildFile ("Deze Audio");
    places.systemVst3Folder = juce::File ("/usr/lib/vst3");
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (isSet (home))
        places.userVst3Folder = home.getChildFile (".vst3");
    if (profile.workingFolderLevels > 0)
        places.workingFolder = juce::File::getCurrentWorkingDirectory();
    return places;
}

std::vector<UiFolderCandidate> uiFolderCandidates (const UiFolderProfile& profile, const UiFolderSearchPlaces& places)
{
    std::vector<UiFolderCandidate> candidates;
    const auto add = [&candidates] (const juce::File& folder, const juce::String& message)
    {
        if (isSet (folder))
            candidates.push_back ({folder, message});
    };

    add (places.namedFolder, "UI: Using the page folder the program named: ");

    if (profile.overrideVariable.isNotEmpty() && places.overrideValue.isNotEmpty() &&
        juce::File::isAbsolutePath (places.overrideValue))
        add (juce::File (places.overrideValue), "UI: Using " + profile.overrideVariable + " override: ");

    add (places.developerFolder, "UI: Using live developer workspace UI: ");

    if (isSet (places.moduleFile) && places.moduleFile.existsAsFile())
    {
        // In a bundle: d0 the platform folder, d1 "Contents", d2 the ".vst3" folder.
        const auto d0 = places.moduleFile.getParentDirectory();
        const auto d1 = d0.getParentDirectory();
        const auto d2 = d1.getParentDirectory();
        add (d1.getChildFile ("Resources").getChildFile ("ui"), bundleMessage);
        if (profile.allFoldersAroundModule)
        {
            add (d2.getChildFile ("Resources").getChildFile ("ui"), bundleMessage);
            add (d2.getChildFile ("ui"), bundleMessage);
            add (d1.getChildFile ("ui"), bundleMessage);
            add (d0.getChildFile ("ui"), bundleMessage);
        }
    }

    if (profile.triesMakerFolders && isSet (places.userMakerFolder))
        add (places.userMakerFolder.getChildFile ("ui"), "UI: Found in User AppData: ");
    if (profile.triesMakerFolders && isSet (places.machineMakerFolder))
        add (places.machineMakerFolder.getChildFile ("ui"), "UI: Found in ProgramData: ");

    for (const auto& installed : profile.installedBundles)
    {
        const auto& vst3Folder = installed.inUserVst3Folder ? places.userVst3Folder : places.systemVst3Folder;
        if (!isSet (vst3Folder) || installed.bundleName.isEmpty())
            continue;
        const auto bundle = vst3Folder.getChildFile (installed.bundleName);
        add (installed.inResources ? bundle.getChildFile ("Contents").getChildFile ("Resources").getChildFile ("ui")
                                   : bundle.getChildFile ("ui"),
             systemVst3Message);
    }

    auto folder = places.workingFolder;
    for (int level = 0; level < profile.workingFolderLevels && isSet (folder); ++level)
    {
        add (folder.getChildFile ("ui"), "UI: Found beside the working folder: ");
        if (folder.isRoot())
            break;
        folder = folder.getParentDirectory();
    }

    if (profile.developerFolderLast)
        add (places.developerFolder, "UI: Falling back to dev workspace path: ");
    return candidates;
}

juce::File findUiDirectory (const UiFolderProfile& profile, const UiFolderSearchPlaces& places)
{
    for (const auto& candidate : uiFolderCandidates (profile, places))
    {
        if (hasIndexHtml (candidate.folder))
        {
            logDiagnosticOnce (candidate.message + candidate.folder.getFullPathName());
            return candidate.folder;
        }
    }

    logDiagnosticOnce ("UI ERROR: Could not locate a valid UI directory containing index.html! Returning devPath "
                       "fallback.");
    if (isSet (places.developerFolder))
        return places.developerFolder;
    if (isSet (places.moduleFile))
        return places.moduleFile.getParentDirectory()
            .getParentDirectory()
            .getChildFile ("Resources")
            .getChildFile ("ui");
    return {};
}

juce::File findUiDirectory (const UiFolderProfile& profile)
{
    return findUiDirectory (profile, UiFolderSearchPlaces::fromSystem (profile));
}
} // namespace deze
