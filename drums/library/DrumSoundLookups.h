#pragma once

// The drum page's lookups by sound id: "getSoundsByIds" (sound objects in the order asked,
// null for ids the catalog cannot supply) and "getPackIdsForSoundIds" (the packs of drum
// one-shots).

#include <juce_core/juce_core.h>

#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::drums
{
/** The ids of a "getSoundsByIds" argument: {"ids": [...]} or the bare array; each element
    read as an integer (a numeric text counts) and kept when above 0, in order, duplicates
    too. Anything else gives no id. Pure. */
std::vector<int> readLookupIds (const juce::var& argument);

/** The statement of "getSoundsByIds" for `ids` (at least one): the one-shots of those ids,
    looked up by the table's key. Pure. */
juce::String drumSoundsByIdsSql (const std::vector<int>& ids);

/** {"success": true, "count": distinct ids found, "sounds": one entry per id of the first
    256, in order: the sound object (with "scale", "product_id", "product_title",
    "label_name", "tags", "preview_url", "artwork_url", "local_wav_path" after its own keys)
    or null when the catalog has no one-shot of that id}; {"success": false, "error":
    "Catalog database not ready", "sounds": []} without a catalog. Worker threads: takes
    `settingsMutex` briefly, then holds `catalogMutex`. */
juce::var queryDrumSoundsByIds (SuiteState& state, const std::vector<int>& ids);

/** The distinct pack ids (1 or more) of those of the argument's ids (a bare array only, at
    most 2000 ids above 0) that are drum one-shots; an empty array on every failure. Worker
    threads; holds `catalogMutex` only when the argument is an array. */
juce::var queryDrumPackIds (SuiteState& state, const juce::var& argument);
} // namespace deze::drums
