#pragma once

#include "suite/state/CatalogTransfer.h"
#include "suite/state/CatalogUpdateRules.h"
#include "suite/state/PluginSettings.h"
#include "suite/state/SuiteProfile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

struct sqlite3;
struct sqlite3_stmt;

namespace deze
{
/** The module-wide state of a plug-in module: one object per loaded module, shared by every
    processor and editor of it. It owns the standard folders and files, the settings, the
    sound-duration cache, the index of WAV files in the samples folder and the catalog
    database connection with the facts probed from it.

    Lock order: `catalogMutex` first. Catalog queries hold it while they take
    `durationsMutex` and `localWavIndexMutex`; nothing takes `catalogMutex` while holding
    another of these mutexes.
*/
class SuiteState
{
public:
    SuiteState (SuiteProfile profile, SuiteFolders folders);

    /** Stops a running catalog update and waits for its thread: the update thread sees the
        raised canceller within a network wait slice (CatalogTransfer::pollSliceMs), closes
        its own connection and ends, so a stalled download never holds up the unload.
    */
    ~SuiteState();

    SuiteState (const SuiteState&) = delete;
    SuiteState& operator= (const SuiteState&) = delete;

    /** The one state of this module, made on first use from the module's profile and the
        user's folders; destroyed when the module is unloaded. Any thread.
    */
    static SuiteState& instance();

    /** Start-up work: folders, settings files, duration cache, seed, WAV index and, when
        "catalog.db" is larger than 1 MiB, the catalog connection. Only the first call does
        anything; callers that arrive while it runs wait for it to finish. Any thread.
    */
    void initialise();

    //==============================================================================
    // Folders. Any thread.

    /** The samples folder of the settings, created (with parents) when it is missing. */
    juce::File getSamplesDirectory();

    /** documents / maker / presets folder ("Loops"), created when missing. */
    juce::File getLoopStacksDirectory() const;

    /** The same folder under the name the other products give it (their patches, kits). */
    juce::File getPresetsDirectory() const { return getLoopStacksDirectory(); }

    /** The user's cache folder (XDG_CACHE_HOME, else ~/.cache); empty when unknown. */
    juce::File getUserCacheFolder() const { return folders.userCache; }

    /** The per-user scratch folder for audition files (emptied at start-up). */
    juce::File getAuditionScratchFolder() const;

    /** The maker folder in application data ("~/.config/Deze Audio" on Linux). */
    juce::File getMakerFolder() const { return makerFolder; }

    const SuiteProfile& getProfile() const noexcept { return profile; }

    //==============================================================================
    // Local WAV index. Any thread.

    /** Rebuilds the index of WAV file names directly inside the samples folder. The file
        work runs without a lock; the finished set is swapped in under the index mutex.
    */
    void indexLocalSamples();

    /** Adds the file name of `path` (the part after its last "/") to the index. */
    void addLocalWavToIndex (const juce::String& path);

    /** Whether a bare file name is indexed, ignoring letter case. */
    bool isLocalWavIndexed (const juce::String& fileName);

    struct FolderStats
    {
        int count = 0;
        juce::int64 totalBytes = 0;
    };

    /** Number and total size of the WAV files in the samples folder and its subfolders, those
        under its subfolder `leftOut` aside when one is named (a product's copies of sounds the
        folder already holds, such as a sampler's patch folders). */
    FolderStats samplesFolderStats (const juce::String& leftOut = {});

    /** Stores `newFolderPath` as the samples folder, saves the settings and moves the WAV
        files directly inside the old folder into the new one. A file whose name is already
        taken in the new folder stays where it is and is counted in `skippedOut`. Returns the
        number of files moved (or copied and removed). Message thread or a worker.
    */
    int moveSamplesFolderWavs (const juce::String& newFolderPath, int* skippedOut = nullptr);

    //==============================================================================
    // Settings and durations. Any thread.

    PluginSettings getSettingsSnapshot();

    /** Stores the loudness mode and writes both settings files, all under the settings
        mutex. Message thread.
    */
    void setLuftsModeSetting (const juce::String& mode);

    /** Reads the duration cache file into memory (start-up). */
    void loadSoundDurations();

