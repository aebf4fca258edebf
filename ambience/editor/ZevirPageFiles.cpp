#include "ambience/editor/ZevirPageFiles.h"

namespace deze::ambience
{
UiFolderProfile zevirUiFolderProfile()
{
    UiFolderProfile profile;
#ifdef DEZE_ZEVIR_DEVELOPER_UI_FOLDER
    profile.developerFolderPath = DEZE_ZEVIR_DEVELOPER_UI_FOLDER;
#endif
    profile.overrideVariable = {};
    profile.allFoldersAroundModule = false;
    profile.triesMakerFolders = false;
    profile.installedBundles = {};
    profile.developerFolderLast = true;
    return profile;
}

UiResourceRules zevirUiResourceRules()
{
    return UiResourceRules::shellDefaults();
}

platform::ResourceProvider makeZevirResourceProvider (std::shared_ptr<UiResourceCache> cache)
{
    return [cache, profile = zevirUiFolderProfile(),
            rules = zevirUiResourceRules()] (const juce::String& request) -> std::optional<platform::Resource>
    { return serveUiResource (rules, *cache, findUiDirectory (profile), request); };
}
} // namespace deze::ambience
