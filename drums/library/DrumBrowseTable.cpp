/*
 * Builds an in-memory table of the one-shots during the catalog warm-up and answers listings and
 * smart kit candidates from it. A static initialiser registers the builder, which reads the table
 * on a private connection and returns a step that installs it on the catalog's connection. Later
 * requests fetch the table through `drumTableOf` and turn their role, texts and pack into a
 * selection. Conditions, orders and columns are looked up by their SQL text, so the builder and
 * the lookups must share the same constants and `roleCondition`. A failed lookup gives no answer
 * at all, not a listing with a filter missing.
 */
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
// Also identifies the table: `drumTableOf` accepts a table only when its universe equals this
// text.
const char* const oneShots = "s.category = 'one-shot'";
const char* const drumGroup = "s.sound_group = 'drums'";
// The order in which the smart kit's candidate statement walks the one-shots (its index on
// category, sound group and title): SQLite keeps rows of equal seeded keys in that order.
const char* const kitWalkOrderSql = "s.sound_group, s.title, s.id";

// The columns a style, mood or genre is looked for in, as the statements test them:
// "(s.tags LIKE ? OR s.title LIKE ? OR s.product_title LIKE ?)" with "%text%".
const char* const genreColumns[] = {"s.tags", "s.title", "s.product_title"};

// Every role the role table names, and one it does not (the generic test).
const char* const roles[] = {"kick",   "sub808", "snare", "clap", "rim",   "chat",  "ohat", "hihat",
                             "cymbal", "tom",    "perc",  "fx",   "foley", "vocal", "stab", "drums"};

// Writes the condition both for the warm-up and for the lookups; if the two sides differed in
// text, `conditionIndex` would not find the role.
juce::String roleCondition (const juce::String& role)
{
    return "(" + roleFilterSql (role) + ")";
}

// Expects a plain name without quotes, since it goes into the statement as it is. A statement that
// cannot run counts as "no index".
bool hasIndex (sqlite3* db, const char* name)
{
    CatalogProbeStatement probe (
        db, (juce::String ("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = '") + name + "';").toRawUTF8());
    return probe.step();
}

// The value is not read; initialising it is what registers the builder.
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
            // Without this index the statement's ties need not follow the walk order, so the order
            // is left out and `kitCandidatesFromTable` returns nothing.
            if (hasIndex (privateDb, "idx_sounds_group_titles"))
                spec.orders.push_back (kitWalkOrderSql);
            for (const auto* column : genreColumns)
                spec.likeColumns.push_back (column);
            auto table = CatalogConditionTable::read (privateDb, spec);
            if (table == nullptr)
                return {};
            // The captured pointer keeps the table alive until the install step runs, which puts
            // it on the catalog's connection, not on the private one it was read from.
            return [table] (SuiteState&, sqlite3* catalogDb) { installCatalogConditionTable (catalogDb, table); };
        });
    return true;
}();

// Empty and "all" in any case ("All", "ALL") mean no filter.
bool filtersText (const juce::String& value)
{
    return value.isNotEmpty() && value.toLowerCase() != "all";
}

std::shared_ptr<const CatalogConditionTable> drumTableOf (const SuiteState& state)
{
    auto table = catalogConditionTableOf (state.catalogDb);
    return table != nullptr && table->universe() == oneShots ? table : nullptr;
}

// Adds the test of `text` in the genre columns ("%text%") to `selection`; false when the
// table does not hold those columns.
bool addGenreTest (const CatalogConditionTable& table, const juce::String& text,
                   CatalogConditionTable::Selection& selection)
{
    CatalogConditionTable::LikeTest test;
    for (const auto* column : genreColumns)
    {
        // An unknown column returns before `selection` is touched, so a failed call leaves no
        // half-built test behind.
        const auto index = table.likeColumnIndex (column);
        if (!index)
            return false;
        test.columns.push_back (*index);
    }
    test.pattern = ("%" + text + "%").toStdString();
    selection.likes.push_back (std::move (test));
    return true;
}
} // namespace

std::optional<CatalogTableQuery> drumQueryOfTable (const SuiteState& state, const DrumSearchRequest& r)
{
    const auto table = drumTableOf (state);
    if (table == nullptr || r.ids.has_value())
        return std::nullopt;

    // The conditions as `planDrumSearch` writes them.
    CatalogConditionTable::Selection selection;
    for (const auto* text : {&r.style, &r.mood})
        if (filtersText (*text) && !addGenreTest (*table, *text, selection))
            return std::nullopt;
    std::optional<CatalogCondition> condition;
    // "kick" takes its role condition, "all" and "drums" take the drum group, and "any" takes no
    // condition, which leaves every one-shot in.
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
    // Only a positive id narrows the selection to one pack.
    if (r.packId > 0)
        selection.productId = r.packId;
    return catalogTableQuery (table, state.catalogDb, std::move (selection),
                              {sanitiseFtsToken (r.query), r.sort, r.packId != 0, r.seed, r.offset, r.limit});
}

std::shared_ptr<const CatalogConditionTable> drumConditionTable (const SuiteState& state)
{
    return drumTableOf (state);
}

std::optional<std::vector<juce::int64>> kitCandidatesFromTable (const CatalogConditionTable& table,
                                                                const juce::String& role, const juce::String& genre,
                                                                int packId, std::uint32_t seed, int limit)
{
    // Here "drums" is looked up as a role condition like the others, not as the drum group that
    // `drumQueryOfTable` uses for it.
    const auto condition = table.conditionIndex ({roleCondition (role), {}});
    const auto walk = table.orderIndex (kitWalkOrderSql);
    if (!condition || !walk)
        return std::nullopt;

    CatalogConditionTable::Selection selection;
    selection.conditions.push_back (*condition);
    if (packId >= 1)
        selection.productId = packId;
    // Only an empty genre skips the test; unlike a style or mood, "all" would be searched for as
    // "%all%".
    if (genre.isNotEmpty() && !addGenreTest (table, genre, selection))
        return std::nullopt;
    // Asked before selecting, because columns that are found may still hold texts the table cannot
    // test.
    if (!table.answers (selection))
        return std::nullopt;
    // `walk` ranks the rows whose seeded keys are equal, so the same seed gives the same order as
    // the statement.
    return table.pageInSeededOrder (table.select (selection), seed, walk, 0, limit);
}

std::optional<std::vector<juce::int64>> kitCandidatesFromTable (const SuiteState& state, const juce::String& role,
                                                                const juce::String& genre, int packId,
                                                                std::uint32_t seed, int limit)
{
    // This local pointer shares ownership, so the table outlives the call below.
    const auto table = drumTableOf (state);
    if (table == nullptr)
        return std::nullopt;
    return kitCandidatesFromTable (*table, role, genre, packId, seed, limit);
}
} // namespace deze::drums
