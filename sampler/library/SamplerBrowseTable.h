#pragma once

// The sampler's tonal one-shots held in memory by the catalog warm-up (a condition table):
// the instrument categories worked out once per sound, and the
// search's orders ranked once, so that a browse or a category picks its page without testing
// the LIKE patterns of every tonal one-shot under the catalog lock.

#include "sampler/library/SamplerSoundSearch.h"
#include "suite/catalog/CatalogConditionTable.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace deze::sampler
{
/** The listing of `query` (seed normalised) as the connection's table answers it, with the
    rows, order and total of the planned statements; nothing when the table is not there yet
    or cannot answer: an id list, a mood, key or genre, a text the full-text index in memory does not
    answer, a condition or order it does not hold. Caller holds `catalogMutex`; the listing
    itself needs no lock (`listFromTable`, `listOffTheLock`).
*/
std::optional<CatalogTableQuery> tonalQueryOfTable (const SuiteState& state, const TonalSearchQuery& query,
                                                    juce::int64 seed);

/** The ids of the first `limit` tonal one-shots of the filters in the seeded order of `seed`
    (ties by id), as the random pick's statement gives them, from the connection's table;
    nothing when it cannot answer (a mood, key or genre, a seed past 2^62). Caller holds
    `catalogMutex`.
*/
std::optional<std::vector<juce::int64>> tonalPickFromTable (const SuiteState& state, const juce::String& category,
                                                            const juce::String& genre, const juce::String& mood,
                                                            const juce::String& key, juce::int64 seed, int limit);
} // namespace deze::sampler
