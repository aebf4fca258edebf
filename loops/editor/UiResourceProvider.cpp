/*
 * Turns a request string from the page into the bytes and MIME type of a file in the UI folder. A
 * request is cut down to a relative path, resolved on disk, checked to lie inside the folder, then
 * answered from the cache or by reading the file. The outer function adds one fallback, a built-in
 * error page for a folder without its page, and the provider is a closure over the folder and the
 * shared cache. Requests share that cache behind its mutex.
 */
#include "loops/editor/UiResourceProvider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace deze::loops
{
namespace
{
// The resource-provider roots a request may still carry: the https root of the Windows web
// view and the same address with the "http" and "juce" schemes.
const juce::String httpsRoot = "https://juce.backend/";
const juce::String httpRoot = "http://juce.backend/";
const juce::String juceRoot = "juce://juce.backend/";

const juce::String htmlType = "text/html; charset=utf-8";

// Cuts at the first "?" and then at the first "#" of what remains: "/js/app.js?v=1#x" becomes
// "/js/app.js", and "a.js#x?y" becomes "a.js".
juce::String cutQueryAndFragment (juce::String text)
{
    const int query = text.indexOfChar ('?');
    if (query >= 0)
        text = text.substring (0, query);
    const int fragment = text.indexOfChar ('#');
    if (fragment >= 0)
        text = text.substring (0, fragment);
    return text;
}

// getChildFile takes a text that starts with "/" as an absolute path, so these must go before the
// name is joined to the folder.
juce::String dropLeadingSeparators (const juce::String& text)
{
    int start = 0;
    while (start < text.length() && (text[start] == '/' || text[start] == '\\'))
        ++start;
    return text.substring (start);
}

juce::String dropRoot (const juce::String& text)
{
    for (const auto& root : {httpsRoot, httpRoot, juceRoot})
        if (text.startsWithIgnoreCase (root))
            return text.substring (root.length());
    for (const auto& root : {httpsRoot, httpRoot, juceRoot})
        if (text.equalsIgnoreCase (root.dropLastCharacters (1)))
            return {};
    return text;
}

// The canonical path of an existing file or folder (symbolic links resolved), or nothing.
std::optional<std::filesystem::path> canonicalPath (const juce::File& file)
{
    // The error_code overload reports a missing file without throwing.
    std::error_code error;
    auto path = std::filesystem::canonical (file.getFullPathName().toStdString(), error);
    if (error)
        return std::nullopt;
    return path;
}

// Compares whole names, not text, so "/ui-old/a.js" is not inside "/ui". Both paths must be
// canonical; the folder itself does not count as inside.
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
    struct stat info;
    if (::stat (path.c_str(), &info) != 0)
        return {};
    // Milliseconds from seconds and nanoseconds: 12 s and 345678901 ns give 12345.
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
    // Checked on the open descriptor, so the file tested is the one that is read even if the path
    // changes meanwhile.
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
    {
        std::vector<std::byte> bytes;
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
                // Set only at the end of the file, so a read error gives no result rather than a
                // truncated one.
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
    // The ampersand goes first; replaced last, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    return text.replace ("&", "&amp;")
        .replace ("<", "&lt;")
        .replace (">", "&gt;")
        .replace ("\"", "&quot;")
        .replace ("'", "&#39;");
}
} // namespace

juce::String mimeTypeForFile (const juce::String& extension)
{
    const auto ext = extension.toLowerCase();
    if (ext == ".html")
        return htmlType;
    if (ext == ".css")
        return "text/css; charset=utf-8";
    if (ext == ".js")
        return "application/javascript; charset=utf-8";
    if (ext == ".json")
        return "application/json; charset=utf-8";
    if (ext == ".svg")
        return "image/svg+xml";
    if (ext == ".png")
        return "image/png";
    if (ext == ".webp")
        return "image/webp";
    if (ext == ".woff2")
        return "font/woff2";
    if (ext == ".woff")
        return "font/woff";
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    if (ext == ".wav")
        return "audio/wav";
    if (ext == ".mp3")
        return "audio/mpeg";
    return "application/octet-stream";
}

std::optional<platform::Resource> serveUiResource (UiResourceCache& cache, const juce::File& uiFolder,
                                                   const juce::String& request)
{
    auto path = dropLeadingSeparators (dropRoot (cutQueryAndFragment (request)));
    if (path.isEmpty())
        path = "index.html";
    if (path.contains (".."))
        return std::nullopt;

    // Files are served only from a real UI folder: absolute, holding the page.
    const auto& folderPath = uiFolder.getFullPathName();
    // A default-constructed File has an empty path, which is not absolute, and ends here.
    if (!juce::File::isAbsolutePath (folderPath) || !uiFolder.getChildFile ("index.html").existsAsFile())
        return std::nullopt;

    // "\" separates folders as "/" does; the file must lie inside the folder once every
    // symbolic link is resolved.
    const auto file = uiFolder.getChildFile (path.replaceCharacter ('\\', '/'));
    if (!file.isAChildOf (uiFolder))
        return std::nullopt;
    // isAChildOf compares path texts only, so links are resolved before the second check. The
    // folder is resolved as well, or a UI folder reached through a link would match none of its
    // own files.
    const auto canonicalFolder = canonicalPath (uiFolder);
    const auto canonicalFile = canonicalPath (file);
    if (!canonicalFolder || !canonicalFile || !liesInside (*canonicalFile, *canonicalFolder))
        return std::nullopt;

    // The resolved path is the key, so requests that differ in their query, or reach the same file
    // through a link, share an entry.
    const auto key = canonicalFile->string();
    // Taken before the read: if the file changes in between, the entry keeps the older stamp,
    // differs at the next request and is read again.
    const auto stamp = stampOf (key);
    {
        const std::lock_guard<std::mutex> lock (cache.mutex);
        const auto found = cache.entries.find (key);
        if (found != cache.entries.end() && found->second.lastWriteMs == stamp.lastWriteMs &&
            found->second.sizeBytes == stamp.sizeBytes)
            return platform::Resource{found->second.bytes, found->second.mimeType};
    }

    auto bytes = readRegularFile (key);
    if (!bytes)
        return std::nullopt;

    const auto mimeType = mimeTypeForFile (file.getFileExtension());
    // Built before the store below moves the bytes into the cache.
    platform::Resource resource{*bytes, mimeType};
    {
        const std::lock_guard<std::mutex> lock (cache.mutex);
        cache.entries[key] = CachedUiResource{stamp.lastWriteMs, stamp.sizeBytes, std::move (*bytes), mimeType};
    }
    return resource;
}

std::optional<platform::Resource> provideUiResource (UiResourceCache& cache, const juce::File& uiFolder,
                                                     const juce::String& request)
{
    if (auto resource = serveUiResource (cache, uiFolder, request))
        return resource;

    auto path = cutQueryAndFragment (request);
    for (const auto& root : {httpsRoot, juceRoot})
    {
        if (path.startsWithIgnoreCase (root))
        {
            path = path.substring (root.length());
            break;
        }
    }
    path = dropLeadingSeparators (path);

    // Other missing files get no resource, so a missing script is not answered with HTML. A page
    // that exists but was refused above gets none either.
    if ((path.isEmpty() || path == "index.html") && !uiFolder.getChildFile ("index.html").existsAsFile())
        return platform::Resource{platform::toBytes (makeMissingUiPage (uiFolder)), htmlType};
    return std::nullopt;
}

juce::String makeMissingUiPage (const juce::File& uiFolder)
{
    return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Deze Loops Error</title><style>"
           "body{background:#090a0f;color:#e6edf3;font-family:-apple-system,BlinkMacSystemFont,'Segoe "
           "UI',Roboto,sans-serif;padding:40px;text-align:center;}h2{color:#ff5252;margin-bottom:12px;}"
           "p{color:#8b949e;line-height:1.6;font-size:14px;}.code{background:#161b22;padding:10px "
           "14px;border-radius:6px;font-family:Consolas,monospace;font-size:13px;color:#f0883e;display:inline-block;"
           "margin:12px 0;word-break:break-all;border:1px solid #30363d;}</style></head><body><h2>Deze Loops UI "
           "Resources Missing</h2><p>Could not locate the plugin UI resources directory at:</p><div class='code'>" +
           escapeHtml (uiFolder.getFullPathName()) +
           "</div><p>Please reinstall the plugin or verify that the <code>Contents/Resources/ui</code> folder is "
           "present.</p></body></html>";
}

platform::ResourceProvider makeUiResourceProvider (juce::File uiFolder, std::shared_ptr<UiResourceCache> cache)
{
    // Each request dereferences the cache, so it must not be null; jassert checks this in debug
    // builds only.
    jassert (cache != nullptr);
    return [cache, uiFolder] (const juce::String& request) { return provideUiResource (*cache, uiFolder, request); };
}
} // namespace deze::loops
