#include "sampler/editor/SamplerPageProfile.h"

namespace deze::sampler
{
UiFolderProfile samplerUiFolderProfile()
{
    UiFolderProfile profile;
#ifdef DEZE_DEVELOPER_UI_FOLDER
    profile.developerFolderPath = DEZE_DEVELOPER_UI_FOLDER;
#endif
    profile.allFoldersAroundModule = false;
    profile.triesMakerFolders = false;
    profile.installedBundles = {};
    profile.developerFolderLast = true;
    return profile;
}
} // namespace deze::sampler
