#pragma once

// The patch inspirer ("inspirePatch"): a named template chosen by instrument category,
// varied at random, with one tonal one-shot drawn from the catalog for each unlocked layer.

#include <juce_core/juce_core.h>

#include <optional>

namespace deze
{
class SuiteState;
}

namespace deze::sampler
{
/** The eight categories a request of "", "all" or "any" draws from. */
extern const char* const inspirerCategories[8];

/** The template a category (lower case) selects: its patch title and the categories its
    layers are searched in. Pure.
*/
struct InspirerTemplateNames
{
    juce::String title, layerACategory, layerBCategory;
};
InspirerTemplateNames inspirerTemplateNames (const juce::String& category);

/** Builds one patch for the request object (anything else reads as no keys): {"success",
    "category", "lockA", "lockB", "layerA", "layerB", "synth"}; "synth" holds
    "patchTitle", the template's 31 values, the varied keys (unless "exactPreset"), then
    "layerASynth" and "layerBSynth". A layer is null when it is locked or even the widest
    pick finds nothing. {"success": false, "error": "Catalog database not ready"} when the
    catalog cannot be opened. Every draw but the category's comes from one generator,
    seeded from `seed` when given (tests), else from a call counter, the clock and the
    system generator. Worker threads: takes `settingsMutex` briefly, then holds
    `catalogMutex` for the whole generation, so other catalog queries wait for it.
*/
juce::var generateInspiredPatch (SuiteState& state, const juce::var& request,
                                 std::optional<juce::int64> seed = std::nullopt);
} // namespace deze::sampler
