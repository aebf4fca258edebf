/*
 * Builds two plain settings objects, one for finding the page's folder and one for serving its
 * files, afresh on each call; no file is touched here.
 */
#include "loops/editor/LoopsPageProfile.h"

namespace deze::loops
{
UiFolderProfile loopsUiFolderProfile()
{
    UiFolderProfile profile;
    profile.overrideVariable = uiFolderOverrideVariable;
#ifdef DEZE_DEVELOPER_UI_FOLDER
    // Without the macro this field keeps its default, so such a build carries no checkout path
    // from here.
    profile.developerFolderPath = DEZE_DEVELOPER_UI_FOLDER;
#endif
    profile.allFoldersAroundModule = true;
    profile.triesMakerFolders = true;
    // The current bundle name appears with all four combinations of the two flags, the old name
    // only with the second flag true.
    profile.installedBundles = {{false, "Deze Loops.vst3", true},  {false, "Deze Loops.vst3", false},
                                {true, "Deze Loops.vst3", true},   {true, "Deze Loops.vst3", false},
                                {false, "Dazo Vozova.vst3", true}, {true, "Dazo Vozova.vst3", true}};
    profile.developerFolderLast = true;
    return profile;
}

UiResourceRules loopsUiResourceRules()
{
    UiResourceRules rules;
    // An explicit charset keeps the web view from guessing the encoding of these files.
    rules.mimeTypes = {{".html", "text/html; charset=utf-8"},
                       {".css", "text/css; charset=utf-8"},
                       {".js", "application/javascript; charset=utf-8"},
                       {".json", "application/json; charset=utf-8"},
                       {".svg", "image/svg+xml"},
                       {".png", "image/png"},
                       {".webp", "image/webp"},
                       {".woff2", "font/woff2"},
                       {".woff", "font/woff"},
                       {".jpg", "image/jpeg"},
                       {".jpeg", "image/jpeg"},
                       {".wav", "audio/wav"},
                       {".mp3", "audio/mpeg"}};
    rules.rootsIgnoreCase = true;
    rules.missingPageProduct = "Deze Loops";
    return rules;
}
} // namespace deze::loops
