#pragma once

#include "platform/bridge/BridgeTypes.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace deze
{
/** One file of the UI folder as last read, with the time and size it had then. */
struct CachedUiResource
{
    juce::int64 lastWriteMs = 0; // ms since 1970 (UTC), 0 when not reported
    juce::int64 sizeBytes = 0;
    std::vector<std::byte> bytes;
    juce::String mimeType;
};

/** The files the page has loaded, by their full (symbolic links resolved) path. An entry
    is only replaced by a newer reading of the same file; nothing is evicted. Owned by the
    editor; the mutex is held only to look up and to store, never while a file is read.
*/
struct UiResourceCache
{
    std::mutex mutex;
    std::unordered_map<std::string, CachedUiResource> entries;
};

/** The kit folder the program named (setNamedPageFolders); else, while the developer asks
    for the checkout's pages (checkoutPagesAsked), the checkout's "suite/ui" compiled into
    development builds, unless it lies outside a trusted place (isInTrustedPlace); else an
    empty File. */
juce::File developerKitFolder();

/** What differs between the products' resource providers: the MIME table, whether the
    resource-provider roots a request may carry are recognised in any letter case, and the
    product named by the built-in page shown when the UI folder has no "index.html".
*/
struct UiResourceRules
{
    /** Extension with its dot, in lower case, and its MIME type. */
    std::vector<std::pair<juce::String, juce::String>> mimeTypes;
    bool rootsIgnoreCase = true;
    /** Names the built-in error page; empty: no such page (the request finds nothing). */
    juce::String missingPageProduct;
    /** The suite's page kit, served for requests under "kit/" while the UI folder holds no
        "kit" folder of its own (a bundle's page has it installed; a page served from its
        checkout has not). By default developerKitFolder(). */
    juce::File kitFolder = developerKitFolder();

    /** The table the editors of "Deze Zevir", "Deze Sampler" and "Deze Drums" share: no
        charset, ".js" as "text/javascript", ".jpg", ".woff" and the rest as
        "application/octet-stream"; roots compared with case; no error page. */
    static UiResourceRules shellDefaults();
};

/** MIME type by file extension (".js", from the last "." of the name), looked up in
    `rules` in lower case; "application/octet-stream" for anything unknown or no extension. */
juce::String mimeTypeForFile (const UiResourceRules& rules, const juce::String& extension);

/** Maps a request path of the page ("/", "/js/app.js?v=1#x", "\\assets\\a.png") to a file
    of the UI folder and answers its bytes, through the cache when the file's modification
    time and size are those cached. No resource for a path with "..", one that resolves
    (symbolic links followed) outside the folder, a missing, unreadable or non-regular file,
    and for every path while the folder holds no "index.html".

    Message thread (the bridge calls the provider there); any thread is safe. Blocks on
    the cache mutex and on reading the file.
*/
std::optional<platform::Resource> serveUiResource (const UiResourceRules& rules, UiResourceCache& cache,
                                                   const juce::File& uiFolder, const juce::String& request);

/** The provider's body: serveUiResource's answer, or for the page itself ("/" or
    "index.html") the built-in error page when the folder has no "index.html" file.
    Thread and blocking as serveUiResource. */
std::optional<platform::Resource> provideUiResource (const UiResourceRules& rules, UiResourceCache& cache,
                                                     const juce::File& uiFolder, const juce::String& request);

/** The HTML page shown when the UI folder has no "index.html"; it names the product and the
    folder (both HTML-escaped). */
juce::String makeMissingUiPage (const juce::String& product, const juce::File& uiFolder);

/** A resource provider for the page bridge (BridgeOptions::withResourceProvider) over
    `uiFolder`. It shares the cache, so the cache lives as long as the provider's last copy. */
platform::ResourceProvider
makeUiResourceProvider (UiResourceRules rules, juce::File uiFolder,
                        std::shared_ptr<UiResourceCache> cache = std::make_shared<UiResourceCache>());
} // namespace deze
