#pragma once

// The drum page's pack browsing: the pack search ("searchPacks") over the packs that hold
// drum one-shots, and the drum one-shots of one pack ("getPackSoundsSummary").

#include "suite/catalog/CatalogStatement.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::drums
{
/** The normalised arguments of one pack search. */
struct DrumPackSearchRequest
{
    juce::String query;           // "query", else "q", else "search" (a present empty value wins), trimmed
    juce::String genre{"all"};    // trimmed; filters unless empty or "all" in any letter case
    juce::String sort{"popular"}; // lower case, trimmed
    int packId = 0;               // >= 1 selects that pack alone
    int page = 1;                 // at least 1
    int limit = 48;               // 1 .. 200
    juce::int64 offset = 0;       // "offset" (at least 0) when present, else (page - 1) x limit
    std::vector<int> packIds;     // with packId < 1: the ids above 0 of "packIds", in order, at most 1500

    bool filtersGenre() const { return genre.isNotEmpty() && genre.toLowerCase() != "all"; }
};

/** Reads a request object; anything else reads as the defaults. Pure. */
DrumPackSearchRequest readDrumPackSearchRequest (const juce::var& request);

/** The request object of a "searchPacks" call: the first argument when it is an object;
    otherwise the positional values, each only when given: query, genre and sort as texts,
    page and limit as integers. No arguments give an empty object. Pure. */
juce::var drumPackSearchArguments (const juce::Array<juce::var>& args);

/** The statements of one pack search and their bound values (the match text, then the
    genre pattern). */
struct DrumPackSearchPlan
{
    juce::String pageSql;
    juce::String countSql;
    std::vector<SqlValue> values;
};

/** Plans a request. The drum count of a pack comes from `packs.drums_count` when
    `packsHaveDrumCounts`, else from the connection's table `temp.drums_pack_counts`. Pure. */
DrumPackSearchPlan planDrumPackSearch (const DrumPackSearchRequest& request, bool packsHaveDrumCounts);

/** The job of "searchPacks": one page of packs with drum one-shots, {"success", "total",
    "totalCount", "page", "limit", "pages", "totalPages", "hasMore", "count", "packs",
    "isLocalCache"}; {"success": false, "error": "Catalog database not ready"} when the
    catalog cannot be opened, the engine's error text when a statement cannot be prepared.
    Worker threads: holds `catalogMutex` (through `lockCatalogForWorker`) for its whole run;
    while the catalog warm-up still runs, only to open a read-only connection of its own, on
    which it counts the packs' drum one-shots and runs its statements (it never waits for the
    warm-up). */
juce::var queryDrumPacks (SuiteState& state, const juce::var& request);

/** The pack id of a "getPackSoundsSummary" call: the first argument's "packId" when it is
    an object, else the first argument itself, as a 32-bit integer; 0 without arguments. */
int readDrumPackSoundsSummaryId (const juce::Array<juce::var>& args);

/** The job of "getPackSoundsSummary": the drum one-shots of one pack in id order, each
    {"id", "title", "category", "bpm", "audioUrl"}: {"success", "packId", "totalSounds",
    "sounds"}. {"success": false, "error": "Database not ready or invalid packId"} when the
    catalog cannot be opened or `packId` is below 1. Worker threads: holds `catalogMutex`
    for its whole run. */
juce::var queryDrumPackSoundsSummary (SuiteState& state, int packId);
} // namespace deze::drums
