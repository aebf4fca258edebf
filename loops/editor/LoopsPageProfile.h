#pragma once

#include "suite/editor/UiFolderSearch.h"
#include "suite/editor/UiResourceProvider.h"

namespace deze::loops
{
/** Name of the environment variable that points "Deze Loops" at another UI folder. */
inline constexpr const char* uiFolderOverrideVariable = "DAZO_VOZOVA_UI_DIR";

/** Where "Deze Loops" looks for its page: DAZO_VOZOVA_UI_DIR, the checkout's "loops/ui" in
    development builds, every folder around the module, the maker folders, its bundle in the
    system's and the user's VST3 folders (also under the old bundle name "Dazo Vozova"), and
    the checkout folder once more. */
UiFolderProfile loopsUiFolderProfile();

/** How "Deze Loops" serves its page: text types with "charset=utf-8", ".js" as
    "application/javascript", images, fonts and sounds by type; roots in any letter case; a
    built-in error page naming "Deze Loops". */
UiResourceRules loopsUiResourceRules();
} // namespace deze::loops
