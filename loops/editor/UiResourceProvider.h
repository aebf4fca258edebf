#pragma once

#include "platform/bridge/BridgeTypes.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace deze::loops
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

/** MIME type by file extension (".js", from the last "." of the name), case-insensitive;
    "application/octet-stream" for anything unknown or no extension. */
juce::String mimeTypeForFile (const juce::String& extension);

/** Maps a request path of the page ("/", "/js/app.js?v=1#x", "\\assets\\a.png") to a file
    of the UI folder and answers its bytes, through the cache when the file's modification
    time and size are those cached. No resource for a path with "..", one that resolves
    (symbolic links followed) outside the folder, a missing, unreadable or non-regular file,
    and for every path while the folder holds no "index.html".

    Message thread (the bridge calls the provider there); any thread is safe. Blocks on
    the cache mutex and on reading the file.
*/
std::optional<platform::Resource> serveUiResource (UiResourceCache& cache, const juce::File& uiFolder,
                                                   const juce::String& request);

/** The provider's body: serveUiResource's answer, or for the page itself ("/" or
    "index.html") the built-in error page when the folder has no "index.html" file.
    Thread and blocking as serveUiResource. */
std::optional<platform::Resource> provideUiResource (UiResourceCache& cache, const juce::File& uiFolder,
                                                     const juce::String& request);

/** The HTML page shown when the UI folder has no "index.html"; it names the folder
    (HTML-escaped). */
juce::String makeMissingUiPage (const juce::File& uiFolder);

/** A resource provider for the page bridge (BridgeOptions::withResourceProvider) over
    `uiFolder`. It shares the cache, so the cache lives as long as the provider's last copy. */
platform::ResourceProvider
makeUiResourceProvider (juce::File uiFolder,
                        std::shared_ptr<UiResourceCache> cache = std::make_shared<UiResourceCache>());
} // namespace deze::loops
