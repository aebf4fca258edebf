#include "tools/catalog_service/CatalogService.h"

#include <httplib.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace deze::tools
{
namespace
{
std::string jsonString (const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char> (c);
        else if (c < 0x20)
        {
            char buffer[8];
            std::snprintf (buffer, sizeof (buffer), "\\u%04x", c);
            out += buffer;
        }
        else
            out += static_cast<char> (c);
    }
    return out + "\"";
}

// A file name that stays inside its folder: no separators, not "." or "..".
bool isPlainFileName (const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find ('/') == std::string::npos &&
           name.find ('\\') == std::string::npos && name.find ('\0') == std::string::npos;
}
} // namespace

std::string VersionDocument::toJson() const
{
    std::ostringstream out;
    out << "{\"version\": " << jsonString (version) << ", \"archiveUrl\": " << jsonString (archiveUrl);
    if (archiveBytes > 0)
        out << ", \"archiveBytes\": " << archiveBytes;
    out << ", \"soundCount\": " << soundCount << ", \"packCount\": " << packCount << "}";
    return out.str();
}

GzipWriter::GzipWriter()
{
    stream = std::make_unique<z_stream>();
    // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
    initialised = deflateInit2 (stream.get(), Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    ok = initialised;
}

GzipWriter::~GzipWriter()
{
    if (initialised)
        deflateEnd (stream.get());
}

bool GzipWriter::run (const char* data, size_t size, int flush)
{
    if (!ok)
        return false;

    char buffer[65536];
    stream->next_in = reinterpret_cast<Bytef*> (const_cast<char*> (data));
    stream->avail_in = static_cast<uInt> (size);
    for (;;)
    {
        stream->next_out = reinterpret_cast<Bytef*> (buffer);
        stream->avail_out = sizeof (buffer);
        const int result = deflate (stream.get(), flush);
        if (result == Z_STREAM_ERROR)
            return ok = false;
        out.append (buffer, sizeof (buffer) - stream->avail_out);
        if (flush == Z_FINISH ? result == Z_STREAM_END : stream->avail_in == 0 && stream->avail_out != 0)
            return true;
    }
}

bool GzipWriter::append (const void* data, size_t size)
{
    // zlib counts input in 32 bits: large inputs go in slices.
    const auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto slice = std::min<size_t> (size, size_t (1) << 30);
        if (!run (bytes, slice, Z_NO_FLUSH))
            return false;
        bytes += slice;
        size -= slice;
    }
    return ok;
}

bool GzipWriter::appendZeros (std::int64_t count)
{
    const std::string zeros (1 << 20, '\0');
    for (; count > 0; count -= static_cast<std::int64_t> (zeros.size()))
        if (!append (zeros.data(), static_cast<size_t> (std::min<std::int64_t> (count, zeros.size()))))
            return false;
    return true;
}

std::string GzipWriter::finish()
{
    if (!run (nullptr, 0, Z_FINISH))
        return {};
    ok = false; // nothing more can be appended
    return std::move (out);
}

std::string gzipBytes (const std::string& data)
{
    GzipWriter writer;
    writer.append (data.data(), data.size());
    return writer.finish();
}

bool gzipFile (const std::string& path, std::string& out, std::string* error)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
    {
        if (error != nullptr)
            *error = "cannot read " + path;
        return false;
    }

    // Read in slices, so a large catalog never has to fit in memory twice.
    GzipWriter writer;
    std::string buffer (1 << 20, '\0');
    while (in)
    {
        in.read (buffer.data(), static_cast<std::streamsize> (buffer.size()));
        if (in.gcount() > 0 && !writer.append (buffer.data(), static_cast<size_t> (in.gcount())))
            break;
    }
    out = writer.finish();
    if (out.empty() && error != nullptr)
        *error = "gzip failed";
    return !out.empty();
}

//==============================================================================
CatalogService::CatalogService() = default;

CatalogService::~CatalogService()
{
    stop();
}

