#pragma once

#include "platform/bridge/BridgeTypes.h"
#include "suite/editor/UiFolderSearch.h"

#include <functional>

namespace deze::drums
{
/** Where the drum editor looks for its page: in development builds the checkout's
    "drums/ui" first; then the bundle's "Contents/Resources/ui" beside the loaded module;
    in development builds also the host's working folder's "ui" and those of its four
    nearest ancestors. No override variable, maker folders or VST3 install folders. */
UiFolderProfile uiFolderProfile();

/** The UI folder by uiFolderProfile(); never fails (a folder without "index.html" when
    none was found: the bundle's "Contents/Resources/ui"). Any thread; reads the file
    system. */
juce::File findUiDirectory();

/** The editor's resource provider: every request looks the UI folder up again (a folder
    created, deleted or restored while the window is open is found by the next request) and
    is answered from it through the shared file serving with its own cache, which lives as
    long as the provider's last copy. No UI folder anywhere: no resource, so the browser
    shows an empty page on the editor's background colour. `findFolder` is the lookup
    (findUiDirectory unless a test lays out its own places). */
platform::ResourceProvider makeUiResourceProvider (std::function<juce::File()> findFolder = []
                                                   { return findUiDirectory(); });
} // namespace deze::drums
