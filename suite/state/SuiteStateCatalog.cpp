#include "suite/state/CatalogArchive.h"
#include "suite/state/CatalogProbes.h"
#include "suite/state/JsonFile.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>

namespace deze
{
juce::String catalogColumnText (sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
    if (text == nullptr)
        return {};
    return juce::String::fromUTF8 (text, sqlite3_column_bytes (statement, column));
}

CatalogProbeStatement::CatalogProbeStatement (sqlite3* db, const char* sql)
{
    if (sqlite3_prepare_v2 (db, sql, -1, &stmt, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize (stmt);
        stmt = nullptr;
    }
}

CatalogProbeStatement::~CatalogProbeStatement()
{
    sqlite3_finalize (stmt);
}

bool CatalogProbeStatement::step()
{
    return stmt != nullptr && sqlite3_step (stmt) == SQLITE_ROW;
}

int probeCatalogNames (sqlite3* db, const char* pragma, std::initializer_list<std::pair<const char*, bool*>> wanted,
                       bool stopAtFirst)
{
    for (auto& w : wanted)
        *w.second = false;

    CatalogProbeStatement info (db, pragma);
    int rows = 0;
    while (info.step())
    {
        ++rows;
        const auto name = catalogColumnText (info.get(), 1);
        for (auto& w : wanted)
        {
            if (name == juce::String (w.first))
            {
                *w.second = true;
                if (stopAtFirst)
                    return rows;
            }
        }
    }
    return rows;
}

namespace
{
// An integer column read whole and limited to the 32-bit range, so a sum over a hostile
// catalog never wraps into a small or negative count.
int saturatedCountColumn (sqlite3_stmt* statement, int column)
{
    return static_cast<int> (
        juce::jlimit<sqlite3_int64> (-0x7fffffffLL - 1, 0x7fffffffLL, sqlite3_column_int64 (statement, column)));
}
} // namespace

std::optional<int> catalogCountOf (sqlite3* db, const char* sql)
{
    CatalogProbeStatement count (db, sql);
    if (!count.step())
        return std::nullopt;
    return saturatedCountColumn (count.get(), 0);
}

bool catalogTwoCountsOf (sqlite3* db, const char* sql, int& first, int& second)
{
    CatalogProbeStatement statement (db, sql);
    if (!statement.step())
        return false;
    first = saturatedCountColumn (statement.get(), 0);
    second = saturatedCountColumn (statement.get(), 1);
    return true;
}

int catalogCountFromVersion (const juce::var& value)
{
    const double d = static_cast<double> (value);
    if (!(d > 0.0))
        return 0;
    return static_cast<int> (std::min (d, 2147483647.0));
}

namespace
{
// A time after which SQLite's progress handler interrupts the running statement.
struct ProbeDeadline
{
    double endMs;

    static int interruptWhenDue (void* context)
    {
        return juce::Time::getMillisecondCounterHiRes() > static_cast<ProbeDeadline*> (context)->endMs ? 1 : 0;
    }
};
} // namespace

void SuiteState::closeCatalogDatabase()
{
    if (catalogDb != nullptr)
    {
        zevirCountsFromPacks = false;
        hasZevirPackCounts = false;
        samplerCountsFromPacks = false;
        hasSamplerPackCounts = false;
        packsHaveDrumCounts = false;
        hasDrumPackCounts = false;
        sqlite3_close_v2 (catalogDb);
        catalogDb = nullptr;
    }
}

bool SuiteState::shouldOpenCatalogLazily() const
{
    return catalogDb == nullptr && !updating.load() && catalogDbFile.getFullPathName().isNotEmpty() &&
           catalogDbFile.existsAsFile() && catalogDbFile.getSize() > minimumCatalogBytes;
}

void SuiteState::openCatalogDatabase()
{
    closeCatalogDatabase();

    if (catalogDbFile.getFullPathName().isEmpty() || !catalogDbFile.existsAsFile())
        return;

    sqlite3* db = nullptr;
    if (sqlite3_open_v2 (catalogDbFile.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX,
                         nullptr) != SQLITE_OK)
    {
        sqlite3_close_v2 (db);
        return;
    }
    catalogDb = db;
    hardenCatalogConnection (db);

    // Temporary tables (a product's count tables) live in memory: the connection is
    // read-only, and the temp store needs no write access to the catalog file.
    sqlite3_exec (db, "PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr);
    const auto cacheSize = "PRAGMA cache_size = -" + juce::String (juce::jmax (1, profile.catalogCacheKiB)) + ";";
    sqlite3_exec (db, cacheSize.toRawUTF8(), nullptr, nullptr, nullptr);
    const auto mmapSize =
        "PRAGMA mmap_size = " + juce::String (juce::jmax<juce::int64> (0, profile.catalogMmapBytes)) + ";";
    sqlite3_exec (db, mmapSize.toRawUTF8(), nullptr, nullptr, nullptr);

    const auto versionInfo = JsonFile::readObject (catalogVersionFile);
    if (auto* object = versionInfo.getDynamicObject())
        catalogVersion = object->hasProperty ("version") ? object->getProperty ("version").toString() : juce::String();

    // The probes and counts run under `catalogMutex`, which every query and every plug-in
    // load waits for: together they get a few seconds, then SQLite interrupts them and the
    // fallback figures stand in. The clock is read every 100 virtual-machine steps: a row
    // of a costly catalog can take milliseconds, so a coarser check would overrun the budget
    // by as many rows.
    ProbeDeadline deadline{juce::Time::getMillisecondCounterHiRes() + profile.catalogProbeBudgetMs};
    sqlite3_progress_handler (db, 100, &ProbeDeadline::interruptWhenDue, &deadline);

    if (profile.countCatalog != nullptr)
        profile.countCatalog (*this, db, versionInfo);

    sqlite3_progress_handler (db, 0, nullptr, nullptr); // the queries run unbounded

    // The warm-up worker may commit new indexes to the file while this connection reads:
    // a statement that meets its short write lock waits instead of failing.
    sqlite3_busy_timeout (db, 2000);
    requestCatalogWarmup();
}

void countLoopCatalog (SuiteState& state, sqlite3* db, const juce::var&)
{
    probeCatalogNames (db, "PRAGMA table_info(packs);", {{"loop_count", &state.hasPackLoopCount}}, true);
    probeCatalogNames (
        db, "PRAGMA table_info(sounds);",
        {{"ins_tags", &state.hasInsTags}, {"genre_tags", &state.hasGenreTags}, {"sound_group", &state.hasSoundGroup}},
        false);

    // A count that was taken is reported as it is, 0 included; the fallback figures stand in
    // only when the statement fails (a damaged or foreign file) or was interrupted.
    const auto& profile = state.getProfile();
    const auto loops = catalogCountOf (db, "SELECT COUNT(*) FROM sounds WHERE category = 'loop';");
    const auto packs = catalogCountOf (
        db, state.hasPackLoopCount ? "SELECT COUNT(*) FROM packs WHERE loop_count > 0;"
                                   : "SELECT COUNT(DISTINCT product_id) FROM sounds WHERE category = 'loop' "
                                     "AND product_id > 0;");
    state.catalogLoopCount = loops.has_value() ? *loops : profile.fallbackLoopCount;
    state.catalogLoopPackCount = packs.has_value() ? *packs : profile.fallbackLoopPackCount;
}
} // namespace deze
