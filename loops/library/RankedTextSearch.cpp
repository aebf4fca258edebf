#include "loops/library/RankedTextSearch.h"

#include "suite/state/SuiteState.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace deze::loops
{
namespace
{
// Ids above this are not given a slot in the table of loop ids (the catalog's ids are dense
// and far below it); such a catalog takes the joined statement instead.
constexpr juce::int64 maximumTableId = 16 * 1024 * 1024;
constexpr size_t maximumCachedTotals = 256;
// The ranked matches of this many expressions are kept per connection (SQLite's rank scores
// every match, about a microsecond each: a common word costs tens of milliseconds), and of
// no expression with more matches than a catalog's loops can give.
constexpr size_t maximumRankedExpressions = 4;
constexpr size_t maximumRankedMatches = 4 * 1024 * 1024;

constexpr uint8_t isLoopFlag = 1;
constexpr uint8_t hasDownloadsFlag = 2;

struct Candidate
{
    double rank;
    juce::int64 downloads;
    int id;
    bool hasDownloads;
};

// The ranked matches of one match expression over all loops: sorted up to `sortedCount`,
// the rest (all ranked at or after them) in no order yet.
struct RankedMatches
{
    std::string matchExpression;
    std::vector<Candidate> candidates;
    size_t sortedCount = 0;
    std::uint64_t lastUse = 0;
};

// What a search may keep about one open catalog connection.
struct ConnectionCache
{
    bool tableBuilt = false;
    bool tableUsable = false;
    std::vector<uint8_t> flags;         // by sound id
    std::vector<juce::int64> downloads; // by sound id
    std::unordered_map<std::string, int> totals;
    std::vector<RankedMatches> ranked; // the last few expressions searched over all loops
    std::uint64_t useCount = 0;
};

std::mutex storeMutex;
std::unordered_map<sqlite3*, std::unique_ptr<ConnectionCache>> store;

// Called by SQLite when the connection closes (on the thread that closes it, which holds
// `catalogMutex`); takes `storeMutex` briefly.
void forgetConnection (void* db)
{
    std::lock_guard<std::mutex> lock (storeMutex);
    store.erase (static_cast<sqlite3*> (db));
}

void neverCalled (sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_null (context);
}

// The cache of a connection, made on first use. A function registered on the connection
// carries the destructor that forgets the cache when the connection closes, so a later
// connection at the same address starts empty. Nothing when that registration fails.
ConnectionCache* cacheFor (sqlite3* db)
{
    {
        std::lock_guard<std::mutex> lock (storeMutex);
        if (const auto it = store.find (db); it != store.end())
            return it->second.get();
    }

    // Registered without `storeMutex`: SQLite takes the connection's own mutex here, and it
    // calls forgetConnection (which takes `storeMutex`) with that mutex held when the
    // connection closes, so holding `storeMutex` here would take the two in the opposite
    // order. Callers hold `catalogMutex`: nobody registers on this connection meanwhile.
    if (sqlite3_create_function_v2 (db, "deze_search_cache", 0, SQLITE_UTF8, db, neverCalled, nullptr, nullptr,
                                    forgetConnection) != SQLITE_OK)
        return nullptr;

    std::lock_guard<std::mutex> lock (storeMutex);
    return store.emplace (db, std::make_unique<ConnectionCache>()).first->second.get();
}

// Reads which sounds are loops and their downloads, by id. Both statements can be served by
// the catalog's indexes on category and on downloads alone.
bool buildTable (sqlite3* db, ConnectionCache& cache)
{
    juce::int64 maxId = 0;
    {
        CatalogStatement top (db, "SELECT max(id) FROM sounds;");
        if (!top || !top.step())
            return false;
        maxId = sqlite3_column_int64 (top.get(), 0);
    }
    if (maxId < 0 || maxId > maximumTableId)
        return false;

    const auto size = static_cast<size_t> (maxId) + 1;
    cache.flags.assign (size, 0);
    cache.downloads.assign (size, 0);

    const auto inRange = [size] (juce::int64 id) { return id >= 0 && static_cast<size_t> (id) < size; };

    CatalogStatement loops (db, "SELECT id FROM sounds WHERE category = 'loop';");
    if (!loops)
        return false;
    int rc = SQLITE_ERROR;
    while ((rc = sqlite3_step (loops.get())) == SQLITE_ROW)
    {
        const auto id = sqlite3_column_int64 (loops.get(), 0);
        if (!inRange (id))
            return false;
        cache.flags[static_cast<size_t> (id)] |= isLoopFlag;
    }
    if (rc != SQLITE_DONE)
        return false;

    CatalogStatement downloads (db, "SELECT id, downloads FROM sounds;");
    if (!downloads)
        return false;
    while ((rc = sqlite3_step (downloads.get())) == SQLITE_ROW)
    {
        const auto id = sqlite3_column_int64 (downloads.get(), 0);
        if (!inRange (id))
            return false;
        const int type = sqlite3_column_type (downloads.get(), 1);
        if (type == SQLITE_INTEGER)
        {
            cache.flags[static_cast<size_t> (id)] |= hasDownloadsFlag;
            cache.downloads[static_cast<size_t> (id)] = sqlite3_column_int64 (downloads.get(), 1);
        }
        else if (type != SQLITE_NULL)
            return false; // a real or text value sorts by rules this table does not keep
    }
    return rc == SQLITE_DONE;
}

// Builds the table of loop ids into `cache`, or leaves it empty when the table cannot stand in
// for the statements.
void buildOrClear (sqlite3* db, ConnectionCache& cache)
{
    cache.tableBuilt = true;
    cache.tableUsable = buildTable (db, cache);
    if (!cache.tableUsable)
    {
        cache.flags = {};
        cache.downloads = {};
    }
}

const ConnectionCache* loopTableFor (sqlite3* db)
{
    auto* cache = cacheFor (db);
    if (cache == nullptr)
        return nullptr;
    if (!cache->tableBuilt)
        buildOrClear (db, *cache); // no warm-up has handed one over
    return cache->tableUsable ? cache : nullptr;
}

// The catalog warm-up of "Deze Loops" builds the table on its own connection and hands it
// over, so that the first text search of a connection finds it ready.
const bool warmBuilderRegistered = []
{
    SuiteState::registerCatalogWarmBuilder (
        [] (const SuiteState& state, sqlite3* privateDb,
            const SuiteState::CatalogOpenFacts&) -> SuiteState::CatalogWarmInstall
        {
            if (state.getProfile().countCatalog != &countLoopCatalog)
                return {};
            auto built = std::make_shared<ConnectionCache>();
            buildOrClear (privateDb, *built);
            return [built] (SuiteState&, sqlite3* catalogDb)
            {
                auto* cache = cacheFor (catalogDb);
                if (cache == nullptr || cache->tableBuilt)
                    return;
                cache->tableBuilt = true;
                cache->tableUsable = built->tableUsable;
                cache->flags = std::move (built->flags);
                cache->downloads = std::move (built->downloads);
            };
        });
    return true;
}();

// "rank, s.downloads DESC" (NULL downloads last, as SQLite sorts NULL below every number),
// then the row id: the order in which the statement's sorter keeps rows of equal keys.
bool comesBefore (const Candidate& a, const Candidate& b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank;
    if (a.hasDownloads != b.hasDownloads)
        return a.hasDownloads;
    if (a.downloads != b.downloads)
        return a.downloads > b.downloads;
    return a.id < b.id;
}

// "s.downloads DESC, ((s.id * 2654435761) & 65535) ASC, s.id ASC" (NULL downloads last). Ids
// stay below 2^24, so the product stays well inside 64 bits, as SQLite computes it.
bool comesBeforeInPopularOrder (const Candidate& a, const Candidate& b)
{
    if (a.hasDownloads != b.hasDownloads)
        return a.hasDownloads;
    if (a.downloads != b.downloads)
        return a.downloads > b.downloads;
    const auto hashA = (static_cast<juce::int64> (a.id) * 2654435761LL) & 65535;
    const auto hashB = (static_cast<juce::int64> (b.id) * 2654435761LL) & 65535;
    if (hashA != hashB)
        return hashA < hashB;
    return a.id < b.id;
}

std::string totalKey (const juce::String& countSql, const std::vector<SqlValue>& values)
{
    std::string key = countSql.toStdString();
    for (const auto& v : values)
    {
        key += '\0';
        key += v.isInteger ? 'i' + std::to_string (v.integer) : 't' + v.text.toStdString();
    }
    return key;
}
} // namespace

bool isLoopIdTableBuilt (sqlite3* db)
{
    auto* cache = cacheFor (db);
    return cache != nullptr && cache->tableBuilt;
}

namespace
{
// The page [offset, offset + fetch) of `candidates`, whose first `sortedCount` are in their
// final order and ranked before all others; sorts only as far as the page needs.
template <typename Order>
RankedPage pageOf (std::vector<Candidate>& candidates, size_t& sortedCount, juce::int64 offset, int fetch, Order order)
{
    RankedPage page;
    page.total = static_cast<int> (candidates.size());
    const auto count = static_cast<juce::int64> (candidates.size());
    if (offset >= count)
        return page;

    const auto end = static_cast<size_t> (std::min<juce::int64> (count, offset + fetch));
    if (end > sortedCount)
    {
        std::partial_sort (candidates.begin() + static_cast<std::ptrdiff_t> (sortedCount),
                           candidates.begin() + static_cast<std::ptrdiff_t> (end), candidates.end(), order);
        sortedCount = end;
    }
    page.ids.reserve (end - static_cast<size_t> (offset));
    for (auto i = static_cast<size_t> (offset); i < end; ++i)
        page.ids.push_back (candidates[i].id);
    return page;
}

// One pass over the matches of the expression, tested against the table of loop ids; with
// `ranked`, each match's rank is read as well (SQLite scores every match for it).
bool collectLoopMatches (sqlite3* db, const ConnectionCache& table, const juce::String& matchExpression, bool ranked,
                         std::vector<Candidate>& candidates)
{
    CatalogStatement matches (db, ranked ? "SELECT rowid, rank FROM sounds_fts WHERE sounds_fts MATCH ?;"
                                         : "SELECT rowid FROM sounds_fts WHERE sounds_fts MATCH ?;");
    if (!matches)
        return false;
    matches.bind ({SqlValue::ofText (matchExpression)});
    const auto size = static_cast<juce::int64> (table.flags.size());
    int rc = SQLITE_ERROR;
    while ((rc = sqlite3_step (matches.get())) == SQLITE_ROW)
    {
        const auto id = sqlite3_column_int64 (matches.get(), 0);
        if (id < 0 || id >= size)
            continue;
        const auto flags = table.flags[static_cast<size_t> (id)];
        if ((flags & isLoopFlag) == 0)
            continue;
        candidates.push_back ({ranked ? sqlite3_column_double (matches.get(), 1) : 0.0,
                               table.downloads[static_cast<size_t> (id)], static_cast<int> (id),
                               (flags & hasDownloadsFlag) != 0});
    }
    return rc == SQLITE_DONE;
}

// The page of the matches of an expression over all loops in one of the orders, through the
// connection's kept matches (`ranked` picks the rank order, else the popular order).
template <typename Order>
std::optional<RankedPage> loopMatchesPage (sqlite3* db, const juce::String& matchExpression, bool ranked,
                                           juce::int64 offset, int fetch, Order order)
{
    auto& cache = *cacheFor (db);
    const auto key = (ranked ? "r" : "p") + matchExpression.toStdString();
    auto entry = std::find_if (cache.ranked.begin(), cache.ranked.end(),
                               [&] (const RankedMatches& r) { return r.matchExpression == key; });
    if (entry == cache.ranked.end())
    {
        RankedMatches fresh;
        fresh.matchExpression = key;
        if (!collectLoopMatches (db, cache, matchExpression, ranked, fresh.candidates))
            return std::nullopt;
        if (fresh.candidates.size() > maximumRankedMatches)
            return pageOf (fresh.candidates, fresh.sortedCount, offset, fetch, order);
        if (cache.ranked.size() >= maximumRankedExpressions)
            cache.ranked.erase (std::min_element (cache.ranked.begin(), cache.ranked.end(),
                                                  [] (const RankedMatches& a, const RankedMatches& b)
                                                  { return a.lastUse < b.lastUse; }));
        cache.ranked.push_back (std::move (fresh));
        entry = cache.ranked.end() - 1;
    }
    entry->lastUse = ++cache.useCount;
    return pageOf (entry->candidates, entry->sortedCount, offset, fetch, order);
}
} // namespace

std::optional<RankedPage> runPopularTextSearch (sqlite3* db, const juce::String& matchExpression, juce::int64 offset,
                                                int fetch)
{
    if (loopTableFor (db) == nullptr)
        return std::nullopt;
    return loopMatchesPage (db, matchExpression, false, offset, fetch, comesBeforeInPopularOrder);
}

std::optional<RankedPage> runRankedTextSearch (sqlite3* db, const juce::String& matchExpression,
                                               const juce::String& conditions, bool loopCategoryOnly,
                                               const std::vector<SqlValue>& values, juce::int64 offset, int fetch)
{
    // Over all loops the matches depend on the expression alone: a later page or a repeat of
    // a recent expression reads the kept ranking instead of scoring every match again.
    if (loopCategoryOnly && loopTableFor (db) != nullptr)
        return loopMatchesPage (db, matchExpression, true, offset, fetch, comesBefore);

    std::vector<Candidate> candidates;
    CatalogStatement matches (db, "SELECT s.id, sounds_fts.rank, s.downloads FROM sounds_fts CROSS JOIN sounds s "
                                  "ON sounds_fts.rowid = s.id WHERE sounds_fts MATCH ? AND " +
                                      conditions + ";");
    if (!matches)
        return std::nullopt;
    matches.bind (values);
    int rc = SQLITE_ERROR;
    while ((rc = sqlite3_step (matches.get())) == SQLITE_ROW)
    {
        const int type = sqlite3_column_type (matches.get(), 2);
        if (type != SQLITE_INTEGER && type != SQLITE_NULL)
            return std::nullopt;
        candidates.push_back ({sqlite3_column_double (matches.get(), 1), sqlite3_column_int64 (matches.get(), 2),
                               sqlite3_column_int (matches.get(), 0), type == SQLITE_INTEGER});
    }
    if (rc != SQLITE_DONE)
        return std::nullopt;
    size_t sortedCount = 0;
    return pageOf (candidates, sortedCount, offset, fetch, comesBefore);
}

std::optional<std::vector<int>> seededLoopPage (sqlite3* db, juce::int64 seed, juce::int64 offset, int fetch)
{
    const auto* table = loopTableFor (db);
    if (table == nullptr)
        return std::nullopt;

    // Ids stay below 2^24 and the seed is an int32, so the product cannot leave 64 bits
    // (SQLite would turn it into a real there).
    struct Keyed
    {
        juce::int64 key;
        int id;
    };
    std::vector<Keyed> loops;
    loops.reserve (table->flags.size());
    for (size_t id = 0; id < table->flags.size(); ++id)
        if ((table->flags[id] & isLoopFlag) != 0)
        {
            const auto i = static_cast<juce::int64> (id);
            loops.push_back ({((i * 1103515245 + seed) & 2147483647) % 1000003, static_cast<int> (id)});
        }

    std::vector<int> ids;
    const auto count = static_cast<juce::int64> (loops.size());
    if (offset >= count)
        return ids;
    const auto end = static_cast<size_t> (std::min<juce::int64> (count, offset + fetch));
    std::partial_sort (loops.begin(), loops.begin() + static_cast<std::ptrdiff_t> (end), loops.end(),
                       [] (const Keyed& a, const Keyed& b) { return a.key != b.key ? a.key < b.key : a.id < b.id; });
    ids.reserve (end - static_cast<size_t> (offset));
    for (auto i = static_cast<size_t> (offset); i < end; ++i)
        ids.push_back (loops[i].id);
    return ids;
}

std::optional<int> cachedCatalogTotal (sqlite3* db, const juce::String& countSql, const std::vector<SqlValue>& values)
{
    auto* cache = cacheFor (db);
    if (cache == nullptr)
        return std::nullopt;
    const auto it = cache->totals.find (totalKey (countSql, values));
    if (it == cache->totals.end())
        return std::nullopt;
    return it->second;
}

void rememberCatalogTotal (sqlite3* db, const juce::String& countSql, const std::vector<SqlValue>& values, int total)
{
    auto* cache = cacheFor (db);
    if (cache == nullptr)
        return;
    if (cache->totals.size() >= maximumCachedTotals)
        cache->totals.clear();
    cache->totals[totalKey (countSql, values)] = total;
}
} // namespace deze::loops
