/*
 * Chooses one sound at random for a caller that picks several in a row and wants them to differ.
 * One drawn seed fixes an order, a short list of candidates is read in that order, and the list is
 * then searched with weaker and weaker demands. The list comes from the in-memory table when that
 * can answer the filters, and from an SQL statement otherwise. `memory` carries used ids and pack
 * counts from one pick to the next, so earlier calls shape what later ones return.
 */
#include "sampler/library/SamplerRandomPick.h"

#include "sampler/library/SamplerBrowseTable.h"
#include "sampler/library/SamplerCatalog.h"
#include "sampler/library/SamplerSearchFilters.h"
#include "suite/catalog/CatalogConditionTable.h"
#include "suite/catalog/CatalogStatement.h"
#include "suite/state/SuiteState.h"

#include <vector>

namespace deze::sampler
{
namespace
{
constexpr int candidateCount = 36;

juce::int64 idOf (const juce::var& sound)
{
    return static_cast<juce::int64> (sound["id"]);
}

juce::int64 packOf (const juce::var& sound)
{
    // A sound without a product object counts as pack 0, so such sounds share one pack when packs
    // are compared.
    const auto& product = sound["product"];
    return product.isObject() ? static_cast<juce::int64> (product["id"]) : 0;
}

// The candidates of the random pick's statement: at most `candidateCount` tonal one-shots of
// the filters in the seeded order.
std::vector<juce::var> statementCandidates (SuiteState& state, const juce::String& category, const juce::String& genre,
                                            const juce::String& mood, const juce::String& key, juce::int64 seed,
                                            const SoundObjectContext& context)
{
    TonalFilterClauses filters;
    filters.clauses.add ("(" + tonalOneShotWhere (state) + ")");
    appendTonalFilterClauses (state, category, mood, key, genre, filters);

    std::vector<juce::var> candidates;
    CatalogStatement statement (state.catalogDb,
                                "SELECT " + samplerSoundSelectColumns (state) + " FROM sounds s WHERE " +
                                    filters.clauses.joinIntoString (" AND ") + " ORDER BY " + seededOrderSql (seed) +
                                    " LIMIT " + juce::String (candidateCount) + ";");
    if (!statement)
        return candidates;
    // Among the filters, just a free-text genre brings `?` marks with its clause, so its texts
    // bind in the order they were added.
    std::vector<SqlValue> values;
    for (const auto& text : filters.textParams)
        values.push_back (SqlValue::ofText (text));
    statement.bind (values);
    while (statement.step())
        candidates.push_back (samplerSoundRowToJson (statement.get(), context));
    return candidates;
}
} // namespace

juce::var pickRandomTonalSound (SuiteState& state, const juce::String& category, const juce::String& genre,
                                const juce::String& mood, const juce::String& key, RandomPickMemory& memory,
                                const SoundObjectContext& context, juce::Random& random)
{
    // From 1 to 2000000000, which is below the modulus 2147483647 of `normaliseSearchSeed`, so the
    // seed needs no folding.
    const juce::int64 seed = 1 + random.nextInt (2000000000);
    std::vector<juce::var> candidates;
    candidates.reserve (candidateCount);
    // From the table in memory when it holds the filters: only the candidates' rows are read.
    if (const auto ids = tonalPickFromTable (state, category, genre, mood, key, seed, candidateCount))
        readRowsInOrder (
            state.catalogDb, samplerSoundSelectColumns (state), *ids,
            [&] (sqlite3_stmt* row) { return samplerSoundRowToJson (row, context); }, candidates);
    else
        candidates = statementCandidates (state, category, genre, mood, key, seed, context);
    if (candidates.empty())
        return {};

    for (const auto& sound : candidates)
    {
        const auto pack = packOf (sound);
        // `find` rather than `[]`, so that looking at a pack leaves no zero entry in the shared
        // map.
        const auto uses = memory.packUses.find (pack);
        if (memory.usedIds.count (idOf (sound)) == 0 && (uses == memory.packUses.end() || uses->second == 0))
        {
            memory.usedIds.insert (idOf (sound));
            ++memory.packUses[pack];
            return sound;
        }
    }
    // An unused sound that gets this far was passed over above because its pack already has a
    // count, as when the candidates all come from one pack that gave an earlier pick.
    for (const auto& sound : candidates)
        if (memory.usedIds.count (idOf (sound)) == 0)
        {
            memory.usedIds.insert (idOf (sound));
            return sound;
        }
    // Every candidate was used before, so a sound is repeated rather than none returned. The list
    // cannot be empty here after the check above.
    return candidates.front();
}
} // namespace deze::sampler
