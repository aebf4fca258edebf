#pragma once

#include "suite/state/SuiteState.h"

namespace deze::ambience
{
/** The keyword part of the ambience condition, for catalogs without `sound_group`: 35
    LIKE terms over the title, tags and product title of the table named by `alias`,
    joined with OR in one pair of parentheses. `alias` is pasted in verbatim: callers pass
    their own fixed table alias, never outside text. Pure.
*/
juce::String zevirKeywordFilterSql (const juce::String& alias);

/** The SQL condition that selects the ambience sounds of the table named by `alias`: loops
    and one-shots of the sound group 'zevir' when the open catalog has `sound_group`,
    otherwise loops and one-shots that match the keywords. Reads `state.hasSoundGroup`: the
    caller holds `catalogMutex`. Never empty; binds no parameter.
*/
juce::String zevirSoundFilterSql (const SuiteState& state, const juce::String& alias);

/** The same condition for a catalog that has `sound_group` (or not). Pure. */
juce::String zevirSoundFilterSql (bool hasSoundGroup, const juce::String& alias);

/** The catalog counting step of "Deze Zevir" (its profile names it): probes the columns,
    indexes and full-text tables, takes the catalog's sound and pack counts from the version
    document (fixed figures when it has none), and counts the ambience sounds and the packs
    that hold them, from `packs`.`zevir_count` when its sum is positive, else into the
    connection's temporary table `zevir_pack_counts`. Called by the catalog opener with
    `catalogMutex` held (the suite start-up, a lazy open of a query, the updater's swap).
*/
void countZevirCatalog (SuiteState& state, sqlite3* db, const juce::var& versionInfo);
} // namespace deze::ambience
