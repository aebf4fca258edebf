#pragma once

// "Deze Zevir": the soundscape generator ("generateSoundscape"). For a mood, genre and sound
// style it chooses one catalog sound per layer A to D, each suited to the layer's role,
// leaves locked layers alone, prefers sounds and packs not chosen yet in the same request,
// and returns a mood profile of engine settings with them. It only chooses: the page loads
// the sounds through the layer-loading natives.

#include "ambience/library/ZevirSoundscapeQuery.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::ambience
{
/** One generator request as read from the page. */
struct SoundscapeRequest
{
    juce::String mood = "aetherium_horizon"; // trimmed, lower case; kept when empty
    juce::String genre = "all";              // trimmed, case kept
    juce::String soundStyle = "long_mix";    // trimmed, lower case
    std::array<juce::StringArray, 4> keywords;
    std::set<int> excludeIds;
    std::array<bool, 4> locked{};
    std::array<juce::String, 4> roles{"drone", "nature", "foley", "riser"};
    int targetLayer = -1;            // 0 or more: only that layer
    std::optional<juce::int64> seed; // the random draws' seed; a fresh one per request without it

    static constexpr int maxKeywords = 8;

    bool longFormMode() const { return soundStyle != "foley_oneshots"; }
    bool isLayerKept (int layer) const { return (targetLayer >= 0 && targetLayer != layer) || locked[(size_t) layer]; }
};

/** Reads the page's request (a JSON object; anything else has no keys): every key is
    optional and a malformed value gives its default. `settingsSoundStyle` is the settings'
    `swapSoundStyle`, used when the request names no style. Pure. */
SoundscapeRequest readSoundscapeRequest (const juce::var& request, const juce::String& settingsSoundStyle);

/** The steps layer `layer` tries in order, first with its keywords when it has any, each
    later step dropping one more constraint; the long-form ladder ends with any ambience
    loop. Pure. */
std::vector<LayerQueryStep> layerLadder (const SoundscapeRequest& request, int layer);

/** The engine settings that suit a mood (its id or alias, compared exactly with the mood as
    read; any other mood, "" and "all" among them, gets the last profile). One-shot requests move layers C and D to the
   scatter engine in every profile but "aetherium_horizon". Pure. */
juce::var moodProfileFor (const juce::String& mood, bool longFormMode);

/** Builds the reply of a request with the rows of `rows`: {"success": true, "mood",
    "soundStyle", "layers" (four entries: {"layerIndex", "locked": true} for a kept layer,
    the chosen sound with "fallbacks", "layerIndex", "role" and "locked": false, or null when
    every step came back empty), "moodProfile"}. Reads the schema flags of `state`: the
    caller holds `catalogMutex` (or owns a state of its own). */
juce::var buildSoundscape (const SuiteState& state, const SoundscapeRequest& request, const LayerRowSource& rows);

/** The whole request on the open catalog: reads the settings (sound style, samples folder),
    waits (without the lock, at most `catalogWarmupWaitMs`) for a catalog warm-up still
    running, takes `catalogMutex` for each step (giving it up between two steps), opens the catalog lazily, and answers
    {"success": false, "error": "Catalog database not ready"} without one. The rows of each
    step are drawn at random: from the request's "seed" when it has one (the same seed on the
    same catalog gives the same reply), else from a fresh seed. `plansRun`, when given,
    receives every step's plan. Worker threads that hold none of the state's
    mutexes; blocks while another catalog query runs. */
juce::var generateSoundscapeLayers (SuiteState& state, const juce::var& request,
                                    std::vector<LayerCandidatePlan>* plansRun = nullptr);
} // namespace deze::ambience