bool CatalogService::start (const std::string& host, int port, std::string* error)
{
    const auto fail = [error] (const std::string& text)
    {
        if (error != nullptr)
            *error = text;
        return false;
    };

    // Test data and fault switches are for this machine alone.
    if (host != "127.0.0.1")
        return fail ("the catalog service listens on 127.0.0.1 only");
    if (server != nullptr)
        return fail ("already running");

    stopping = false;
    server = std::make_unique<httplib::Server>();
    server->set_keep_alive_max_count (1);
    installRoutes();

    if (port == 0)
        boundPort = server->bind_to_any_port (host);
    else
        boundPort = server->bind_to_port (host, port) ? port : -1;

    if (boundPort <= 0)
    {
        server.reset();
        boundPort = 0;
        return fail ("cannot bind to " + host + ":" + std::to_string (port));
    }

    thread = std::thread ([this] { server->listen_after_bind(); });

    // A stop that came before the accept loop started would be missed and leave the thread
    // blocked in accept: return only once the server runs.
    while (!server->is_running())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return true;
}

void CatalogService::stop()
{
    if (server == nullptr)
        return;
    stopping = true;
    server->stop();
    if (thread.joinable())
        thread.join();
    server.reset();
}

std::string CatalogService::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (boundPort);
}

void CatalogService::setVersionDocument (std::string text)
{
    std::lock_guard<std::mutex> lock (mutex);
    versionText = std::move (text);
}

void CatalogService::setArchive (std::string gzip)
{
    std::lock_guard<std::mutex> lock (mutex);
    archiveBytes = std::move (gzip);
}

void CatalogService::setSoundsFolder (std::string folder)
{
    std::lock_guard<std::mutex> lock (mutex);
    soundsFolder = std::move (folder);
}

void CatalogService::setFault (const std::string& path, ServedFault fault)
{
    std::lock_guard<std::mutex> lock (mutex);
    faults[path] = std::move (fault);
}

void CatalogService::clearFaults()
{
    std::lock_guard<std::mutex> lock (mutex);
    faults.clear();
}

int CatalogService::requestCount (const std::string& path) const
{
    std::lock_guard<std::mutex> lock (mutex);
    auto it = counters.find (path);
    return it == counters.end() ? 0 : it->second.requests;
}

std::int64_t CatalogService::bytesSent (const std::string& path) const
{
    std::lock_guard<std::mutex> lock (mutex);
    auto it = counters.find (path);
    return it == counters.end() ? 0 : it->second.bytes;
}

int CatalogService::stallsBegun (const std::string& path) const
{
    std::lock_guard<std::mutex> lock (mutex);
    auto it = counters.find (path);
    return it == counters.end() ? 0 : it->second.stallsBegun;
}

int CatalogService::stallsCutShort (const std::string& path) const
{
    std::lock_guard<std::mutex> lock (mutex);
    auto it = counters.find (path);
    return it == counters.end() ? 0 : it->second.stallsCutShort;
}

ServedFault CatalogService::faultFor (const std::string& path) const
{
    std::lock_guard<std::mutex> lock (mutex);
    auto it = faults.find (path);
    return it == faults.end() ? ServedFault() : it->second;
}

// Sleeps in short steps; false when the service stops meanwhile.
bool CatalogService::pause (int ms) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (std::chrono::steady_clock::now() < end)
    {
        if (stopping)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (std::min (10, ms)));
    }
    return !stopping;
}

