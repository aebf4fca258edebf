#pragma once

// "Deze Zevir": the page's lookups of given sounds in the local catalog: sounds by id
// ("getSoundsByIds"), one pack's ambience sounds ("getPackSoundsSummary") and the packs of
// the page's owned and recent sounds ("getZevirScopeStats").

#include <juce_core/juce_core.h>

#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::ambience
{
/** Most ids one list of a pack search or of the scope statistics holds. */
constexpr int maxListedIds = 4096;

/** Appends the integers of `value` (when it is an array; elements in order, each read as the
    framework converts a value to an integer) that are 1 or more, duplicates included, until
    `ids` holds 4096. Pure.
*/
void collectPositiveIds (const juce::var& value, std::vector<int>& ids);

/** The ids in decimal joined by "," without blanks. Pure. */
juce::String joinIdList (const std::vector<int>& ids);

/** The ids of a "getSoundsByIds" call: its first argument when that is an array, else the
    "ids" array of an object; the values above 0 in order, duplicates kept. Message thread.
*/
std::vector<int> readSoundIdArgument (const juce::Array<juce::var>& args);

/** The sounds of `ids` (the first 256 taken, duplicates bound once), each a sound object
    with "preview_url" and "artwork_url" appended: {"success", "sounds" in request order
    (a repeated id repeats its one object), "byId" keyed by the id in decimal}; ids the
    catalog lacks leave no gap. {"success": false, "error": "Catalog database not ready",
    "sounds": [], "byId": {}} without a catalog. Any catalog sound, not only ambience ones.
    Worker threads holding none of the state's mutexes.
*/
juce::var querySoundsByIds (SuiteState& state, const std::vector<int>& ids);

/** The pack id of a "getPackSoundsSummary" call: a bare first argument, or the "packId" of
    an object (0 without it). Message thread.
*/
int readPackIdArgument (const juce::Array<juce::var>& args);

/** One pack's ambience sounds in ascending id order: {"success": true, "packId",
    "totalSounds", "sounds": [{"id", "title", "category", "bpm", "audioUrl",
    "localWavPath"}]}; {"success": false, "error": "Database not ready or invalid packId"}
    without a catalog or for an id below 1. Worker threads holding none of the state's
    mutexes.
*/
juce::var queryZevirPackSummary (SuiteState& state, int packId);

/** The ambience sounds among the request's "ownedIds" and "recentIds" (4096 of each at most):
    {"success", "ownedZevirCount", "ownedPackIds", "recentPackIds" (packs in the order their
    first sound comes in "recentIds")}. "success" is false, with zeros, without a catalog or
    for a request that is neither an object nor an array. Worker threads holding none of the
    state's mutexes.
*/
juce::var queryScopeStats (SuiteState& state, const juce::var& request);
} // namespace deze::ambience
