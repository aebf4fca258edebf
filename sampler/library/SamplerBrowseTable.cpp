#include "sampler/library/SamplerBrowseTable.h"

#include "sampler/library/SamplerCatalog.h"
#include "sampler/library/SamplerSearchFilters.h"
#include "suite/catalog/CatalogConditionTable.h"
#include "suite/catalog/CatalogTextIndex.h"
#include "suite/state/CatalogProbes.h"
#include "suite/state/SuiteState.h"

namespace deze::sampler
{
namespace
{
// Every value of the fixed filters (instrument categories, moods, keys, named genres).
const char* const categories[] = {"808_sub",       "plucks_bells", "lush_pads", "keys_lofi",        "synth_leads",
                                  "strings_brass", "chords_stabs", "vocal",     "transient_texture"};
const char* const moods[] = {"warm", "dark", "dreamy", "bright", "analog", "aggressive"};
const char* const keys[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const char* const genres[] = {"dnb", "lofi", "ambient", "synthwave", "trap", "house"};

CatalogConditionTableSpec tableSpec (bool hasSoundGroup, bool hasInsTags, bool hasGenreTags, bool countsFromPacks)
{
    CatalogConditionTableSpec spec;
    spec.universe = tonalOneShotWhere (hasSoundGroup, hasInsTags, countsFromPacks);
    // Written as `appendTonalFilterClauses` writes them, so a request's clauses find them.
    for (const auto* category : categories)
        spec.conditions.push_back ({"(" + instrumentCategoryFilterSql (hasInsTags, hasSoundGroup, category) + ")", {}});
    for (const auto* mood : moods)
        spec.conditions.push_back ({moodFilterSql (mood), {}});
    for (const auto* key : keys)
        spec.conditions.push_back ({keyFilterSql (key), {}});
    juce::StringArray noValues;
    for (const auto* genre : genres)
        spec.conditions.push_back ({genreFilterSql (hasGenreTags, genre, noValues), {}});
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
                privateDb, tableSpec (facts.hasSoundGroup, facts.hasInsTags, facts.hasGenreTags, countsFromPacks));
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

std::optional<TonalTablePage> tonalPageFromTable (const SuiteState& state, const TonalSearchQuery& q, juce::int64 seed)
{
    const auto table = tonalTableOf (state);
    CatalogConditionTable::Selection selection;
    if (table == nullptr || q.ids.has_value() ||
        !selectFilters (state, *table, q.instrumentCategory, q.mood, q.key, q.genre, selection))
        return std::nullopt;
    if (q.packId > 0)
        selection.productId = q.packId;
    if (!table->answers (selection))
        return std::nullopt;

    std::vector<juce::int64> matches;
    if (const auto fts = q.text.isNotEmpty() ? sanitizeFtsTokens (q.text) : juce::String(); fts.isNotEmpty())
    {
        const auto index = catalogTextIndexOf (state.catalogDb);
        if (index == nullptr ||
            !index->forEachMatch (fts, false, [&] (const TextMatch& m) { matches.push_back (m.id); }))
            return std::nullopt;
        selection.onlyIds = &matches;
    }

    std::optional<size_t> order;
    if (q.seededSort())
    {
        if (!CatalogConditionTable::seedInRange (seed))
            return std::nullopt;
    }
    else
    {
        // The requested ids' order needs ids, which this path never has: the rest as planned.
        const auto* text = q.sort == "newest"                                          ? newestOrderSql
                           : (q.sort == "alpha" || q.sort == "az" || q.sort == "name") ? alphaOrderSql
                           : q.packId > 0                                              ? packPopularOrderSql
                                                                                       : popularOrderSql;
        order = table->orderIndex (text);
        if (!order)
            return std::nullopt;
    }

    auto rows = table->select (selection);
    TonalTablePage page;
    page.total = static_cast<int> (rows.size());
    page.ids = order ? table->pageInOrder (std::move (rows), *order, q.offset(), q.limit)
                     : table->pageInSeededOrder (std::move (rows), seed, std::nullopt, q.offset(), q.limit);
    return page;
}
} // namespace deze::sampler
