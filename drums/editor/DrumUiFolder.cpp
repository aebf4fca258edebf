#include "drums/editor/DrumUiFolder.h"

#include "suite/editor/UiResourceProvider.h"

#include <memory>

namespace deze::drums
{
UiFolderProfile uiFolderProfile()
{
    UiFolderProfile profile;
#ifdef DEZE_DRUMS_DEVELOPER_UI_FOLDER
    // Development builds only: the page of the checkout (while the developer asks for it,
    // checkoutPagesAsked), and a "ui" folder in or above the host's working folder, tried
    // after the bundle's own. A release build looks inside its own bundle alone.
    profile.developerFolderPath = DEZE_DRUMS_DEVELOPER_UI_FOLDER;
    profile.workingFolderLevels = 5;
#endif
    profile.allFoldersAroundModule = false;
    profile.triesMakerFolders = false;
    profile.developerFolderLast = false;
    return profile;
}

juce::File findUiDirectory()
{
    return deze::findUiDirectory (uiFolderProfile());
}

platform::ResourceProvider makeUiResourceProvider (std::function<juce::File()> findFolder)
{
    auto cache = std::make_shared<UiResourceCache>();
    const auto rules = UiResourceRules::shellDefaults();
    return [cache, rules, findFolder = std::move (findFolder)] (const juce::String& request)
    { return serveUiResource (rules, *cache, findFolder(), request); };
}
} // namespace deze::drums
