#pragma once

#include "platform/bridge/BridgeTypes.h"
#include "suite/editor/UiFolderSearch.h"
#include "suite/editor/UiResourceProvider.h"

#include <memory>

namespace deze::ambience
{
/** Where the page of "Deze Zevir" is looked for: development builds try the checkout's
    ambience/ui first and last; every build tries the bundle's "Contents/Resources/ui" beside
    the module. No environment variable names another folder, and no maker or installed
    folders are tried. */
UiFolderProfile zevirUiFolderProfile();

/** How the page's files are served: the MIME table the shell editors share (no charset;
    ".htm", ".jpg", ".woff" and other unknown extensions as "application/octet-stream"), the
    roots compared with case, and no built-in page when the folder holds no "index.html" (a
    missing page answers nothing). */
UiResourceRules zevirUiResourceRules();

/** The editor's resource provider: looks for the UI folder anew for every request (a page
    folder that appears while the window is open is used at once), then serves the request
    from it through `cache`. Message thread. */
platform::ResourceProvider makeZevirResourceProvider (std::shared_ptr<UiResourceCache> cache);
} // namespace deze::ambience
