#pragma once

// The drum page's smart kit ("generateSmartKit"): one catalog one-shot per unlocked lane,
// each lane's candidates in a freshly seeded order, spread over sounds and packs.

#include "drums/library/DrumSoundObject.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::drums
{
/** The seed of one candidate statement from the module's candidate counter `n` (its value
    before this call's increment) and the high-resolution tick count `ticks`: the low 30 bits
    of (ticks XOR (n x 506952113 - 11895787)) plus 1, in unsigned 64-bit arithmetic (which
    wraps where signed arithmetic would be undefined), so 1 .. 1,073,741,824. Pure. */
std::uint32_t smartKitSeed (std::uint64_t n, std::int64_t ticks) noexcept;

/** What the lanes of one request share: sound ids no lane may receive (the request's
    "excludeIds", then every sound given to a lane), and how many lanes took a sound from
    each pack (0: sounds of no pack). */
struct SmartKitPicks
{
    std::unordered_set<int> excludedIds;
    std::unordered_map<int, int> packUses;
};

/** The candidates of one lane's statement: at most 32 one-shots of the role
    (`roleFilterSql`), of pack `packId` when >= 1, matching `genre` in tags, title or pack
    title unless it is empty or "all", in the order seeded with `seed`. With `fromTable` they
    come from the connection's table in memory when it answers (the same sounds in the same
    order), else from the statement. Empty when no row matches or the statement fails (or the
    catalog closed while `lock` was let go). Caller holds `catalogMutex`; when it lends `lock`
    (its hold of it), the table's work runs with the lock let go, and it is held again on
    return. */
std::vector<juce::var> kitCandidates (SuiteState& state, const juce::String& role, const juce::String& genre,
                                      int packId, std::uint32_t seed, const DrumSoundContext& context, bool fromTable,
                                      std::unique_lock<std::mutex>* lock = nullptr);

/** One candidate for a lane: at most 32 one-shots of the role (`roleFilterSql`), of pack
    `packId` when >= 1, matching `genre` in tags, title or pack title unless it is empty or
    "all", in an order seeded anew on every call. The first candidate not excluded whose pack
    no lane uses yet wins (any pack when `packId` >= 1), else the first not excluded; the
    winner is recorded in `picks`. When every candidate is excluded the first comes back and
    `picks` is left as it was. Nothing when no row matches or the statement fails. Caller
    holds `catalogMutex` (and may lend `lock`, as to `kitCandidates`). */
std::optional<juce::var> pickKitCandidate (SuiteState& state, const juce::String& role, const juce::String& genre,
                                           int packId, SmartKitPicks& picks, const DrumSoundContext& context,
                                           std::unique_lock<std::mutex>* lock = nullptr);

/** The job of "generateSmartKit": {"success": true, "lanes": [...]} with, per element of
    "roles", the locked lane {"laneIndex", "locked": true}, the picked sound object with
    "laneIndex" and "locked": false, or null when the role found nothing (after dropping the
    genre, then the pack); {"success": false, "error": "Catalog database not ready"} when the
    catalog cannot be opened (also when it closes between two lanes). Worker threads: takes
    `settingsMutex` briefly, waits (off the lock) for a running warm-up, then holds
    `catalogMutex` (through `lockCatalogForWorker`) for one lane at a time. */
juce::var buildSmartKit (SuiteState& state, const juce::var& request);
} // namespace deze::drums
