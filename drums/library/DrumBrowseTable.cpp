#include "drums/library/DrumBrowseTable.h"

#include "drums/engine/DrumRoleClassifier.h"
#include "drums/library/DrumCatalog.h"
#include "suite/catalog/CatalogConditionTable.h"
#include "suite/catalog/CatalogSearchText.h"
#include "suite/state/CatalogProbes.h"
#include "suite/state/SuiteState.h"

namespace deze::drums
{
namespace
{
const char* const oneShots = "s.category = 'one-shot'";
const char* const drumGroup = "s.sound_group = 'drums'";
// The order in which the smart kit's candidate statement walks the one-shots (its index on
// category, sound group and title): SQLite keeps rows of equal seeded keys in that order.
const char* const kitWalkOrderSql = "s.sound_group, s.title, s.id";

// Every role the role table names, and one it does not (the generic test).
const char* const roles[] = {"kick",   "sub808", "snare", "clap", "rim",   "chat",  "ohat", "hihat",
                             "cymbal", "tom",    "perc",  "fx",   "foley", "vocal", "stab", "drums"};

juce::String roleCondition (const juce::String& role)
{
    return "(" + roleFilterSql (role) + ")";
}

bool hasIndex (sqlite3* db, const char* name)
{
    CatalogProbeStatement probe (
        db, (juce::String ("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = '") + name + "';").toRawUTF8());
    return probe.step();
}

const bool tableWarmupRegistered = []
{
    SuiteState::registerCatalogWarmBuilder (
        [] (const SuiteState& state, sqlite3* privateDb,
            const SuiteState::CatalogOpenFacts&) -> SuiteState::CatalogWarmInstall
        {
            if (state.getProfile().countCatalog != &countDrumCatalog)
                return {};
            // The role conditions call the classifier, which this connection needs too.
            registerRoleMatchFunction (privateDb);
            CatalogConditionTableSpec spec;
            spec.universe = oneShots;
            spec.conditions.push_back ({drumGroup, {}});
            for (const auto* role : roles)
                spec.conditions.push_back ({roleCondition (role), {}});
            spec.orders = {popularOrderSql, packPopularOrderSql, newestOrderSql, alphaOrderSql};
            if (hasIndex (privateDb, "idx_sounds_group_titles"))
                spec.orders.push_back (kitWalkOrderSql);
            auto table = CatalogConditionTable::read (privateDb, spec);
            if (table == nullptr)
                return {};
            return [table] (SuiteState&, sqlite3* catalogDb) { installCatalogConditionTable (catalogDb, table); };
        });
    return true;
}();

bool filtersText (const juce::String& value)
{
    return value.isNotEmpty() && value.toLowerCase() != "all";
}

std::shared_ptr<const CatalogConditionTable> drumTableOf (const SuiteState& state)
{
    auto table = catalogConditionTableOf (state.catalogDb);
    return table != nullptr && table->universe() == oneShots ? table : nullptr;
}
} // namespace

std::optional<CatalogTableQuery> drumQueryOfTable (const SuiteState& state, const DrumSearchRequest& r)
{
    const auto table = drumTableOf (state);
    if (table == nullptr || r.ids.has_value() || filtersText (r.style) || filtersText (r.mood))
        return std::nullopt;

    // The conditions as `planDrumSearch` writes them.
    CatalogConditionTable::Selection selection;
    std::optional<CatalogCondition> condition;
    if (r.role != "all" && r.role != "any" && r.role != "drums")
        condition = CatalogCondition{roleCondition (r.role), {}};
    else if (r.role != "any")
        condition = CatalogCondition{drumGroup, {}};
    if (condition)
    {
        const auto index = table->conditionIndex (*condition);
        if (!index)
            return std::nullopt;
        selection.conditions.push_back (*index);
    }
    if (r.packId > 0)
        selection.productId = r.packId;
    return catalogTableQuery (table, state.catalogDb, std::move (selection),
                              {sanitiseFtsToken (r.query), r.sort, r.packId != 0, r.seed, r.offset, r.limit});
}

std::optional<std::vector<juce::int64>> kitCandidatesFromTable (const SuiteState& state, const juce::String& role,
                                                                int packId, std::uint32_t seed, int limit)
{
    const auto table = drumTableOf (state);
    if (table == nullptr)
        return std::nullopt;
    const auto condition = table->conditionIndex ({roleCondition (role), {}});
    const auto walk = table->orderIndex (kitWalkOrderSql);
    if (!condition || !walk)
        return std::nullopt;

    CatalogConditionTable::Selection selection;
    selection.conditions.push_back (*condition);
    if (packId >= 1)
        selection.productId = packId;
    if (!table->answers (selection))
        return std::nullopt;
    return table->pageInSeededOrder (table->select (selection), seed, walk, 0, limit);
}
} // namespace deze::drums
