#pragma once

#include "suite/state/CatalogIndexes.h"
#include "tests/common/TestTimeouts.h"
#include "tests/suite/state/SuiteStateTestUtil.h"
#include "tools/catalog_service/CatalogService.h"
#include "tools/fixtures/CatalogFixture.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace deze::test
{
/** Catalogs and archives for the updater, generated once per test process:
    - `big`: a catalog over 10 MiB whose archive is over 1 MiB (installs);
    - `mid`: an archive over 1 MiB of a catalog under 10 MiB (rejected after decompression);
    - `tiny`: a catalog over 1 MiB (a usable installed catalog) whose archive is under 1 MiB.
*/
struct UpdaterFixtures
{
    juce::File folder;
    juce::File bigDb, tinyDb;
    std::string bigGz, midGz, tinyGz;
    int bigLoops = 0, bigLoopPacks = 0;

    static const UpdaterFixtures& get()
    {
        static const UpdaterFixtures fixtures;
        return fixtures;
    }

private:
    UpdaterFixtures()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("deze-updater-" +
                                    juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();

        bigDb = make ("big.db", 1500, 1000, 11);
        const auto midDb = make ("mid.db", 700, 1000, 12);
        // The installable catalogs already have the indexes an install gives the local copy,
        // so that an installed file is the served one byte for byte.
        EXPECT_TRUE (addMissingCatalogIndexes (bigDb, 1000, {}));
        tinyDb = make ("tiny.db", 2000, 64, 13);
        EXPECT_TRUE (addMissingCatalogIndexes (tinyDb, 1000, {}));

        tools::gzipFile (bigDb.getFullPathName().toStdString(), bigGz);
        tools::gzipFile (midDb.getFullPathName().toStdString(), midGz);
        tools::gzipFile (tinyDb.getFullPathName().toStdString(), tinyGz);

        bigLoops = count ("SELECT COUNT(*) FROM sounds WHERE category = 'loop';");
        bigLoopPacks = count ("SELECT COUNT(*) FROM packs WHERE loop_count > 0;");
    }

    ~UpdaterFixtures() { folder.deleteRecursively(); }

    juce::File make (const char* name, int sounds, int peaks, std::uint32_t seed)
    {
        fixtures::CatalogOptions options;
        options.soundCount = sounds;
        options.peaksPoints = peaks;
        options.seed = seed;
        const auto file = folder.getChildFile (name);
        fixtures::writeCatalog (file.getFullPathName().toStdString(), options);
        return file;
    }

    int count (const char* sql) const
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2 (bigDb.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        int result = -1;
        if (sqlite3_prepare_v2 (db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step (statement) == SQLITE_ROW)
            result = sqlite3_column_int (statement, 0);
        sqlite3_finalize (statement);
        sqlite3_close_v2 (db);
        return result;
    }
};

struct UpdateResult
{
    bool ok = false;
    juce::String message;
};

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** The bytes an install of the served `catalog` leaves for a product that adds
    `productIndexes` beyond the suite's (made on a copy; none: the served bytes). */
inline juce::MemoryBlock installedBytesOf (const juce::File& catalog,
                                           const std::vector<CatalogCacheIndex>& productIndexes)
{
    if (productIndexes.empty())
        return bytesOf (catalog);
    const auto copy = catalog.getSiblingFile (catalog.getFileName() + ".installed-" +
                                              juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    catalog.copyFileTo (copy);
    EXPECT_TRUE (addMissingCatalogIndexes (copy, 1000, {}, productIndexes));
    auto block = bytesOf (copy);
    copy.deleteFile();
    return block;
}
/** A sandboxed suite whose settings point the catalog endpoint at a catalog service running
    in this process on 127.0.0.1.
*/
struct UpdaterSandbox
{
    SandboxedSuite suite;
    tools::CatalogService service;
    const UpdaterFixtures& fx = UpdaterFixtures::get();
    int heldPort = -1; // see stopServiceKeepingItsPortClosed

    explicit UpdaterSandbox (bool autoUpdate = true)
    {
        std::string error;
        EXPECT_TRUE (service.start ("127.0.0.1", 0, &error)) << error;
        suite.maker().createDirectory();
        suite.settingsFile().replaceWithText (
            "{\"autoUpdateCatalog\": " + juce::String (autoUpdate ? "true" : "false") + ", \"catalogEndpoint\": \"" +
            service.baseUrl() + "\"}");
    }

    ~UpdaterSandbox()
    {
        if (heldPort >= 0)
            ::close (heldPort);
    }

    /** Stops the service and keeps its port bound but not listening, so the endpoint refuses
        connections for the rest of the test: a server of a test running beside this one can
        not take the freed port and answer in its place. */
    void stopServiceKeepingItsPortClosed()
    {
        const int port = service.port();
        service.stop();
        heldPort = ::socket (AF_INET, SOCK_STREAM, 0);
        ASSERT_GE (heldPort, 0);
        const int on = 1;
        ::setsockopt (heldPort, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ASSERT_EQ (::bind (heldPort, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0)
            << "port " << port << " was taken as soon as the service stopped";
    }

    SuiteState& state() { return *suite.state; }
    /** What an install of `fx.bigDb` leaves with this state's profile. */
    juce::MemoryBlock installedBig() { return installedBytesOf (fx.bigDb, state().getProfile().productCatalogIndexes); }
    juce::File cache() const { return suite.cacheFolder(); }
    juce::File db() const { return cache().getChildFile ("catalog.db"); }
    juce::File versionFile() const { return cache().getChildFile ("catalog_version.json"); }
    juce::File lastCheckFile() const { return cache().getChildFile ("last_catalog_check.json"); }

    /** Serves `archive` under `version`; `statedBytes` < 0 states the archive's real size. */
    tools::VersionDocument serve (const std::string& archive, const std::string& version, std::int64_t statedBytes = -1)
    {
        tools::VersionDocument document;
        document.version = version;
        document.archiveUrl = service.archiveUrl();
        document.archiveBytes = statedBytes < 0 ? static_cast<std::int64_t> (archive.size()) : statedBytes;
        document.soundCount = 192000;
        document.packCount = 1500;
        service.setArchive (archive);
        service.setVersionDocument (document.toJson());
        return document;
    }

    /** Puts the tiny catalog in place as the installed one (with the indexes an install
        gives this state's product), with its version file. */
    void installOld (const juce::String& version = "old")
    {
        cache().createDirectory();
        ASSERT_TRUE (fx.tinyDb.copyFileTo (db()));
        if (const auto& productIndexes = state().getProfile().productCatalogIndexes; !productIndexes.empty())
        {
            EXPECT_TRUE (addMissingCatalogIndexes (db(), 1000, {}, productIndexes));
        }
        versionFile().replaceWithText ("{\"version\": \"" + version + "\"}");
    }

    /** Starts an update and waits for its callback. */
    UpdateResult run (bool force)
    {
        auto done = std::make_shared<std::promise<UpdateResult>>();
        state().startCatalogUpdate (force,
                                    [done] (bool ok, const juce::String& message) {
                                        done->set_value ({ok, message});
                                    });
        auto future = done->get_future();
        EXPECT_EQ (future.wait_for (scaledWait (std::chrono::seconds (60))), std::future_status::ready);
        joinUpdateThread();
        return future.get();
    }

    /** Waits until no update runs and its thread has ended. */
    void waitIdle()
    {
        const auto deadline = std::chrono::steady_clock::now() + scaledWait (std::chrono::seconds (60));
        while (state().updating.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        EXPECT_FALSE (state().updating.load());
        joinUpdateThread();
    }

    void joinUpdateThread()
    {
        std::lock_guard<std::mutex> lock (state().updateThreadMutex);
        if (state().updateThread.joinable())
            state().updateThread.join();
    }

    /** Has the service send the archive's first `stalledBytes`, then nothing for 30 s: an
        update is then blocked in a read that only a teardown's cancel ends early. */
    static constexpr int stalledBytes = 1 << 20;
    void stallArchive()
    {
        tools::ServedFault stall;
        stall.stallAfterBytes = stalledBytes;
        stall.stallMs = 30000;
        service.setFault ("/catalog.db.gz", stall);
    }

    /** Waits (30 s at most, scaled) until the stalled archive's first bytes have gone out and
        the update has written `partFile`. Test thread; sleeps while it waits. */
    void waitForStalledDownload (const juce::File& partFile)
    {
        const auto deadline = std::chrono::steady_clock::now() + scaledWait (std::chrono::seconds (30));
        while ((service.bytesSent ("/catalog.db.gz") < stalledBytes || !partFile.existsAsFile()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    /** Waits (5 s at most, scaled) until the service has seen the archive's stall cut short by
        the client going away; the number of stalls cut short. Test thread; sleeps while it waits. */
    int waitForStallCutShort()
    {
        const auto deadline = std::chrono::steady_clock::now() + scaledWait (std::chrono::seconds (5));
        while (service.stallsCutShort ("/catalog.db.gz") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return service.stallsCutShort ("/catalog.db.gz");
    }

    /** The update's temporary files that are still there. */
    juce::StringArray leftovers() const
    {
        juce::StringArray names;
        for (auto name : {"catalog.db.gz.part", "catalog.db.tmp", "catalog.db.old"})
            if (cache().getChildFile (name).exists())
                names.add (name);
        return names;
    }
};

/** The archive of a copy of `source` changed by `sql` (run read-write on the copy). */
inline std::string archiveOfChangedCatalog (const juce::File& source, const std::string& sql)
{
    juce::TemporaryFile copy (".db");
    EXPECT_TRUE (source.copyFileTo (copy.getFile()));
    sqlite3* db = nullptr;
    sqlite3_open_v2 (copy.getFile().getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char* error = nullptr;
    EXPECT_EQ (sqlite3_exec (db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free (error);
    sqlite3_close_v2 (db);

    std::string archive;
    EXPECT_TRUE (tools::gzipFile (copy.getFile().getFullPathName().toStdString(), archive));
    return archive;
}

/** The progress seen while an update downloads stays within its share of the bar (0.05 ..
    0.7) and never goes back. */
inline void expectRisingDownloadProgress (const std::vector<float>& progress)
{
    for (size_t i = 0; i < progress.size(); ++i)
    {
        EXPECT_GE (progress[i], 0.05f);
        EXPECT_LE (progress[i], 0.7f);
        if (i > 0)
        {
            EXPECT_GE (progress[i], progress[i - 1]);
        }
    }
}

/** A valid catalog of exactly `bytes` bytes: `source` grown by a filler row whose blob size
    is found by bisection until the page count fills the size.
*/
inline juce::File catalogOfExactSize (const juce::File& source, const juce::File& target, juce::int64 bytes)
{
    EXPECT_TRUE (source.copyFileTo (target));
    sqlite3* db = nullptr;
    sqlite3_open_v2 (target.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const auto single = [db] (const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        juce::int64 value = -1;
        if (sqlite3_prepare_v2 (db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step (statement) == SQLITE_ROW)
            value = sqlite3_column_int64 (statement, 0);
        sqlite3_finalize (statement);
        return value;
    };
    const auto pagesWith = [db, &single] (juce::int64 blobBytes, bool keep)
    {
        sqlite3_exec (db, "BEGIN;", nullptr, nullptr, nullptr);
        const auto insert = "INSERT INTO filler VALUES (zeroblob(" + juce::String (blobBytes) + "));";
        sqlite3_exec (db, insert.toRawUTF8(), nullptr, nullptr, nullptr);
        const auto pages = single ("PRAGMA page_count;");
        sqlite3_exec (db, keep ? "COMMIT;" : "ROLLBACK;", nullptr, nullptr, nullptr);
        return pages;
    };

    sqlite3_exec (db, "CREATE TABLE filler (b BLOB);", nullptr, nullptr, nullptr);
    const auto pageSize = single ("PRAGMA page_size;");
    EXPECT_EQ (bytes % pageSize, 0);
    const auto wanted = bytes / pageSize;

    juce::int64 low = 0, high = bytes;
    while (low < high)
    {
        const auto mid = (low + high) / 2;
        if (pagesWith (mid, false) < wanted)
            low = mid + 1;
        else
            high = mid;
    }
    EXPECT_EQ (pagesWith (low, true), wanted);
    sqlite3_close_v2 (db);
    EXPECT_EQ (target.getSize(), bytes);
    return target;
}

inline std::string gzipOf (const juce::File& file)
{
    std::string archive;
    EXPECT_TRUE (tools::gzipFile (file.getFullPathName().toStdString(), archive));
    return archive;
}

} // namespace deze::test
