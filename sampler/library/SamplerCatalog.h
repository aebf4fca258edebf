#pragma once

#include "suite/state/SuiteState.h"

namespace deze::sampler
{
/** The SQL condition that selects the tonal one-shots (the sounds "Deze Sampler" offers) of
    the table `sounds` under the alias `s`, in one of three forms:
    - without `sound_group`: one-shots that have a key or an instrument word in the title or
      tags, and no drum or effect word in the title;
    - with `sound_group`, counted from `packs`.`sampler_count`: the one-shots of the groups
      'synth', 'instrument' and 'vocal';
    - with `sound_group` otherwise: those groups whole, and the 'zevir' one-shots that carry
      an instrument word (in `ins_tags` when the catalog has it, else in `tags`, or in the
      title) and no drum or effect word in the title.
    Fixed text that binds no parameter. Pure.
*/
juce::String tonalOneShotWhere (bool hasSoundGroup, bool hasInsTags, bool countsFromPacks);

/** The condition for the open catalog: reads the state's `hasSoundGroup`, `hasInsTags` and
    `samplerCountsFromPacks`, so the caller holds `catalogMutex`.
*/
juce::String tonalOneShotWhere (const SuiteState& state);

/** The statement that counts the tonal one-shots of each pack (pack id, count); it names the
    index `idx_sounds_suite` only when the catalog has `sound_group` and that index
    (`withSuiteIndex`). Pure.
*/
juce::String samplerPackCountsSelectSql (const juce::String& where, bool hasSoundGroup, bool withSuiteIndex);

/** The same statement filling the connection's temporary table `sampler_pack_counts`. Pure. */
juce::String samplerPackCountsInsertSql (const juce::String& where, bool hasSoundGroup, bool withSuiteIndex);

/** Whether the packs of `db` carry the tonal one-shot counts the catalog is counted from
    (`packs`.`sampler_count` summing to more than 20000), with that sum in `sounds` and the
    number of packs that carry a count in `packs`. Caller serialises its use of `db`.
*/
bool samplerPackCountsFromPacks (sqlite3* db, int& sounds, int& packs);

/** The catalog counting step of "Deze Sampler" (its profile names it): probes the columns of
    `sounds` and `packs`, `packs_fts` and `idx_sounds_suite`; takes the catalog's sound count
    and the pack figure from the version document; then counts the tonal one-shots and the
    packs that hold them from `packs`.`sampler_count` when its sum is above 20000. Otherwise
    the catalog warm-up counts them off the lock and installs the counts: into the temporary
    table `sampler_pack_counts`, else (no packs, or they could not be read) with a plain
    count of `sounds`.
    Figures that no statement gives keep their last values; fixed figures stand in for a
    missing sound count and pack count. Called by the catalog opener with `catalogMutex`
    held (the suite start-up, a lazy open of a query, the updater's swap).
*/
void countSamplerCatalog (SuiteState& state, sqlite3* db, const juce::var& versionInfo);
} // namespace deze::sampler
