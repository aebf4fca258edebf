/*
 * Answers the page's requests with files from a UI folder. A request is first reduced to a
 * relative path, then tied to one folder, either the UI folder or the kit folder, and finally
 * resolved to a canonical path that must lie below that folder. That canonical path is also the
 * cache key, so requests reaching the same file through different links share one entry. The cache
 * is the only state that changes between requests, and its mutex is released while a file is read.
 * When nothing can be served, provideUiResource may still answer a request for the page itself
 * with a built-in error page.
 */
#include "suite/editor/UiResourceProvider.h"

#include "suite/editor/UiFolderSearch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace deze
{
namespace
{
// The resource-provider roots a request may still carry: the https root of the Windows web
// view and the same address with the "http" and "juce" schemes.
const juce::String httpsRoot = "https://juce.backend/";
const juce::String httpRoot = "http://juce.backend/";
const juce::String juceRoot = "juce://juce.backend/";

juce::String cutQueryAndFragment (juce::String text)
{
    // Cutting at "?" first and "#" second works for either order in the text: "a.js?v=1#x" and
    // "a.js#x?v=1" both end as "a.js".
    const int query = text.indexOfChar ('?');
    if (query >= 0)
        text = text.substring (0, query);
    const int fragment = text.indexOfChar ('#');
    if (fragment >= 0)
        text = text.substring (0, fragment);
    return text;
}

// The result has to be relative, because getChildFile takes an absolute path as it stands instead
// of placing it below the folder.
juce::String dropLeadingSeparators (const juce::String& text)
{
    int start = 0;
    while (start < text.length() && (text[start] == '/' || text[start] == '\\'))
        ++start;
    return text.substring (start);
}

bool startsWithRoot (const juce::String& text, const juce::String& root, bool ignoreCase)
{
    return ignoreCase ? text.startsWithIgnoreCase (root) : text.startsWith (root);
}

juce::String dropRoot (const juce::String& text, bool ignoreCase)
{
    for (const auto& root : {httpsRoot, httpRoot, juceRoot})
        if (startsWithRoot (text, root, ignoreCase))
            return text.substring (root.length());
    for (const auto& root : {httpsRoot, httpRoot, juceRoot})
    {
        const auto bare = root.dropLastCharacters (1);
        if (ignoreCase ? text.equalsIgnoreCase (bare) : text == bare)
            return {};
    }
    return text;
}

// The canonical path of an existing file or folder (symbolic links resolved), or nothing.
std::optional<std::filesystem::path> canonicalPath (const juce::File& file)
{
    std::error_code error;
    auto path = std::filesystem::canonical (file.getFullPathName().toStdString(), error);
    if (error)
        return std::nullopt;
    return path;
}

// Compares whole path components, not characters, so "/a/ui2/x.js" does not count as inside
// "/a/ui". Both paths must already be canonical, since a remaining link would be compared by its
// name. The folder itself is not inside itself.
bool liesInside (const std::filesystem::path& file, const std::filesystem::path& folder)
{
    auto f = file.begin();
    for (auto part = folder.begin(); part != folder.end(); ++part, ++f)
        if (f == file.end() || *f != *part)
            return false;
    return f != file.end(); // at least one name below the folder
}

struct FileStamp
{
    juce::int64 lastWriteMs = 0;
    juce::int64 sizeBytes = 0;
};

FileStamp stampOf (const std::string& path)
{
    // A failed stat gives the stamp 0/0. Otherwise seconds and nanoseconds are joined to
    // milliseconds: 2 s and 345678901 ns become 2345.
    struct stat info;
    if (::stat (path.c_str(), &info) != 0)
        return {};
    return {(juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000,
            (juce::int64) info.st_size};
}

// Reads a whole regular file; opened without blocking so a FIFO put in its place cannot
// hold the message thread.
std::optional<std::vector<std::byte>> readRegularFile (const std::string& path)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    std::optional<std::vector<std::byte>> result;
    // The type is checked on the open descriptor, so the answer holds for the very file that is
    // read, even if the path is replaced meanwhile.
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
    {
        std::vector<std::byte> bytes;
        // The size is only a hint for the allocation; the loop reads until the end of the file,
        // whether it has grown or shrunk since.
        bytes.reserve ((size_t) info.st_size);
        std::byte buffer[65536];
        for (;;)
        {
            const auto got = ::read (fd, buffer, sizeof (buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            if (got == 0)
            {
                // The result is set only at the end of the file, so a read error part way gives
                // nothing rather than a truncated file. An empty file gives an empty vector, which
                // still counts as success.
                result = std::move (bytes);
                break;
            }
            bytes.insert (bytes.end(), buffer, buffer + got);
        }
    }
    ::close (fd);
    return result;
}

juce::String escapeHtml (const juce::String& text)
{
    // The ampersand must be replaced first; otherwise the "&" of an already inserted "&lt;" would
    // be escaped again to "&amp;lt;".
    return text.replace ("&", "&amp;")
        .replace ("<", "&lt;")
        .replace (">", "&gt;")
        .replace ("\"", "&quot;")
        .replace ("'", "&#39;");
}
} // namespace

juce::File developerKitFolder()
{
    if (const auto named = namedPageFolders().kit; named.getFullPathName().isNotEmpty())
        return named;
#ifdef DEZE_DEVELOPER_KIT_FOLDER
    const juce::File folder (juce::String (DEZE_DEVELOPER_KIT_FOLDER));
    if (checkoutPagesAsked() && isInTrustedPlace (folder))
        return folder;
#endif
    // An empty File has no absolute path, so serveUiResource then looks for "kit/" requests in the
    // UI folder like any others.
    return {};
}

UiResourceRules UiResourceRules::shellDefaults()
{
    // Constructing the rules runs developerKitFolder() once, so a kit folder named later does not
    // reach rules that already exist.
    UiResourceRules rules;
    rules.mimeTypes = {{".html", "text/html"},        {".css", "text/css"},    {".js", "text/javascript"},
                       {".json", "application/json"}, {".png", "image/png"},   {".svg", "image/svg+xml"},
                       {".webp", "image/webp"},       {".woff2", "font/woff2"}};
    rules.rootsIgnoreCase = false;
    return rules;
}

juce::String mimeTypeForFile (const UiResourceRules& rules, const juce::String& extension)
{
    // Only the requested extension is lowered, so a table entry with capitals would never match.
    // The first matching entry wins.
    const auto ext = extension.toLowerCase();
    for (const auto& [known, type] : rules.mimeTypes)
        if (ext == known)
            return type;
    return "application/octet-stream";
}

static std::optional<platform::Resource> serveFileInside (const UiResourceRules& rules, UiResourceCache& cache,
                                                          const juce::File& folder, const juce::String& path);

std::optional<platform::Resource> serveUiResource (const UiResourceRules& rules, UiResourceCache& cache,
                                                   const juce::File& uiFolder, const juce::String& request)
{
    auto path = dropLeadingSeparators (dropRoot (cutQueryAndFragment (request), rules.rootsIgnoreCase));
    if (path.isEmpty())
        path = "index.html";
    // This is a plain text test, so a harmless name such as "a..b.js" is refused too.
    if (path.contains (".."))
        return std::nullopt;

    // Files are served only from a real UI folder: absolute, holding the page.
    const auto& folderPath = uiFolder.getFullPathName();
    if (!juce::File::isAbsolutePath (folderPath) || !uiFolder.getChildFile ("index.html").existsAsFile())
        return std::nullopt;

    // "\" separates folders as "/" does. The suite's page kit comes from the kit folder of
    // the rules when the UI folder holds none of its own (a page served from its checkout).
    path = path.replaceCharacter ('\\', '/');
    // Runs after the separators are unified, so "kit\a.js" is recognised as well. The four
    // characters of "kit/" are dropped because the kit folder stands for that level: "kit/a.js"
    // becomes "a.js" below rules.kitFolder.
    if (path.startsWith ("kit/") && !uiFolder.getChildFile ("kit").isDirectory() &&
        juce::File::isAbsolutePath (rules.kitFolder.getFullPathName()))
        return serveFileInside (rules, cache, rules.kitFolder, path.substring (4));
    return serveFileInside (rules, cache, uiFolder, path);
}

// The file at `path` below `folder`, which it must lie inside once every symbolic link is
// resolved, through the cache.
static std::optional<platform::Resource> serveFileInside (const UiResourceRules& rules, UiResourceCache& cache,
                                                          const juce::File& folder, const juce::String& path)
{
    const auto& uiFolder = folder;
    const auto file = uiFolder.getChildFile (path);
    if (!file.isAChildOf (uiFolder))
        return std::nullopt;
    // The check above compares path texts only. Resolving both sides also catches a link inside
    // the folder that points out of it, and lets the folder itself be reached through a link. A
    // missing file fails here, as it has no canonical path.
    const auto canonicalFolder = canonicalPath (uiFolder);
    const auto canonicalFile = canonicalPath (file);
    if (!canonicalFolder || !canonicalFile || !liesInside (*canonicalFile, *canonicalFolder))
        return std::nullopt;

    const auto key = canonicalFile->string();
    // The stamp is taken before the file is read. If the file changes in between, the entry keeps
    // the older stamp, and the next request finds a difference and reads again.
    const auto stamp = stampOf (key);
    {
        // The lock is held until the answer is built, since another thread may replace this
        // entry's bytes.
        const std::lock_guard<std::mutex> lock (cache.mutex);
        const auto found = cache.entries.find (key);
        if (found != cache.entries.end() && found->second.lastWriteMs == stamp.lastWriteMs &&
            found->second.sizeBytes == stamp.sizeBytes)
            return platform::Resource{found->second.bytes, found->second.mimeType};
    }

    auto bytes = readRegularFile (key);
    if (!bytes)
        return std::nullopt;

    const auto mimeType = mimeTypeForFile (rules, file.getFileExtension());
    // Must be built before the bytes are moved into the cache below.
    platform::Resource resource{*bytes, mimeType};
    {
        const std::lock_guard<std::mutex> lock (cache.mutex);
        // Two threads that miss the same key both read the file, and the later store replaces the
        // earlier one.
        cache.entries[key] = CachedUiResource{stamp.lastWriteMs, stamp.sizeBytes, std::move (*bytes), mimeType};
    }
    return resource;
}

std::optional<platform::Resource> provideUiResource (const UiResourceRules& rules, UiResourceCache& cache,
                                                     const juce::File& uiFolder, const juce::String& request)
{
    if (auto resource = serveUiResource (rules, cache, uiFolder, request))
        return resource;
    if (rules.missingPageProduct.isEmpty())
        return std::nullopt;

    auto path = cutQueryAndFragment (request);
    for (const auto& root : {httpsRoot, juceRoot})
    {
        if (startsWithRoot (path, root, rules.rootsIgnoreCase))
        {
            path = path.substring (root.length());
            break;
        }
    }
    path = dropLeadingSeparators (path);

    // A page file that exists but could not be served gives no resource, because the error page
    // would wrongly call it missing.
    if ((path.isEmpty() || path == "index.html") && !uiFolder.getChildFile ("index.html").existsAsFile())
        return platform::Resource{platform::toBytes (makeMissingUiPage (rules.missingPageProduct, uiFolder)),
                                  mimeTypeForFile (rules, ".html")};
    return std::nullopt;
}

juce::String makeMissingUiPage (const juce::String& product, const juce::File& uiFolder)
{
    // Escaped once and used in both the title and the heading; the folder path is escaped where it
    // is inserted.
    const auto name = escapeHtml (product);
    return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>" + name +
           " Error</title><style>"
           "body{background:#090a0f;color:#e6edf3;font-family:-apple-system,BlinkMacSystemFont,'Segoe "
           "UI',Roboto,sans-serif;padding:40px;text-align:center;}h2{color:#ff5252;margin-bottom:12px;}"
           "p{color:#8b949e;line-height:1.6;font-size:14px;}.code{background:#161b22;padding:10px "
           "14px;border-radius:6px;font-family:Consolas,monospace;font-size:13px;color:#f0883e;display:inline-block;"
           "margin:12px 0;word-break:break-all;border:1px solid #30363d;}</style></head><body><h2>" +
           name +
           " UI Resources Missing</h2><p>Could not locate the plugin UI resources directory at:</p><div class='code'>" +
           escapeHtml (uiFolder.getFullPathName()) +
           "</div><p>Please reinstall the plugin or verify that the <code>Contents/Resources/ui</code> folder is "
           "present.</p></body></html>";
}

platform::ResourceProvider makeUiResourceProvider (UiResourceRules rules, juce::File uiFolder,
                                                   std::shared_ptr<UiResourceCache> cache)
{
    // A null cache is reported in debug builds only, and the provider dereferences the pointer on
    // each request, so callers must pass a real one. Copies of the provider share this one cache,
    // while the rules and the folder are held by value.
    jassert (cache != nullptr);
    return [rules = std::move (rules), cache, uiFolder] (const juce::String& request)
    { return provideUiResource (rules, *cache, uiFolder, request); };
}
} // namespace deze
