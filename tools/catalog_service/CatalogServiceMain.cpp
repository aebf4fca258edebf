// A local catalog service for demos and manual tests of the catalog updater.
//
//   catalog_service [--port P] [--catalog FILE | --make-catalog SOUNDS] [--version V]
//                   [--sounds DIR] [--no-archive-bytes] [--wrong-size DELTA]
//                   [--fault-path PATH] [--status CODE [--status-with-content]] [--delay-ms MS]
//                   [--rate BYTES_PER_S]
//                   [--truncate BYTES] [--drop-after BYTES] [--stall-after BYTES --stall-ms MS]
//   catalog_service --help
//
// Serves on 127.0.0.1 only, until interrupted. Point "catalogEndpoint" in settings.json at
// the printed address. The fault switches apply to PATH (default "/catalog.db.gz").

#include "tools/catalog_service/CatalogService.h"
#include "tools/fixtures/CatalogFixture.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
constexpr const char* usage = "usage: catalog_service [switches]\n"
                              "Serves a catalog version document, the gzip archive of a catalog and sound files over\n"
                              "HTTP until interrupted; prints its base address on the first line.\n"
                              "\n"
                              "  --host ADDR          address to listen on (default 127.0.0.1)\n"
                              "  --port P             port (default: a free one)\n"
                              "  --catalog FILE       serve this catalog database (default: a generated one)\n"
                              "  --make-catalog N     sounds in the generated catalog (default 1600)\n"
                              "  --repeated-titles    ... with titles repeated across packs\n"
                              "  --version V          \"version\" of catalog_version.json (default 1)\n"
                              "  --sounds DIR         serve the sound files of this folder (/sounds/NAME and\n"
                              "                       /_media/sounds/NAME)\n"
                              "  --no-archive-bytes   leave \"archiveBytes\" out of the version document\n"
                              "  --wrong-size DELTA   announce the archive this many bytes larger (or smaller)\n"
                              "\n"
                              "Faults, applied to one path (--fault-path PATH, default /catalog.db.gz):\n"
                              "  --status CODE        answer with this status and a short text body\n"
                              "  --status-with-content  ... with the path's own content as the body instead\n"
                              "  --delay-ms MS        wait before the response starts\n"
                              "  --rate BYTES_PER_S   trickle the body out at this rate\n"
                              "  --truncate BYTES     serve only this many bytes as a complete response\n"
                              "  --drop-after BYTES   announce the whole length, drop the connection after BYTES\n"
                              "  --stall-after BYTES  send nothing more after BYTES of body ...\n"
                              "  --stall-ms MS        ... for this long (or until the client goes away)\n"
                              "\n"
                              "  --help               this text\n";

volatile std::sig_atomic_t interrupted = 0;
void onSignal (int)
{
    interrupted = 1;
}
} // namespace

int main (int argc, char** argv)
{
    std::string host = "127.0.0.1", catalogPath, soundsFolder, faultPath = "/catalog.db.gz";
    int port = 0, makeSounds = 0;
    bool repeatedTitles = false;
    bool statesBytes = true;
    long long sizeDelta = 0;
    deze::tools::VersionDocument document;
    deze::tools::ServedFault fault;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
            {
                std::fprintf (stderr, "%s needs a value\n", arg.c_str());
                std::exit (2);
            }
            return argv[++i];
        };

        if (arg == "--help" || arg == "-h")
        {
            std::fputs (usage, stdout);
            return 0;
        }
        if (arg == "--host")
            host = value();
        else if (arg == "--port")
            port = std::atoi (value().c_str());
        else if (arg == "--catalog")
            catalogPath = value();
        else if (arg == "--make-catalog")
            makeSounds = std::atoi (value().c_str());
        else if (arg == "--repeated-titles")
            repeatedTitles = true;
        else if (arg == "--version")
            document.version = value();
        else if (arg == "--sounds")
            soundsFolder = value();
        else if (arg == "--no-archive-bytes")
            statesBytes = false;
        else if (arg == "--wrong-size")
            sizeDelta = std::atoll (value().c_str());
        else if (arg == "--fault-path")
            faultPath = value();
        else if (arg == "--status")
            fault.status = std::atoi (value().c_str());
        else if (arg == "--status-with-content")
            fault.statusWithContent = true;
        else if (arg == "--delay-ms")
            fault.delayMs = std::atoi (value().c_str());
        else if (arg == "--rate")
            fault.bytesPerSecond = std::atoll (value().c_str());
        else if (arg == "--truncate")
            fault.truncateTo = std::atoll (value().c_str());
        else if (arg == "--drop-after")
            fault.dropAfterBytes = std::atoll (value().c_str());
        else if (arg == "--stall-after")
            fault.stallAfterBytes = std::atoll (value().c_str());
        else if (arg == "--stall-ms")
            fault.stallMs = std::atoi (value().c_str());
        else
        {
            std::fprintf (stderr, "unknown argument %s\n%s", arg.c_str(), usage);
            return 2;
        }
    }

    if (catalogPath.empty())
    {
        // A generated catalog large enough for the updater's size checks.
        char folder[] = "/tmp/catalog-service-XXXXXX";
        if (::mkdtemp (folder) == nullptr)
            return 1;
        catalogPath = std::string (folder) + "/catalog.db";
        deze::fixtures::CatalogOptions options;
        options.soundCount = makeSounds > 0 ? makeSounds : 1600;
        options.peaksPoints = 1000;
        options.repeatedTitles = repeatedTitles;
        std::string error;
        if (!deze::fixtures::writeCatalog (catalogPath, options, &error))
        {
            std::fprintf (stderr, "make catalog: %s\n", error.c_str());
            return 1;
        }
    }

    std::string archive, error;
    if (!deze::tools::gzipFile (catalogPath, archive, &error))
    {
        std::fprintf (stderr, "%s\n", error.c_str());
        return 1;
    }

    deze::tools::CatalogService service;
    if (!service.start (host, port, &error))
    {
        std::fprintf (stderr, "%s\n", error.c_str());
        return 1;
    }

    document.archiveUrl = service.archiveUrl();
    document.archiveBytes = statesBytes ? static_cast<long long> (archive.size()) + sizeDelta : 0;
    service.setVersionDocument (document.toJson());
    service.setArchive (std::move (archive));
    if (!soundsFolder.empty())
        service.setSoundsFolder (soundsFolder);
    service.setFault (faultPath, fault);

    std::printf ("%s\n", service.baseUrl().c_str());
    std::fflush (stdout);

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
    while (!interrupted)
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    service.stop();
    return 0;
}
