#pragma once

// The drum page's one-shots held in memory by the catalog warm-up (a condition table): each
// role's test (the sound group and the role classifier) worked out once per one-shot, and the
// search's orders ranked once, so that a browse, a role ("Everything" included) or a smart
// kit lane picks its sounds without running the classifier on every one-shot under the
// catalog lock.

#include "drums/library/DrumOneShotSearch.h"
#include "suite/catalog/CatalogConditionTable.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace deze::drums
{
/** The listing of `request` as the connection's table answers it, with the rows, order and
    number of matches of the planned statements; nothing when the table is not there yet or
    cannot answer: an id list, a text the full-text index in memory does not answer, a seed
    past 2^62, a style or mood the table cannot test (a blob among the texts). Caller holds `catalogMutex`; the listing
   itself needs no lock
    (`listFromTable`, `listOffTheLock`).
*/
std::optional<CatalogTableQuery> drumQueryOfTable (const SuiteState& state, const DrumSearchRequest& request);

/** The one-shots' table of the connection, or nullptr before the warm-up installed it. Caller
    holds `catalogMutex`; the table stays usable after it lets go. */
std::shared_ptr<const CatalogConditionTable> drumConditionTable (const SuiteState& state);

/** The same from `table` itself: no lock needed. */
std::optional<std::vector<juce::int64>> kitCandidatesFromTable (const CatalogConditionTable& table,
                                                                const juce::String& role, const juce::String& genre,
                                                                int packId, std::uint32_t seed, int limit);

/** The ids of a smart kit lane's candidates (at most `limit`) from the connection's table, in
    the order of the candidate statement with `seed` (ties in the order its index walks the
    one-shots), matching `genre` in tags, title or pack title unless it is empty; nothing when
    the table cannot answer (no index order, a genre it cannot test). Caller holds
    `catalogMutex`.
*/
std::optional<std::vector<juce::int64>> kitCandidatesFromTable (const SuiteState& state, const juce::String& role,
                                                                const juce::String& genre, int packId,
                                                                std::uint32_t seed, int limit);
} // namespace deze::drums
