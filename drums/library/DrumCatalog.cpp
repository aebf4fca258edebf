#include "drums/library/DrumCatalog.h"

#include "drums/engine/DrumRoleClassifier.h"
#include "suite/catalog/CatalogCountRows.h"
#include "suite/state/CatalogProbes.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>

namespace deze::drums
{
namespace
{
// A version-document number as a 32-bit count; text, fractions and absurd sizes are read
// the way a count can hold them.
int countFromVersion (const juce::var& value)
{
    const double d = static_cast<double> (value);
    if (!(d > 0.0))
        return 0;
    return static_cast<int> (std::min (d, 2147483647.0));
}

// Two integer columns of the first row; false (values untouched) when the statement cannot
// be prepared, returns no row or is interrupted.
bool twoCountsOf (sqlite3* db, const char* sql, int& first, int& second)
{
    CatalogProbeStatement statement (db, sql);
    if (!statement.step())
        return false;
    first = sqlite3_column_int (statement.get(), 0);
    second = sqlite3_column_int (statement.get(), 1);
    return true;
}

bool run (sqlite3* db, const char* sql)
{
    return sqlite3_exec (db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}
} // namespace

namespace
{
// Whether the packs carry their drum counts (`drums_count` summing above 0), with the number
// of packs that carry one and the sum.
bool drumCountsFromPacks (sqlite3* db, int& packs, int& sounds)
{
    bool hasDrumsCountColumn = false;
    probeCatalogNames (db, "PRAGMA table_info(packs);", {{"drums_count", &hasDrumsCountColumn}}, true);
    return hasDrumsCountColumn &&
           twoCountsOf (db, "SELECT COUNT(*), COALESCE(SUM(drums_count), 0) FROM packs WHERE drums_count > 0;", packs,
                        sounds) &&
           sounds > 0;
}
} // namespace

std::shared_ptr<const CatalogCountRows> readDrumPackCounts (sqlite3* db)
{
    // Sounds of no pack are left out, so they never form a pack of id 0. Asked with the
    // catalog's index first, without it when the catalog lacks it.
    if (auto rows = CatalogCountRows::read (
            db, "SELECT product_id, COUNT(*) FROM sounds INDEXED BY idx_sounds_suite WHERE category = 'one-shot' AND "
                "sound_group = 'drums' AND product_id > 0 GROUP BY product_id;"))
        return rows;
    return CatalogCountRows::read (db, "SELECT product_id, COUNT(*) FROM sounds WHERE category = 'one-shot' AND "
                                       "sound_group = 'drums' AND product_id > 0 GROUP BY product_id;");
}

namespace
{
// What the warm-up counts on its own connection (scans of the sounds, off the catalog lock).
struct WarmCounts
{
    std::optional<int> oneShots, unpacked, packedFromPacks;
    bool fromPacks = false;
    std::shared_ptr<const CatalogCountRows> packRows; // when the packs carry no counts
};

WarmCounts countOffTheLock (sqlite3* db)
{
    WarmCounts counts;
    counts.oneShots = catalogCountOf (db, "SELECT COUNT(*) FROM sounds WHERE category = 'one-shot';");
    int packs = 0, sounds = 0;
    counts.fromPacks = drumCountsFromPacks (db, packs, sounds);
    if (counts.fromPacks)
        counts.packedFromPacks = sounds;
    else
        counts.packRows = readDrumPackCounts (db);
    counts.unpacked = catalogCountOf (db, "SELECT COUNT(*) FROM sounds INDEXED BY idx_sounds_suite WHERE "
                                          "category = 'one-shot' AND sound_group = 'drums' AND "
                                          "(product_id IS NULL OR product_id <= 0);");
    if (!counts.unpacked)
        counts.unpacked = catalogCountOf (db, "SELECT COUNT(*) FROM sounds WHERE category = 'one-shot' AND sound_group "
                                              "= 'drums' AND (product_id IS NULL OR product_id <= 0);");
    return counts;
}

// Hands the warm-up's counts to the catalog connection, with `catalogMutex` held.
void installCounts (SuiteState& s, sqlite3* db, const WarmCounts& counts)
{
    if (counts.fromPacks != s.packsHaveDrumCounts)
        return; // not this connection's catalog

    if (counts.oneShots)
        s.oneShotCount = std::max (1, *counts.oneShots);

    std::optional<int> packedDrums = counts.packedFromPacks;
    if (!s.packsHaveDrumCounts)
    {
        // The drum one-shots per pack go into a table of this connection, which the pack
        // search joins. It lives in the temp store: no write to the catalog.
        s.hasDrumPackCounts =
            counts.packRows != nullptr && counts.packRows->fillTemporaryTable (db, "drums_pack_counts");
        if (!s.hasDrumPackCounts)
            run (db, "CREATE TEMP TABLE IF NOT EXISTS drums_pack_counts(product_id INTEGER PRIMARY KEY, cnt INTEGER);");
        int packs = 0, sounds = 0;
        if (twoCountsOf (db, "SELECT COUNT(*), COALESCE(SUM(cnt), 0) FROM temp.drums_pack_counts WHERE cnt > 0;", packs,
                         sounds))
        {
            s.drumPackCount = packs;
            packedDrums = sounds;
        }
    }

    // Drum one-shots of no pack (no pack id, or 0) count as drums too, though they form no
    // pack (a failed pack count keeps the previous figure).
    if (packedDrums)
        s.drumCount = (int) std::min<std::int64_t> (
            (std::int64_t) std::max (*packedDrums, 0) + std::max (counts.unpacked.value_or (0), 0), INT_MAX);

    if (s.drumPackCount > 0)
        s.catalogPackCount = s.drumPackCount;
    if (s.drumCount > 0)
        s.oneShotCount = s.drumCount;
}

const bool countWarmupRegistered = []
{
    SuiteState::registerCatalogWarmBuilder (
        [] (const SuiteState& state, sqlite3* db, const SuiteState::CatalogOpenFacts&) -> SuiteState::CatalogWarmInstall
        {
            if (state.getProfile().countCatalog != &countDrumCatalog)
                return {};
            const auto counts = countOffTheLock (db);
            return [counts] (SuiteState& s, sqlite3* catalogDb) { installCounts (s, catalogDb, counts); };
        });
    return true;
}();
} // namespace

void countDrumCatalog (SuiteState& state, sqlite3* db, const juce::var& versionInfo)
{
    auto& s = state;
    s.packsHaveDrumCounts = false;
    s.hasDrumPackCounts = false;

    // The role conditions of the one-shot search and the kit generator call it; a failed
    // registration leaves those queries failing on their own terms.
    registerRoleMatchFunction (db);

    // The catalog's own figures come from its version document; a fixed figure stands in
    // for the sound count.
    if (auto* object = versionInfo.getDynamicObject())
    {
        s.catalogSoundCount = countFromVersion (object->getProperty ("soundCount"));
        if (object->hasProperty ("packCount"))
            s.catalogPackCount = countFromVersion (object->getProperty ("packCount"));
    }
    if (s.catalogSoundCount < 1)
        s.catalogSoundCount = s.getProfile().fallbackSoundCount;

    // Packs that carry their drum counts spare the scan of the sounds for the packs' figure.
    // The one-shots, the drums of no pack and (otherwise) the drums per pack are counted by
    // the catalog warm-up, off the lock, which then installs them.
    int packs = 0, sounds = 0;
    if (drumCountsFromPacks (db, packs, sounds))
    {
        s.packsHaveDrumCounts = true;
        s.drumPackCount = packs;
        if (packs > 0)
            s.catalogPackCount = packs;
    }
}

void readDrumCatalogFields (const SuiteState& state, DrumCatalogStatus& status)
{
    status.isReady = state.catalogDb != nullptr;
    status.soundCount = state.catalogSoundCount;
    status.oneShotCount = state.drumCount > 0 ? state.drumCount : state.oneShotCount;
    status.drumCount = state.drumCount;
    status.packCount = state.drumPackCount > 0 ? state.drumPackCount : state.catalogPackCount;
    status.drumPackCount = state.drumPackCount;
    status.version = state.catalogVersion;
    status.counting = state.catalogDb != nullptr && state.catalogWarmupPending();
}

DrumCatalogStatus drumCatalogStatus (SuiteState& state)
{
    DrumCatalogStatus status;
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    if (state.shouldOpenCatalogLazily())
        state.openCatalogDatabase();

    readDrumCatalogFields (state, status);
    status.isUpdating = state.updating.load();
    status.progress = state.updateProgress.load();
    status.message = state.getUpdateStatus();
    return status;
}
} // namespace deze::drums
