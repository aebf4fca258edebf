#pragma once

// The sampler's read-only catalog lookups besides the search: sounds by id, the pack
// search, the tonal one-shots of one pack and the packs of given sounds.

#include "suite/catalog/CatalogStatement.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::sampler
{
/** The maker's web site, which the packs' "webUrl" addresses lead to. */
extern const char* const samplerMakerSiteAddress;

/** The sound objects of `ids` in the order asked for (an id asked for twice is listed
    twice; ids not in the catalog are skipped): {"success", "total", "sounds"}. Ids of 0 or
    below are dropped first; when none is left the empty success comes back without the
    catalog being touched. The ids are written into the SQL as integers, so any number of
    them fits in one statement. {"success": false, "error": "Catalog database not ready",
    "sounds": []} when the catalog cannot be opened, and the engine's error text when the
    statement cannot be prepared. Worker threads: takes `settingsMutex` briefly, then holds
    `catalogMutex` until the reply is built.
*/
juce::var querySoundsByIds (SuiteState& state, const std::vector<juce::int64>& ids);

/** The normalised arguments of one pack search. */
struct PackSearchRequest
{
    juce::String query;               // "query", "q" or "search", trimmed
    juce::String genre{"all"};        // trimmed
    juce::String sort{"popular"};     // lower case
    juce::String scope{"all"};        // lower case
    int packId = 0;                   //
    int page = 1;                     // at least 1
    int limit = 48;                   // 1 .. 200
    juce::int64 seed = 0;             // as requested
    bool hasPackIds = false;          // "packIds" was an array
    std::vector<juce::int64> packIds; // its values above 0, in order
    juce::int64 offset() const { return static_cast<juce::int64> (page - 1) * limit; }
};

/** Reads the argument object of "searchPacks" (anything else reads as no arguments). Pure. */
PackSearchRequest readPackSearchRequest (const juce::var& args);

/** The statements of one pack search. `emptyPage` when the request asks for no pack at all
    (an empty "packIds", or scope "recent" without ids): nothing is run then.
*/
struct PackSearchPlan
{
    bool emptyPage = false;
    bool fullText = false;
    bool likeMode = false;
    juce::String countSql;
    juce::String pageSql;
    std::vector<SqlValue> values; // shared by both statements
};

/** Plans the statements of `request` with the seed already normalised. Caller holds
    `catalogMutex` (reads the schema flags).
*/
PackSearchPlan planPackSearch (const SuiteState& state, const PackSearchRequest& request, juce::int64 seed);

/** The seed of a seeded pack order: a random one from 1 to 999999 for a value below 1, then
    taken modulo 2147483647, where 0 becomes 1337. Any thread.
*/
juce::int64 normalisePackSeed (juce::int64 requested);

/** One page of packs that hold tonal one-shots: {"success", "packs", "total", "page",
    "limit", "pages", "totalPages", "hasMore"}. {"success": false, "error": "Catalog packs
    table not ready"} when the catalog cannot be opened or has no packs, and the engine's
    error text when a statement cannot be prepared. Worker threads: holds `catalogMutex`
    until the reply is built; while the catalog warm-up still runs, only to plan and open a
    read-only connection of its own, on which its statements run (it never waits for the
    warm-up).
*/
juce::var queryPacks (SuiteState& state, const juce::var& args);

/** A list of texts stored in a catalog column: a JSON array's items as texts, else the
    text split at "," with one pair of surrounding quotes removed from each item; items
    trimmed, empty ones dropped. Pure.
*/
juce::Array<juce::var> parseTextList (const juce::String& text);

/** The tonal one-shots of one pack in id order, each {"id", "title", "category", "bpm",
    "audioUrl", "localWavPath"}: {"success", "packId", "totalSounds", "sounds"}.
    {"success": false, "error": "Database not ready or invalid packId"} when the catalog
    cannot be opened or `packId` is below 1, and the engine's error text when the statement
    cannot be prepared. Worker threads: takes `settingsMutex` briefly, then holds
    `catalogMutex` until the reply is built.
*/
juce::var queryPackSoundsSummary (SuiteState& state, int packId);

/** The statement of "getPackIdsForSoundIds" for `ids` (at least one): the packs of those of
    the ids that are tonal one-shots, each sound looked up by the table's key. Caller holds
    `catalogMutex` (the tonal condition reads the catalog's facts). */
juce::String packIdsForSoundIdsSql (const SuiteState& state, const std::vector<juce::int64>& ids);

/** The distinct packs (product ids above 0) of the tonal one-shots among the first 1500
    ids above 0 of `ids`, as a bare array of ints in the catalog's order. The empty array
    for anything but an array, when no id is left, when the catalog cannot be opened or the
    statement cannot be prepared. Worker threads: holds `catalogMutex` for its statement.
*/
juce::var queryPackIdsForSoundIds (SuiteState& state, const juce::var& ids);
} // namespace deze::sampler
