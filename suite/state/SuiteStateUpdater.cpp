#include "suite/state/CatalogArchive.h"
#include "suite/state/CatalogIndexes.h"
#include "suite/state/CatalogUpdateRules.h"
#include "suite/state/FileLock.h"
#include "suite/state/JsonFile.h"
#include "suite/state/SuiteState.h"

#include <optional>

namespace deze
{
using namespace CatalogUpdateRules;

namespace
{
juce::int64 nowMs()
{
    return juce::Time::currentTimeMillis();
}

// A file beside the catalog named after it ("catalog.db" + suffix); empty when the catalog
// path is, so nothing is ever written relative to the host's working folder.
juce::File catalogSibling (const juce::File& catalog, const char* suffix)
{
    if (catalog.getFullPathName().isEmpty())
        return {};
    return catalog.getSiblingFile (catalog.getFileName() + suffix);
}

// A staging file of the update beside the catalog, named by the product's profile; empty
// when the catalog path or the name is.
juce::File stagingFile (const juce::File& catalog, const juce::String& name)
{
    if (catalog.getFullPathName().isEmpty() || name.isEmpty())
        return {};
    return catalog.getSiblingFile (name);
}

void deleteIfFile (const juce::File& file)
{
    if (file.existsAsFile())
        file.deleteFile();
}

// How long an update waits for another plug-in's install before it gives up.
constexpr juce::uint32 installLockPatienceMs = 180000;
} // namespace

juce::String SuiteState::getMediaEndpoint() const
{
    const std::lock_guard<std::mutex> lock (mediaEndpointMutex);
    return mediaEndpoint.isNotEmpty() ? mediaEndpoint : profile.mediaEndpoint;
}

void SuiteState::setMediaEndpoint (const juce::String& address)
{
    // The start-up work reads the settings' endpoint: it must not overwrite this one later.
    initialise();
    const auto trimmed = address.trim();
    if (!trimmed.startsWithIgnoreCase ("http://") && !trimmed.startsWithIgnoreCase ("https://"))
        return;
    const std::lock_guard<std::mutex> lock (mediaEndpointMutex);
    mediaEndpoint = trimmed.trimCharactersAtEnd ("/");
}

juce::String SuiteState::getWebSiteEndpoint() const
{
    const std::lock_guard<std::mutex> lock (mediaEndpointMutex);
    return webSiteEndpoint.isNotEmpty() ? webSiteEndpoint : profile.webSiteEndpoint;
}

void SuiteState::setWebSiteEndpoint (const juce::String& address)
{
    initialise();
    const auto trimmed = address.trim();
    if (!trimmed.startsWithIgnoreCase ("http://") && !trimmed.startsWithIgnoreCase ("https://"))
        return;
    const std::lock_guard<std::mutex> lock (mediaEndpointMutex);
    webSiteEndpoint = trimmed.trimCharactersAtEnd ("/");
}

//==============================================================================
juce::String SuiteState::getUpdateStatus() const
{
    std::lock_guard<std::mutex> lock (updateStatusMutex);
    return updateStatus;
}

void SuiteState::setUpdateStatus (const juce::String& text)
{
    std::lock_guard<std::mutex> lock (updateStatusMutex);
    updateStatus = text;
}

juce::String SuiteState::getCatalogEndpoint()
{
    juce::File suiteFile;
    {
        std::lock_guard<std::mutex> lock (settingsMutex);
        suiteFile = settingsFile;
    }

    const auto parsed = JsonFile::readObject (suiteFile);
    if (auto* object = parsed.getDynamicObject())
    {
        const auto value = object->getProperty ("catalogEndpoint");
        if (value.isString() && value.toString().trim().isNotEmpty())
            return value.toString().trim();
    }
    return profile.catalogEndpoint;
}

//==============================================================================
void SuiteState::checkCatalogOnEditorOpen()
{
    if (!initialiseFinished.load() || shuttingDown.load())
        return;

    // A missing or small catalog is fetched whatever the setting and the time.
    if (catalogDbFile.getFullPathName().isNotEmpty() && catalogDbFile.existsAsFile() &&
        catalogDbFile.getSize() > usableDatabaseBytes)
    {
        if (!getSettingsSnapshot().autoUpdateCatalog || !isCatalogCheckDue())
            return;
    }

    recordCatalogCheck ({});
    startCatalogUpdate (false, nullptr);
}

bool SuiteState::isCatalogCheckDue() const
{
    const auto parsed = JsonFile::readObject (lastCheckFile);
    auto* object = parsed.getDynamicObject();
    if (object == nullptr || !object->hasProperty ("lastCheckedMs"))
        return true;
    return isCheckDue (static_cast<juce::int64> (object->getProperty ("lastCheckedMs")), nowMs());
}

void SuiteState::recordCatalogCheck (const juce::String& version)
{
    if (lastCheckFile.getFullPathName().isEmpty())
        return;

    auto* object = new juce::DynamicObject();
    juce::var record (object);
    object->setProperty ("lastCheckedMs", nowMs());
    if (version.isNotEmpty())
        object->setProperty ("version", version);
    JsonFile::writeAtomically (lastCheckFile, record);
}

void SuiteState::startCatalogUpdate (bool force, CatalogUpdateCallback callback)
{
    const auto& texts = profile.catalogUpdateTexts;

    if (shuttingDown.load())
    {
        if (callback)
            callback (false, texts.shuttingDown);
        return;
    }

    if (updating.exchange (true))
    {
        if (callback)
            callback (false, texts.alreadyRunning);
        return;
    }

    updateProgress.store (0.0f);
    setUpdateStatus (texts.checking);

    {
        std::unique_lock<std::mutex> lock (updateThreadMutex);
        if (updateThread.joinable())
            updateThread.join(); // an earlier update that has finished: `updating` was clear

        if (!shuttingDown.load())
        {
            updateThread =
                std::thread (&SuiteState::runCatalogUpdate, this, CatalogUpdateRequest{force, std::move (callback)});
            return;
        }
    }

    updating.store (false);
    if (callback)
        callback (false, texts.shuttingDown);
}

void SuiteState::finishCatalogUpdate (const CatalogUpdateRequest& request, bool ok, const juce::String& message)
{
    // The text is in place before `updating` clears, so a reader that sees the update
    // finished also sees how it finished.
    setUpdateStatus (message);
    updating.store (false);

    if (!shuttingDown.load() && request.callback)
        request.callback (ok, message);
}

//==============================================================================
void SuiteState::runCatalogUpdate (CatalogUpdateRequest request)
{
    const auto& texts = profile.catalogUpdateTexts;

    // Ends the thread quietly when the teardown has begun: no status, no callback.
    const auto shutdownExit = [this]
    {
        if (!shuttingDown.load())
            return false;
        updating.store (false);
        return true;
    };
    const auto finish = [this, &request] (bool ok, const juce::String& message)
    { finishCatalogUpdate (request, ok, message); };

    if (shutdownExit())
        return;

    removeStaleUpdateFiles();

    // The version document.
    RemoteCatalogInfo remote;
    juce::String remoteText;
    {
        CatalogTransfer transfer (transferCanceller);
        const auto versionAddress = getCatalogEndpoint().trimCharactersAtEnd ("/") + "/catalog_version.json";
        const bool opened = transfer.open (versionAddress, versionTimeoutMs);
        if (shutdownExit())
            return;
        if (!opened)
            return finish (false, texts.versionUnavailable);

        juce::MemoryOutputStream body;
        char buffer[8192];
        bool tooLong = false;
        while (!transfer.isExhausted())
        {
            const int n = transfer.read (buffer, static_cast<int> (sizeof (buffer)));
            if (n <= 0)
                break;
            body.write (buffer, static_cast<size_t> (n));
            if (body.getDataSize() > static_cast<size_t> (maxVersionDocumentBytes))
            {
                tooLong = true;
                break;
            }
        }

        if (shutdownExit())
            return;
        if (transfer.failed() && !tooLong)
            return finish (false, texts.versionUnavailable);

        // Decoded as JUCE reads text files: a leading byte-order mark is skipped.
        remoteText = body.toString();
        if (tooLong || !RemoteCatalogInfo::parse (remoteText, remote))
            return finish (false, texts.invalidMetadata);
        remote.documentAddress = versionAddress;
    }

    recordCatalogCheck (remote.version);

    const auto outcome = downloadAndInstall (request.force, remote, remoteText);
    if (!outcome.has_value())
    {
        updating.store (false); // a shutdown exit
        return;
    }
    finish (outcome->first, outcome->second);
}

void SuiteState::removeStaleUpdateFiles()
{
    const auto& steps = profile.catalogUpdateSteps;
    const auto partFile = stagingFile (catalogDbFile, steps.partFileName);
    const auto tmpFile = stagingFile (catalogDbFile, steps.tmpFileName);
    const auto oldFile = catalogSibling (catalogDbFile, ".old");
    if (!partFile.exists() && !tmpFile.exists() && !oldFile.exists())
        return; // the usual case: the cache folder is not touched

    // Another plug-in of the suite that holds the install lock may be using these names
    // right now: its files are left alone.
    std::unique_ptr<ScopedFileLock> installLock;
    if (cacheFolder.getFullPathName().isNotEmpty() && profile.catalogLockFileName.isNotEmpty())
    {
        installLock = std::make_unique<ScopedFileLock> (cacheFolder.getChildFile (profile.catalogLockFileName), 0);
        if (!installLock->isLocked())
            return;
    }

    deleteIfFile (partFile);
    deleteIfFile (tmpFile);

    // Between the two renames of an install the previous catalog lies in ".old": an install
    // cut short there put nothing in its place, so it goes back (the version file still
    // names it). Beside an installed catalog it is a leftover.
    if (oldFile.existsAsFile())
    {
        std::lock_guard<std::mutex> lock (catalogMutex);
        if (catalogDbFile.exists())
            oldFile.deleteFile();
        else
            oldFile.moveFileTo (catalogDbFile);
    }
}

std::optional<std::pair<bool, juce::String>>
SuiteState::downloadAndInstall (bool force, const RemoteCatalogInfo& remote, const juce::String& remoteText)
{
    const auto& texts = profile.catalogUpdateTexts;
    const auto stopRequested = [this] { return shuttingDown.load(); };
    const auto failure = [] (const juce::String& text) { return std::make_optional (std::make_pair (false, text)); };

    // Same version as installed: nothing to fetch. Without a version file beside a usable
    // catalog there is nothing to compare, and the catalog stays as it is.
    if (!force && catalogDbFile.existsAsFile() && catalogDbFile.getSize() >= usableDatabaseBytes)
    {
        // A version file refused as a document (a FIFO, a device, a huge file) counts as missing.
        if (!catalogVersionFile.existsAsFile() || JsonFile::isRefusedDocument (catalogVersionFile))
            return std::make_pair (true, texts.upToDate);

        const auto local = JsonFile::readObject (catalogVersionFile);
        if (auto* object = local.getDynamicObject())
            if (object->getProperty ("version").toString() == remote.version)
                return std::make_pair (true, texts.upToDate);
    }

    // The plug-ins of the suite share the cache folder and its fixed temporary names: one
    // download and install at a time across processes. A lock file that cannot even be
    // opened (no cache folder) is no reason to wait; the steps below then fail on their own.
    std::unique_ptr<ScopedFileLock> installLock;
    if (cacheFolder.getFullPathName().isNotEmpty() && profile.catalogLockFileName.isNotEmpty())
    {
        const auto lockFile = cacheFolder.getChildFile (profile.catalogLockFileName);
        const auto waitStart = juce::Time::getMillisecondCounter();
        for (;;)
        {
            installLock = std::make_unique<ScopedFileLock> (lockFile, 100);
            if (installLock->isLocked() || !installLock->isOpen())
                break;
            installLock.reset();
            if (stopRequested())
                return std::nullopt;
            if (juce::Time::getMillisecondCounter() - waitStart > installLockPatienceMs)
                return failure (texts.busyElsewhere);
        }
    }

    setUpdateStatus (texts.downloading.replace ("{mb}", juce::String (shownMegabytes (remote.archiveBytes))));
    updateProgress.store (0.05f);

    const auto& steps = profile.catalogUpdateSteps;
    const auto partFile = stagingFile (catalogDbFile, steps.partFileName);
    const auto tmpFile = stagingFile (catalogDbFile, steps.tmpFileName);
    deleteIfFile (partFile);

    // Download. The transfer must end without an error: a body cut short is never
    // decompressed. The stated size drives the progress and caps the read (twice the stated
    // size); it is not compared, as the gzip check below catches a cut or damaged archive.
    juce::int64 received = 0;
    {
        // A document that came over https cannot send the download to plain http.
        CatalogTransfer transfer (transferCanceller);
        const bool opened = isPermittedCatalogRedirect (remote.documentAddress, remote.archiveUrl) &&
                            transfer.open (remote.archiveUrl, archiveTimeoutMs);
        if (stopRequested())
            return std::nullopt;
        if (!opened)
            return failure (texts.downloadFailed);

        auto out = std::make_unique<juce::FileOutputStream> (partFile, 16384);
        if (partFile.getFullPathName().isEmpty() || !out->openedOk())
        {
            out.reset();
            return failure (texts.partFileFailed);
        }

        const juce::int64 total = remote.archiveBytes > 0 ? remote.archiveBytes : assumedArchiveBytes;
        const juce::int64 limit = maxArchiveBytes (remote.archiveBytes);
        juce::HeapBlock<char> block (static_cast<size_t> (readBlockBytes));
        bool writeFailed = false, tooLong = false;

        while (!transfer.isExhausted())
        {
            if (stopRequested())
            {
                out.reset();
                partFile.deleteFile();
                return std::nullopt;
            }

            int filled = 0;
            while (filled < readBlockBytes)
            {
                const int n = transfer.read (block.get() + filled, readBlockBytes - filled);
                if (n <= 0)
                    break;
                filled += n;
            }
            if (filled == 0)
                break;

            if (received + filled > limit)
            {
                tooLong = true;
                break;
            }
            if (!out->write (block.get(), static_cast<size_t> (filled)))
            {
                writeFailed = true;
                break;
            }
            received += filled;
            updateProgress.store (downloadProgress (received, total));
        }

        out->flush();
        writeFailed = writeFailed || out->getStatus().failed();
        out.reset();

        if (stopRequested())
        {
            partFile.deleteFile();
            return std::nullopt;
        }
        if (writeFailed)
        {
            partFile.deleteFile();
            return failure (texts.partFileFailed);
        }
        const bool tooSmall = steps.refusesSmallArchive && partFile.getSize() < smallestArchiveBytes;
        if (!partFile.existsAsFile() || tooSmall || transfer.failed() || tooLong)
        {
            partFile.deleteFile();
            return failure (texts.archiveIncomplete);
        }
    }

    // Decompress and check the new database before anything is replaced. Without a step of
    // its own in the status, the text and progress of the download stay.
    if (steps.reportsDecompression)
    {
        setUpdateStatus (texts.decompressing);
        updateProgress.store (0.75f);
    }
    deleteIfFile (tmpFile);

    // The database may grow to the absolute ceiling, and no further than the disk allows: a
    // gzip bomb stops there instead of filling the disk.
    const auto ceiling = profile.maxCatalogDatabaseBytes;
    const auto limit = maxDatabaseBytes (ceiling, cacheFolder.getBytesFreeOnVolume());
    const auto unpacked = tmpFile.getFullPathName().isEmpty()
                              ? DecompressOutcome::cannotOpen
                              : decompressCatalogArchive (partFile, tmpFile, limit, stopRequested);
    partFile.deleteFile();

    const bool diskTooFull = unpacked == DecompressOutcome::tooLarge && limit < ceiling;
    if (unpacked == DecompressOutcome::cannotOpen || unpacked == DecompressOutcome::writeFailed || diskTooFull)
    {
        tmpFile.deleteFile();
        if (stopRequested())
            return std::nullopt;
        return failure (texts.databaseFileFailed);
    }

    const bool valid = unpacked == DecompressOutcome::ok && tmpFile.existsAsFile() &&
                       tmpFile.getSize() >= smallestDatabaseBytes && isUsableCatalogFile (tmpFile, stopRequested);
    if (stopRequested())
    {
        tmpFile.deleteFile();
        return std::nullopt;
    }
    if (!valid)
    {
        tmpFile.deleteFile();
        return failure (unpacked == DecompressOutcome::corrupt ? texts.archiveCorrupt : texts.databaseInvalid);
    }

    // The local copy gets the indexes the queries need and the service's file lacks, before
    // it replaces the catalog (no lock held: nothing else reads the new file yet). A
    // failure leaves them to the warm-up after the open.
    addMissingCatalogIndexes (tmpFile, 0, stopRequested);
    if (stopRequested())
    {
        tmpFile.deleteFile();
        return std::nullopt;
    }

    if (!installCatalogDatabase (tmpFile, remoteText, remote))
    {
        tmpFile.deleteFile();
        return failure (texts.installFailed);
    }

    int loops = 0, packs = 0;
    {
        std::lock_guard<std::mutex> lock (catalogMutex);
        loops = catalogLoopCount;
        packs = catalogLoopPackCount;
    }
    if (loops <= 0)
        loops = remote.soundCount;
    if (packs <= 0)
        packs = remote.packCount;

    // The final text goes up before the full bar, so a reader that sees the bar full also
    // sees the update's end, never a download text with a full bar.
    const auto installedText =
        texts.installed.replace ("{loops}", juce::String (loops)).replace ("{packs}", juce::String (packs));
    setUpdateStatus (installedText);
    updateProgress.store (1.0f);
    return std::make_pair (true, installedText);
}

bool SuiteState::installCatalogDatabase (const juce::File& newDatabase, const juce::String& versionText,
                                         const RemoteCatalogInfo& remote)
{
    // A warm-up adding indexes to the file stops (its transaction rolls back) before the file
    // is moved away.
    catalogInstallWaiting.store (true);
    std::lock_guard<std::mutex> fileLock (catalogIndexMutex);
    catalogInstallWaiting.store (false);
    std::lock_guard<std::mutex> lock (catalogMutex);
    closeCatalogDatabase();

    // Each rename is checked: when one fails the previous database goes back in place and
    // is reopened, and the version file keeps naming it.
    const auto oldFile = catalogSibling (catalogDbFile, ".old");
    const bool hadDatabase = catalogDbFile.existsAsFile();
    if (hadDatabase)
    {
        deleteIfFile (oldFile);
        if (oldFile.getFullPathName().isEmpty() || !catalogDbFile.moveFileTo (oldFile))
        {
            openCatalogDatabase();
            return false;
        }
    }

    if (catalogDbFile.getFullPathName().isEmpty() || !newDatabase.moveFileTo (catalogDbFile))
    {
        if (hadDatabase)
            oldFile.moveFileTo (catalogDbFile);
        openCatalogDatabase();
        return false;
    }

    deleteIfFile (oldFile);
    if (!JsonFile::isRefusedDocument (catalogVersionFile))
        catalogVersionFile.replaceWithText (versionText);
    catalogVersion = remote.version;
    catalogSoundCount = remote.soundCount;
    catalogPackCount = remote.packCount;
    openCatalogDatabase();
    return true;
}
} // namespace deze
