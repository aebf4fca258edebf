#pragma once

// "Deze Zevir": one step of the soundscape generator. The statement that draws a random
// sample of ambience sounds for a layer, and the scoring that picks one of them and its
// runners-up. The statement text is a pure function of the step and the catalog's schema
// flags; the scoring is a pure function of the rows and the request's working state; the
// rows come from a source the caller chooses (the open catalog, or a stand-in in tests).

#include "ambience/library/ZevirFilterTable.h"
#include "suite/catalog/CatalogStatement.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::ambience
{
struct ZevirRowContext;

/** What one step of the generator's ladder asks the catalog for. */
struct LayerQueryStep
{
    juce::String role;       // a layer role, any text from the page, or "all"
    juce::String mood;       // a mood id or alias, "all" or ""
    juce::String genre;      // a free genre word, or "all"
    juce::String category;   // "loop", "one-shot" or ""
    juce::String soundStyle; // the request's sound style, or "long_mix" on the last long-form step
    juce::StringArray keywords;

    bool operator== (const LayerQueryStep& other) const
    {
        return role == other.role && mood == other.mood && genre == other.genre && category == other.category &&
               soundStyle == other.soundStyle && keywords == other.keywords;
    }
};

/** What one generator request has chosen so far: the ids not to repeat (the page's
    "excludeIds" and every pick) and how often each product was picked. Belongs to one
    request on one thread. */
struct SoundscapeWorkingState
{
    std::set<int> usedIds;
    std::map<int, int> productUses;
};

/** The statement of one step with the values of its "?"s in order (the MATCH text first). */
struct LayerCandidatePlan
{
    juce::String sql;
    std::vector<SqlValue> values;

    // The same statement as the ambience filter table answers it: its conditions, and the
    // number of rows drawn at random.
    ZevirTableQuery tableQuery;
    int limit = 0;
};

/** Rows per query: long-form styles draw more, since the long-form test rejects many. */
constexpr int longFormCandidateLimit = 96;
constexpr int oneShotCandidateLimit = 36;

/** The statement of a step: the ambience domain, the category, the mode's condition, the
    keyword groups, the mood and the genre, in random order with the mode's row limit.
    Category, mood and style only choose fixed fragments; keywords and genre are bound.
    Reads the schema flags: the caller holds `catalogMutex` (or owns a state of its own). */
LayerCandidatePlan planLayerCandidates (const SuiteState& state, const LayerQueryStep& step, bool longFormMode);

/** The rows of a plan as sound objects in row order, or nothing when the statement cannot
    be prepared. */
using LayerRowSource = std::function<std::optional<std::vector<juce::var>> (const LayerCandidatePlan&)>;

/** The open catalog as a row source: draws the plan's rows from the connection's ambience
    filter table with `random` (the rows that satisfy the plan's conditions, up to its limit,
    in random order, read by id), or, without a table that answers the plan, prepares, binds
    and steps its statement; converts each row with `zevirSoundRowToJson`. The returned source
    is called only while the caller holds `catalogMutex`; `state`, `context` and `random`
    outlive it. */
LayerRowSource catalogRowSource (SuiteState& state, const ZevirRowContext& context, std::mt19937_64& random);

/** Scores `rows` (in their random order) and returns the best with "fallbacks" (up to five
    other candidates, best first) appended, recording its id and product in `working`; a
    void value when no row qualifies. In long-form mode a row must pass `longFormScore`
    (swell mode for "swells_cinematic"), whose score is its base; one-shots have base 0. A
    fresh id adds 200, an unused product 45, and the place in the random order r × 0.25 (r
    counting down from the number of rows; a rejected row still uses up its r). Equal scores
    keep their row order. Pure apart from `working`. */
juce::var pickLayerCandidate (const std::vector<juce::var>& rows, const juce::String& soundStyle, bool longFormMode,
                              SoundscapeWorkingState& working);

/** One step: plans it, reads its rows from `rows` and picks among them. A void value when
    the statement cannot be prepared or no row qualifies. */
juce::var queryLayerCandidates (const SuiteState& state, const LayerQueryStep& step, bool longFormMode,
                                SoundscapeWorkingState& working, const LayerRowSource& rows);
} // namespace deze::ambience
