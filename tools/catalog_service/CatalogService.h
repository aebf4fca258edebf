#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib
{
class Server;
}

struct z_stream_s;

namespace deze::tools
{
/** How the service misbehaves on one path, for testing the clients' failure handling. */
struct ServedFault
{
    int status = 200;                  // another status answers with a short text body instead
    bool statusWithContent = false;    // ... or, when set, with the path's own content
    std::string redirectTo;            // non-empty: answer 302 with this "Location"
    int delayMs = 0;                   // wait before the response starts
    bool held = false;                 // wait before the response starts until the path's
                                       // fault is replaced or cleared (a test's latch)
    std::int64_t bytesPerSecond = 0;   // > 0: the body trickles out at this rate
    std::int64_t truncateTo = -1;      // >= 0: serve only this many bytes of the content (a
                                       // complete response of a cut file)
    std::int64_t dropAfterBytes = -1;  // >= 0: announce the whole length, then drop the
                                       // connection after this many bytes of body
    std::int64_t stallAfterBytes = -1; // >= 0: after this many bytes of body, send nothing
    int stallMs = 0;                   // for this long (or until the client goes away)
};

/** The fields of a catalog version document. */
struct VersionDocument
{
    std::string version = "1";
    std::string archiveUrl;
    std::int64_t archiveBytes = 0; // 0: the key is left out
    int soundCount = 0;
    int packCount = 0;

    std::string toJson() const;
};

/** A local stand-in for the remote catalog service: serves "/catalog_version.json", the
    gzip archive of a catalog at "/catalog.db.gz" and the files of a sounds folder at
    "/sounds/<file name>". It listens on 127.0.0.1 only. Every request is counted per path.
*/
class CatalogService
{
public:
    CatalogService();
    ~CatalogService();

    CatalogService (const CatalogService&) = delete;
    CatalogService& operator= (const CatalogService&) = delete;

    /** Binds to `host`:`port` (0: a free port) and serves on a thread of its own. Any host
        other than "127.0.0.1" is refused.
    */
    bool start (const std::string& host = "127.0.0.1", int port = 0, std::string* error = nullptr);

    /** Stops serving; responses in progress are cut off. */
    void stop();

    int port() const { return boundPort; }
    std::string baseUrl() const;
    std::string archiveUrl() const { return baseUrl() + "/catalog.db.gz"; }

    void setVersionDocument (std::string text);
    void setArchive (std::string gzipBytes);
    const std::string& archive() const { return archiveBytes; }
    void setSoundsFolder (std::string folder);

    void setFault (const std::string& path, ServedFault fault);
    void clearFaults();

    int requestCount (const std::string& path) const;
    std::int64_t bytesSent (const std::string& path) const;

    /** How many responses on `path` have reached their stall. */
    int stallsBegun (const std::string& path) const;

    /** How often a client went away while a response on `path` was stalled. */
    int stallsCutShort (const std::string& path) const;

private:
    struct Counters
    {
        int requests = 0;
        std::int64_t bytes = 0;
        int stallsBegun = 0;
        int stallsCutShort = 0;
    };

    void installRoutes();
    ServedFault faultFor (const std::string& path) const;
    bool pause (int ms) const;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> stopping{false};
    int boundPort = 0;

    mutable std::mutex mutex;
    std::string versionText;
    std::string archiveBytes;
    std::string soundsFolder;
    std::map<std::string, ServedFault> faults;
    std::map<std::string, Counters> counters;
};

/** Builds a gzip file (one member, with its CRC-32 and length) from data given in pieces,
    so that large test archives never need their whole content in memory.
*/
class GzipWriter
{
public:
    GzipWriter();
    ~GzipWriter();
    GzipWriter (const GzipWriter&) = delete;
    GzipWriter& operator= (const GzipWriter&) = delete;

    bool append (const void* data, size_t size);
    bool appendZeros (std::int64_t count);

    /** The finished gzip bytes; empty when compression failed. */
    std::string finish();

private:
    bool run (const char* data, size_t size, int flush);

    std::unique_ptr<z_stream_s> stream;
    std::string out;
    bool initialised = false, ok = false;
};

/** The gzip form of a file's bytes (one member, with its CRC-32 and length). */
bool gzipFile (const std::string& path, std::string& out, std::string* error = nullptr);

/** The gzip form of bytes in memory. */
std::string gzipBytes (const std::string& data);
} // namespace deze::tools
