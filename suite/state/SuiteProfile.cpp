#include "suite/state/SuiteProfile.h"

#include <cstdlib>

namespace deze
{
SuiteFolders SuiteFolders::fromSystem()
{
    SuiteFolders folders;
    folders.applicationData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    folders.documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    const char* cacheHome = std::getenv ("XDG_CACHE_HOME");
    if (cacheHome != nullptr && juce::File::isAbsolutePath (cacheHome))
        folders.userCache = juce::File (cacheHome);
    else
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        if (home.getFullPathName().isNotEmpty())
            folders.userCache = home.getChildFile (".cache");
    }
    return folders;
}
} // namespace deze
