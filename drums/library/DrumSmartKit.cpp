#include "drums/library/DrumSmartKit.h"

#include "drums/library/DrumBrowseTable.h"
#include "drums/library/DrumOneShotSearch.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/CatalogConditionTable.h"
#include "suite/catalog/CatalogStatement.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/CatalogIndexes.h"
#include "suite/state/SuiteState.h"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <vector>

namespace deze::drums
{
namespace
{
constexpr int candidatesPerStatement = 32;

// Counts candidate statements for the module's whole life, so two statements in the same
// clock tick still get different seeds.
std::atomic<std::uint64_t> candidateCounter{0};

bool isNoGenre (const juce::String& genre)
{
    return genre.isEmpty() || genre.toLowerCase() == "all";
}

int packIdOf (const juce::var& sound)
{
    const auto product = sound["product"];
    return product.isObject() ? varToInt (product["id"]) : 0;
}

struct KitRequest
{
    juce::String genre{"all"};
    int packId = 0;
    std::vector<int> excludeIds;
    const juce::Array<juce::var>* locked = nullptr;
    const juce::Array<juce::var>* roles = nullptr;
};

KitRequest readKitRequest (const juce::var& request)
{
    const auto* o = request.getDynamicObject();
    KitRequest r;
    if (const auto genre = firstPresent (o, {"genre", "style"}))
        r.genre = genre->toString().trim();
    const auto mood = valueOr (o, "mood").toString().trim();
    if (isNoGenre (r.genre) && !isNoGenre (mood))
        r.genre = mood;
    r.packId = varToInt (valueOr (o, "packId", 0));
    if (const auto* ids = valueOr (o, "excludeIds").getArray())
        for (const auto& id : *ids)
            r.excludeIds.push_back (varToInt (id));
    r.locked = valueOr (o, "locked").getArray();
    r.roles = valueOr (o, "roles").getArray();
    return r;
}
} // namespace

std::uint32_t smartKitSeed (std::uint64_t n, std::int64_t ticks) noexcept
{
    const std::uint64_t mixed = static_cast<std::uint64_t> (ticks) ^ (n * 506952113u - 11895787u);
    return static_cast<std::uint32_t> (mixed & 0x3fffffffu) + 1u;
}

std::vector<juce::var> kitCandidates (SuiteState& state, const juce::String& role, const juce::String& genre,
                                      int packId, std::uint32_t seed, const DrumSoundContext& context, bool fromTable,
                                      std::unique_lock<std::mutex>* lock)
{
    std::vector<juce::var> candidates;
    candidates.reserve (candidatesPerStatement);
    const auto make = [&] (sqlite3_stmt* row) { return drumSoundRowToJson (row, context); };
    const bool withGenre = !isNoGenre (genre);

    // The lane's candidates come from the table in memory, genre included (with the lock let
    // go when the caller lends it), and only their rows are read.
    if (const auto table = fromTable ? drumConditionTable (state) : nullptr)
    {
        if (lock != nullptr)
            lock->unlock();
        const auto ids = kitCandidatesFromTable (*table, role, withGenre ? genre : juce::String(), packId, seed,
                                                 candidatesPerStatement);
        if (lock != nullptr)
        {
            *lock = lockCatalogForWorker (state);
            // An update may have swapped the catalog meanwhile: its own table, or the statement.
            if (state.catalogDb == nullptr)
                return candidates;
            if (drumConditionTable (state) != table)
                return kitCandidates (state, role, genre, packId, seed, context, fromTable, lock);
        }
        if (ids)
        {
            readRowsInOrder (state.catalogDb, drumSoundSelectColumns, *ids, make, candidates);
            return candidates;
        }
    }

    juce::StringArray conditions{"s.category = 'one-shot'", "(" + roleFilterSql (role) + ")"};
    if (packId >= 1)
        conditions.add ("s.product_id = " + juce::String (packId));
    if (withGenre)
        conditions.add ("(s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?)");

    const auto statementFrom = [&] (const char* table)
    {
        return juce::String ("SELECT ") + drumSoundSelectColumns + " FROM " + table + " WHERE " +
               conditions.joinIntoString (" AND ") + " ORDER BY (((s.id * 1103515245 + " + juce::String (seed) +
               ") & 2147483647) % 1000003) ASC LIMIT " + juce::String (candidatesPerStatement) + ";";
    };
    // The planner does not know that the title index spares the table reads (both indexes
    // narrow the rows alike), so it is named; a catalog copy without it (not warmed up yet,
    // or a schema that could not take it) runs the same statement without it.
    auto rows = std::make_unique<CatalogStatement> (state.catalogDb,
                                                    statementFrom ("sounds s INDEXED BY idx_sounds_group_titles"));
    if (!*rows)
        rows = std::make_unique<CatalogStatement> (state.catalogDb, statementFrom ("sounds s"));
    if (!*rows)
        return candidates;
    if (withGenre)
    {
        const auto pattern = SqlValue::ofText ("%" + genre + "%");
        rows->bind ({pattern, pattern, pattern});
    }
    while (rows->step())
        candidates.push_back (make (rows->get()));
    return candidates;
}

std::optional<juce::var> pickKitCandidate (SuiteState& state, const juce::String& role, const juce::String& genre,
                                           int packId, SmartKitPicks& picks, const DrumSoundContext& context,
                                           std::unique_lock<std::mutex>* lock)
{
    const auto n = candidateCounter.fetch_add (1, std::memory_order_relaxed);
    const auto seed = smartKitSeed (n, juce::Time::getHighResolutionTicks());
    const auto candidates = kitCandidates (state, role, genre, packId, seed, context, true, lock);
    if (candidates.empty())
        return std::nullopt;

    const auto excluded = [&] (const juce::var& sound) { return picks.excludedIds.count (varToInt (sound["id"])) > 0; };
    const auto accept = [&] (const juce::var& sound)
    {
        picks.excludedIds.insert (varToInt (sound["id"]));
        ++picks.packUses[packIdOf (sound)];
        return sound;
    };

    // A pack no other lane uses yet, unless a pack was asked for; then any sound not taken.
    for (const auto& sound : candidates)
        if (!excluded (sound))
        {
            const auto uses = picks.packUses.find (packIdOf (sound));
            if (packId >= 1 || uses == picks.packUses.end() || uses->second == 0)
                return accept (sound);
        }
    for (const auto& sound : candidates)
        if (!excluded (sound))
            return accept (sound);
    return candidates.front();
}

juce::var buildSmartKit (SuiteState& state, const juce::var& request)
{
    const auto context = DrumSoundContext::of (state);
    const auto notReady = [] { return makeObject ({{"success", false}, {"error", "Catalog database not ready"}}); };
    // The lanes read the warm-up's table: a first call after an open waits for it, off the lock.
    auto lock = lockCatalogAfterWarmup (state);
    if (!drumCatalogReady (state))
        return notReady();

    const auto r = readKitRequest (request);
    SmartKitPicks picks;
    picks.excludedIds.insert (r.excludeIds.begin(), r.excludeIds.end());

    juce::Array<juce::var> lanes;
    if (r.roles != nullptr)
        for (int i = 0; i < r.roles->size(); ++i)
        {
            const auto& element = r.roles->getReference (i);
            const auto* object = element.getDynamicObject();
            const auto role = object != nullptr ? object->getProperty ("role").toString() : element.toString();

            bool locked = false;
            if (r.locked != nullptr && i < r.locked->size() && static_cast<bool> (r.locked->getReference (i)))
                locked = true;
            else if (object != nullptr && object->hasProperty ("locked"))
                locked = static_cast<bool> (object->getProperty ("locked"));
            if (locked)
            {
                lanes.add (makeObject ({{"laneIndex", i}, {"locked", true}}));
                continue;
            }

            // Each lane takes the catalog on its own, and lets it go while it picks its candidates
            // from the table: a kit never holds it across its lanes.
            if (!lock.owns_lock())
            {
                lock = lockCatalogForWorker (state);
                if (!drumCatalogReady (state))
                    return notReady();
            }
            auto sound = pickKitCandidate (state, role, r.genre, r.packId, picks, context, &lock);
            if (!sound && !isNoGenre (r.genre) && state.catalogDb != nullptr)
                sound = pickKitCandidate (state, role, "all", r.packId, picks, context, &lock);
            if (!sound && r.packId >= 1 && state.catalogDb != nullptr)
                sound = pickKitCandidate (state, role, "all", 0, picks, context, &lock);
            if (state.catalogDb == nullptr)
                return notReady();
            lock.unlock();

            if (sound)
            {
                auto* object = sound->getDynamicObject();
                object->setProperty ("laneIndex", i);
                object->setProperty ("locked", false);
                lanes.add (*sound);
            }
            else
                lanes.add (juce::var());
        }
    return makeObject ({{"success", true}, {"lanes", lanes}});
}
} // namespace deze::drums