void CatalogService::installRoutes()
{
    // Answers one request for `path` with `content`, applying that path's fault.
    auto respond = [this] (const std::string& path, std::shared_ptr<const std::string> content,
                           const std::string& contentType, httplib::Response& res)
    {
        const auto fault = faultFor (path);
        {
            std::lock_guard<std::mutex> lock (mutex);
            ++counters[path].requests;
        }

        if (fault.delayMs > 0 && !pause (fault.delayMs))
            return;
        // Held until the test replaces or clears the path's fault; then answered as before.
        for (auto now = fault; now.held; now = faultFor (path))
            if (!pause (5))
                return;

        if (!fault.redirectTo.empty())
        {
            res.set_redirect (fault.redirectTo, 302);
            return;
        }
        if (fault.status != 200)
        {
            res.status = fault.status;
            if (fault.statusWithContent)
                res.set_content (*content, contentType);
            else
                res.set_content ("catalog service fault", "text/plain");
            return;
        }

        auto length = static_cast<std::int64_t> (content->size());
        if (fault.truncateTo >= 0)
            length = std::min (length, fault.truncateTo);

        auto stalled = std::make_shared<bool> (false);
        res.set_content_provider (
            static_cast<size_t> (length), contentType,
            [this, path, content, fault, stalled] (size_t offset, size_t remaining, httplib::DataSink& sink)
            {
                if (stopping)
                    return false;
                if (fault.dropAfterBytes >= 0 && static_cast<std::int64_t> (offset) >= fault.dropAfterBytes)
                    return false; // the connection closes with the body short of its length

                if (fault.stallAfterBytes >= 0 && static_cast<std::int64_t> (offset) >= fault.stallAfterBytes &&
                    !*stalled)
                {
                    *stalled = true;
                    {
                        std::lock_guard<std::mutex> lock (mutex);
                        ++counters[path].stallsBegun;
                    }
                    for (int waited = 0; waited < fault.stallMs; waited += 10)
                    {
                        if (stopping)
                            return false;
                        if (!sink.is_writable())
                        {
                            std::lock_guard<std::mutex> lock (mutex);
                            ++counters[path].stallsCutShort;
                            return false;
                        }
                        std::this_thread::sleep_for (std::chrono::milliseconds (10));
                    }
                }

                // Slices of 64 KiB, or a twentieth of a second's worth when trickling.
                size_t slice = 65536;
                if (fault.bytesPerSecond > 0)
                    slice = static_cast<size_t> (std::max<std::int64_t> (1, fault.bytesPerSecond / 20));
                if (fault.dropAfterBytes >= 0)
                    slice = std::min (slice,
                                      static_cast<size_t> (fault.dropAfterBytes - static_cast<std::int64_t> (offset)));
                if (fault.stallAfterBytes > static_cast<std::int64_t> (offset))
                    slice = std::min (slice,
                                      static_cast<size_t> (fault.stallAfterBytes - static_cast<std::int64_t> (offset)));
                slice = std::min (slice, remaining);

                if (!sink.write (content->data() + offset, slice))
                    return false;
                {
                    std::lock_guard<std::mutex> lock (mutex);
                    counters[path].bytes += static_cast<std::int64_t> (slice);
                }
                return fault.bytesPerSecond <= 0 || pause (50);
            });
    };

    server->Get ("/catalog_version.json",
                 [this, respond] (const httplib::Request&, httplib::Response& res)
                 {
                     std::string text;
                     {
                         std::lock_guard<std::mutex> lock (mutex);
                         text = versionText;
                     }
                     respond ("/catalog_version.json", std::make_shared<const std::string> (std::move (text)),
                              "application/json", res);
                 });

    server->Get ("/catalog.db.gz",
                 [this, respond] (const httplib::Request&, httplib::Response& res)
                 {
                     std::string bytes;
                     {
                         std::lock_guard<std::mutex> lock (mutex);
                         bytes = archiveBytes;
                     }
                     respond ("/catalog.db.gz", std::make_shared<const std::string> (std::move (bytes)),
                              "application/gzip", res);
                 });

    // Sound files of the sounds folder, also under the media host's path for sounds, so a
    // catalog's own addresses can be served when the media endpoint points here.
    server->Get (R"(/(?:_media/)?sounds/([^/]+))",
                 [this, respond] (const httplib::Request& req, httplib::Response& res)
                 {
                     const std::string name = req.matches[1];
                     std::string folder;
                     {
                         std::lock_guard<std::mutex> lock (mutex);
                         folder = soundsFolder;
                     }

                     namespace fs = std::filesystem;
                     std::error_code ec;
                     const auto file = fs::path (folder) / name;
                     if (folder.empty() || !isPlainFileName (name) || !fs::is_regular_file (file, ec))
                     {
                         res.status = 404;
                         res.set_content ("not found", "text/plain");
                         return;
                     }

                     std::ifstream in (file, std::ios::binary);
                     std::ostringstream contents;
                     contents << in.rdbuf();
                     const bool isWav = name.size() > 4 && (name.substr (name.size() - 4) == ".wav" ||
                                                            name.substr (name.size() - 4) == ".WAV");
                     respond ("/sounds/" + name, std::make_shared<const std::string> (contents.str()),
                              isWav ? "audio/wav" : "application/octet-stream", res);
                 });

    // Any other path answers only through a fault set on it (a redirect, an error), else 404.
    server->Get (R"(/.*)",
                 [this, respond] (const httplib::Request& req, httplib::Response& res)
                 {
                     const auto fault = faultFor (req.path);
                     if (fault.redirectTo.empty() && fault.status == 200)
                     {
                         res.status = 404;
                         res.set_content ("not found", "text/plain");
                         return;
                     }
                     respond (req.path, std::make_shared<const std::string>(), "text/plain", res);
                 });
}
} // namespace deze::tools