    /** Remembers a sound's duration to a tenth of a second. With `persist`, a changed
        value rewrites the duration file. Worker threads and catalog queries.
    */
    void setSoundDuration (int soundId, double seconds, bool persist);

    /** The cache as a JSON object: one property per sound id, valued in seconds. */
    juce::var getSoundDurationsObject();

    /** Seconds cached for a sound, or a negative value when none is. */
    double getSoundDuration (int soundId);

    //==============================================================================
    // Catalog database. Callers hold `catalogMutex`.

    /** (Re)opens "catalog.db" read-only (trusted schema off, defensive mode on), sets its
        page cache, reads the local version document and runs the profile's counting step,
        all within the profile's probe budget.
    */
    void openCatalogDatabase();

    /** Closes the connection when one is open and clears the facts that belong to it. */
    void closeCatalogDatabase();

    /** Whether a catalog query should open the database lazily before querying: no
        connection, no update running, and "catalog.db" is a file larger than 1 MiB.
    */
    bool shouldOpenCatalogLazily() const;

    //==============================================================================
    // Catalog warm-up: after each successful open, a worker of the state gives the local
    // catalog copy the indexes it lacks (its own read-write connection) and runs the
    // registered builders (their own read-only connection), so that what the queries keep
    // per connection is ready before the first query instead of being built under
    // `catalogMutex`. The worker takes `catalogMutex` only to hand the built tables over.

    /** Waits, without `catalogMutex`, until the warm-up of the last open has finished or
        `timeoutMs` has passed. Returns true when no warm-up is pending. Must not be called
        with `catalogMutex` held. Worker threads.
    */
    bool waitForCatalogWarmup (int timeoutMs);

    /** Whether the warm-up of the last open has yet to finish (its counts are not in yet).
        Seen with `catalogMutex` held, a pending warm-up has installed none of its tables on
        the connection: the worker marks it done before it lets go of the lock it installs
        them under. Any thread; may be called with `catalogMutex` held (takes the warm-up's
        own lock). */
    bool catalogWarmupPending() const;

    /** How many callers of `waitForCatalogWarmup` are waiting for a running warm-up now. Any
        thread. */
    int catalogWarmupWaiters() const noexcept { return warmupWaiters.load(); }

    /** What a warm-up builder hands back: installs its result on the state's connection.
        Called with `catalogMutex` held, only when that connection is still the one the
        build was for.
    */
    using CatalogWarmInstall = std::function<void (SuiteState& state, sqlite3* catalogDb)>;

    /** A warm-up builder: reads what it needs from `privateDb`, a read-only connection of
        its own on the catalog file (no lock held), and returns how to install it (or an
        empty function). `opened` holds the schema facts of the open it warms up.
    */
    struct CatalogOpenFacts
    {
        bool hasInsTags = false, hasGenreTags = false, hasSoundGroup = false;
        int catalogLoopCount = 0;
    };
    using CatalogWarmBuilder =
        std::function<CatalogWarmInstall (const SuiteState& state, sqlite3* privateDb, const CatalogOpenFacts& opened)>;

    /** Adds a builder that every state's warm-up runs from now on (a library registers
        its builders when it is loaded). Any thread.
    */
    static void registerCatalogWarmBuilder (CatalogWarmBuilder builder);

    //==============================================================================
    // Catalog updates.

    /** How an update ended: whether it succeeded, and its status text. */
    using CatalogUpdateCallback = std::function<void (bool ok, const juce::String& message)>;

    /** The automatic check of an editor that opens: records a check and starts an update
        when "catalog.db" is missing or not larger than 1 MiB, or when automatic updates are
        on and a check is due. Does nothing before the start-up work has finished (a state
        half made has no paths and settings yet). Returns at once. Message thread.
    */
    void checkCatalogOnEditorOpen();

    /** Whether 24 hours or more have passed since the last recorded check (or none was
        recorded). Any thread.
    */
    bool isCatalogCheckDue() const;

    /** Writes "last_catalog_check.json" with the current time and `version` (left out when
        empty). Any thread.
    */
    void recordCatalogCheck (const juce::String& version);

