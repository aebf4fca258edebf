#include "sampler/library/SamplerBrowseTable.h"

#include "sampler/library/SamplerCatalog.h"
#include "sampler/library/SamplerSearchFilters.h"
#include "suite/catalog/CatalogConditionTable.h"
#include "suite/state/CatalogProbes.h"
#include "suite/state/SuiteState.h"

namespace deze::sampler
{
namespace
{
// The instrument categories the page and the patch inspirer filter by. Moods, keys and genres
// (which the page never sends) keep their statements: each condition read costs the warm-up a
// pass of LIKE tests over every tonal one-shot.
const char* const categories[] = {"808_sub",       "plucks_bells", "lush_pads", "keys_lofi",        "synth_leads",
                                  "strings_brass", "chords_stabs", "vocal",     "transient_texture"};

CatalogConditionTableSpec tableSpec (bool hasSoundGroup, bool hasInsTags, bool countsFromPacks)
{
    CatalogConditionTableSpec spec;
    spec.universe = tonalOneShotWhere (hasSoundGroup, hasInsTags, countsFromPacks);
    // Written as `appendTonalFilterClauses` writes them, so a request's clauses find them.
    for (const auto* category : categories)
        spec.conditions.push_back ({"(" + instrumentCategoryFilterSql (hasInsTags, hasSoundGroup, category) + ")", {}});
    spec.orders = {popularOrderSql, packPopularOrderSql, newestOrderSql, alphaOrderSql};
    return spec;
}

// The warm-up reads the table on its own connection, off the catalog lock.
const bool tableWarmupRegistered = []
{
    SuiteState::registerCatalogWarmBuilder (
        [] (const SuiteState& state, sqlite3* privateDb,
            const SuiteState::CatalogOpenFacts& facts) -> SuiteState::CatalogWarmInstall
        {
            if (state.getProfile().countCatalog != &countSamplerCatalog)
                return {};
            int sounds = 0, packs = 0;
            const bool countsFromPacks = samplerPackCountsFromPacks (privateDb, sounds, packs);
            auto table = CatalogConditionTable::read (
                privateDb, tableSpec (facts.hasSoundGroup, facts.hasInsTags, countsFromPacks));
            if (table == nullptr)
                return {};
            return [table] (SuiteState&, sqlite3* catalogDb) { installCatalogConditionTable (catalogDb, table); };
        });
    return true;
}();
} // namespace

namespace
{
// The connection's table when it holds the tonal one-shots of the open catalog.
std::shared_ptr<const CatalogConditionTable> tonalTableOf (const SuiteState& state)
{
    auto table = catalogConditionTableOf (state.catalogDb);
    return table != nullptr && table->universe() == tonalOneShotWhere (state) ? table : nullptr;
}

// The table's conditions for the filters, as `appendTonalFilterClauses` writes them; false
// when one is not in the table (a free genre binds its patterns).
bool selectFilters (const SuiteState& state, const CatalogConditionTable& table, const juce::String& category,
                    const juce::String& mood, const juce::String& key, const juce::String& genre,
                    CatalogConditionTable::Selection& selection)
{
    TonalFilterClauses filters;
    appendTonalFilterClauses (state, category, mood, key, genre, filters);
    if (!filters.textParams.isEmpty())
        return false;
    for (const auto& clause : filters.clauses)
    {
        const auto index = table.conditionIndex ({clause, {}});
        if (!index)
            return false;
        selection.conditions.push_back (*index);
    }
    return true;
}
} // namespace

std::optional<std::vector<juce::int64>> tonalPickFromTable (const SuiteState& state, const juce::String& category,
                                                            const juce::String& genre, const juce::String& mood,
                                                            const juce::String& key, juce::int64 seed, int limit)
{
    const auto table = tonalTableOf (state);
    CatalogConditionTable::Selection selection;
    if (table == nullptr || !CatalogConditionTable::seedInRange (seed) ||
        !selectFilters (state, *table, category, mood, key, genre, selection))
        return std::nullopt;
    return table->pageInSeededOrder (table->select (selection), seed, std::nullopt, 0, limit);
}

std::optional<CatalogTableQuery> tonalQueryOfTable (const SuiteState& state, const TonalSearchQuery& q,
                                                    juce::int64 seed)
{
    const auto table = tonalTableOf (state);
    CatalogConditionTable::Selection selection;
    if (table == nullptr || q.ids.has_value() ||
        !selectFilters (state, *table, q.instrumentCategory, q.mood, q.key, q.genre, selection))
        return std::nullopt;
    if (q.packId > 0)
        selection.productId = q.packId;
    // The requested ids' order needs ids, which this path never has: the rest as planned.
    return catalogTableQuery (table, state.catalogDb, std::move (selection),
                              {q.text.isNotEmpty() ? sanitizeFtsTokens (q.text) : juce::String(), q.sort, q.packId > 0,
                               seed, q.offset(), q.limit});
}
} // namespace deze::sampler
