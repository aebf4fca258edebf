#pragma once

#include "loops/library/LoopCandidateTable.h"
#include "suite/catalog/SoundRowJson.h"

#include <juce_core/juce_core.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::loops
{
/** A "generateLoopStack" request after defaults and normalisation. */
struct LoopStackRequest
{
    juce::String preset = "house_groove"; // trimmed, lower-cased
    juce::String genre;                   // trimmed
    int targetBpm = 0;
    juce::String key; // trimmed
    int targetSlot = -1;
    int seed = 0; // below 1: the generator draws one
    std::vector<int> excludeIds;
    std::array<bool, 4> lockedSlots{};
};

/** Reads a request object (anything else reads as an empty one). No side effects. */
LoopStackRequest readLoopStackRequest (const juce::var& request);

/** A factory preset: its genre and default tempo. */
struct FactoryPreset
{
    const char* genre;
    int bpm;
};

/** The factory preset of a normalised preset id ("house_groove" or "factory:house_groove"). */
std::optional<FactoryPreset> findFactoryPreset (const juce::String& preset);

/** The tempo range of a lane query around a tempo centre, or nothing for a centre of 30 or
    less. Both bounds are the centre -/+ 18 clamped into 50..220, so a centre near either end
    still gives a range of at least one tempo.
*/
struct TempoWindow
{
    int low, high;
};
std::optional<TempoWindow> loopStackTempoWindow (int targetBpm);

/** What the lane queries of one generator call share. */
struct LaneQueryContext
{
    juce::String genre;
    int targetBpm = 0;
    juce::String key; // may be set by the bass lane's choice
    int seed = 1;
    juce::String columnList;
    SoundRowContext rowContext;
    std::set<int> excludedSoundIds;
    std::map<int, int> packUseCounts;

    // The connection's loop table the queries filter instead of running their statements;
    // nullptr: the statements run.
    const LoopCandidateTable* table = nullptr;
    std::unique_ptr<LoopCandidateTable::GenreMatcher> genreMatcher; // made on first use
};

/** Where the lane queries find their candidates: the connection's loop table when it can be
    made (else the statements), or always the statements.
*/
enum class LaneCandidateSource
{
    loopTable,
    statements
};

/** One seeded query of a lane (0 to 3) with the chosen filters, and the choice of its row:
    the first of the 36 best-ordered candidates that is not excluded and comes from a pack no
    earlier lane used, else the first not excluded. Updates the context's excluded ids, pack
    counts and (lanes 2 and 3, no key yet) key. Nothing when no candidate is left.
    Worker threads; the caller holds `catalogMutex`.
*/
std::optional<SoundRowText> queryLaneCandidate (SuiteState& state, LaneQueryContext& context, int lane, bool useGenre,
                                                bool useTempo, bool useKey);

/** The job of "generateLoopStack": resolves the request, fills the four lanes and builds the
    reply. Worker threads; holds `catalogMutex` while it reads the catalog (and may open it
    there), reads WAV headers of local sounds afterwards.
*/
juce::var generateLoopStackLanes (SuiteState& state, const juce::var& request,
                                  LaneCandidateSource source = LaneCandidateSource::loopTable);
} // namespace deze::loops