    /** Starts the update thread, or refuses at once through `callback` on the calling thread
        when the state is shutting down or an update is running. Otherwise `callback` (which
        may be empty) is called on the update thread when the update ends, unless the state
        is torn down first. Blocks only to join an update thread that has already finished.
        Message thread or a worker.
    */
    void startCatalogUpdate (bool force, CatalogUpdateCallback callback);

    /** The last status text of the updater. Any thread. */
    juce::String getUpdateStatus() const;

    /** The catalog service's address: the suite settings key "catalogEndpoint" when it holds
        a text, else the module's default.
    */
    juce::String getCatalogEndpoint();

    /** The address the catalog's sounds and artwork are served from: the suite settings key
        "mediaEndpoint" when it holds an http or https address (read once, when the state is
        initialised), else the module's default. Any thread. */
    juce::String getMediaEndpoint() const;

    /** Replaces the media endpoint the settings gave with `address` when it is an http or
        https address (anything else changes nothing): a local catalog service for
        development and tests. Runs the start-up work first when it has not run. Any thread.
    */
    void setMediaEndpoint (const juce::String& address);

    /** The maker's web site, whose pack pages the pack objects' "webUrl" name: the suite
        settings key "webSiteEndpoint" when it holds an http or https address (read once,
        when the state is initialised), else the module's default. Any thread. */
    juce::String getWebSiteEndpoint() const;

    /** Replaces the web site address as `setMediaEndpoint` replaces the media endpoint. */
    void setWebSiteEndpoint (const juce::String& address);

    //==============================================================================
    std::mutex catalogMutex;
    std::mutex settingsMutex;
    std::mutex updateThreadMutex;
    std::thread updateThread;
    std::atomic<bool> shuttingDown{false};
    std::mutex durationsMutex;
    std::mutex localWavIndexMutex;
    std::atomic<bool> initialised{false};        // set when the first initialise starts
    std::atomic<bool> initialiseFinished{false}; // set when its start-up work is done

    sqlite3* catalogDb = nullptr;
    bool hasPackLoopCount = false, hasInsTags = false, hasGenreTags = false, hasSoundGroup = false;
    int catalogSeed = 1337;
    int catalogLoopCount = 0, catalogLoopPackCount = 0;
    juce::String catalogVersion;

    // Schema facts and counts of the products whose counting step reads them ("Deze Zevir").
    bool hasSuiteIndex = false;     // the index idx_sounds_suite
    bool hasDownloadsIndex = false; // the index idx_sounds_downloads
    bool hasSoundsFts = false, hasPacksFts = false;
    bool hasPacksTable = false;       // "PRAGMA table_info(packs)" gave a row
    bool hasZevirCountColumn = false; // packs.zevir_count
    // Facts of the open connection only: cleared whenever it is closed.
    bool zevirCountsFromPacks = false;               // both ambience counts came from packs.zevir_count
    bool hasZevirPackCounts = false;                 // the connection's temporary table zevir_pack_counts exists
    int catalogSoundCount = 0, catalogPackCount = 0; // all sounds and packs of the catalog
    int zevirCount = 0, zevirPackCount = 0;          // ambience sounds and the packs holding them

    // Schema facts and counts of "Deze Sampler"'s counting step.
    bool packsHaveSamplerCount = false; // packs.sampler_count
    // Facts of the open connection only: cleared whenever it is closed.
    bool samplerCountsFromPacks = false;             // the tonal one-shot counts came from packs.sampler_count
    bool hasSamplerPackCounts = false;               // the connection's temporary table sampler_pack_counts exists
    int tonalOneShotCount = 0, samplerPackCount = 0; // tonal one-shots and the packs holding them
    // Counts of "Deze Drums" (its counting step fills them; the first two start at the
    // profile's product figure).
    int oneShotCount = 0;             // one-shots of the catalog, at least 1 once counted
    int drumCount = 0;                // drum one-shots (category one-shot, sound group drums)
    int drumPackCount = 0;            // packs holding at least one drum one-shot
    bool packsHaveDrumCounts = false; // both drum counts came from packs.drums_count (open connection only)
    bool hasDrumPackCounts = false;   // the connection's temporary table drums_pack_counts exists

    std::atomic<bool> updating{false};
    std::atomic<float> updateProgress{0.0f};

private:
    juce::String updateStatus; // read by other threads: only under updateStatusMutex

public:
    juce::File cacheFolder;
    juce::File catalogDbFile;
    juce::File catalogVersionFile;
    juce::File lastCheckFile;
    juce::File settingsFile;
    juce::File productSettingsFile;
    juce::File durationsFile;

    std::unordered_map<int, double> soundDurations;
    std::unordered_set<std::string> localWavNames;
    PluginSettings settings;

    /** Largest catalog file size that is not opened (1 MiB): smaller files are leftovers
        of a failed or partial install.
    */
    static constexpr juce::int64 minimumCatalogBytes = 1048576;

private:
    struct CatalogUpdateRequest
    {
        bool force = false;
        CatalogUpdateCallback callback;
    };

    void runCatalogUpdate (CatalogUpdateRequest request);
    void finishCatalogUpdate (const CatalogUpdateRequest& request, bool ok, const juce::String& message);

    /** Compares versions, downloads, checks and installs; the outcome to finish with, or
        nothing when the teardown cut the update short.
    */
    std::optional<std::pair<bool, juce::String>> downloadAndInstall (bool force, const RemoteCatalogInfo& remote,
                                                                     const juce::String& remoteText);
    /** Deletes the temporary files an earlier update left behind (a crash, a killed host),
        unless another plug-in's update holds the install lock. Update thread.
    */
    void removeStaleUpdateFiles();
    bool installCatalogDatabase (const juce::File& newDatabase, const juce::String& versionText,
                                 const RemoteCatalogInfo& remote);
    void setUpdateStatus (const juce::String& text);

    void runInitialise();

    /** Asks the warm-up worker (started on first use) to warm the connection just opened.
        The caller holds `catalogMutex`.
    */
    void requestCatalogWarmup();
    void runCatalogWarmups();
    void stopCatalogWarmups();

    SamplesFolderDefaults samplesFolderDefaults() const;
    juce::File samplesDirectoryLocked() const;

    const SuiteProfile profile;
    const SuiteFolders folders;
    juce::File makerFolder;
    juce::String mediaEndpoint;   // set by runInitialise, later only under mediaEndpointMutex
    juce::String webSiteEndpoint; // likewise
    mutable std::mutex mediaEndpointMutex;
    std::once_flag initialiseOnce;
    std::mutex durationsWriteMutex; // orders duration-file writes: a newer snapshot lands last
    mutable std::mutex updateStatusMutex;
    TransferCanceller transferCanceller; // lets the teardown cut a download short

    // Warm-up worker. `catalogOpenCount` (guarded by `catalogMutex`) counts successful
    // opens; the rest is guarded by `warmupMutex` (taken after `catalogMutex`, never before).
    std::uint64_t catalogOpenCount = 0;
    mutable std::mutex warmupMutex;
    std::condition_variable warmupChanged;
    std::thread warmupThread;
    std::uint64_t warmupWanted = 0, warmupDone = 0; // open counts
    juce::File warmupFile;
    CatalogOpenFacts warmupFacts;
    std::atomic<bool> warmupStopping{false};
    std::atomic<int> warmupWaiters{0};
    // The warm-up adds indexes through a writing connection of its own; an install moves the
    // catalog file away, which must not happen in the middle of that write (its journal,
    // named after the path, would then sit beside the new file). The index step holds
    // `catalogIndexMutex` and gives way as soon as an install raises `catalogInstallWaiting`;
    // an install takes the mutex before `catalogMutex`.
    std::mutex catalogIndexMutex;
    std::atomic<bool> catalogInstallWaiting{false};
};

/** Reads a text column of a catalog statement; an SQL NULL gives an empty String. */
juce::String catalogColumnText (sqlite3_stmt* statement, int column);

/** The name a WAV file is indexed under: lower-cased, UTF-8. */
std::string localWavIndexKey (const juce::String& fileName);

/** The integer at the start of a text, read the way C's atoi does (leading blanks, one sign,
    digits up to the first other character; 0 when no digit comes first).
*/
int leadingInteger (const juce::String& text);

/** Seconds taken to the nearest tenth, halves away from zero. */
double roundToTenth (double seconds);
} // namespace deze
