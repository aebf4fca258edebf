#pragma once

#include "platform/bridge/BridgeOptions.h"
#include "sampler/library/SamplerCatalogStatus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class DezeSamplerAudioProcessor;

namespace deze::sampler
{
/** The ids of "getSoundsByIds": the first argument, or its property "ids" when it is an
    object that has one; each element of an array as an integer, kept when above 0, in order
    with repeats. Anything else gives no ids. Pure.
*/
std::vector<juce::int64> soundIdsArgument (const juce::Array<juce::var>& args);

/** The request of "searchPacks": a copy of the first argument when it is an object, else an
    object of the positional arguments present ("query", "genre", "sort" as texts, "page",
    "limit" as integers). Pure.
*/
juce::var packSearchArgument (const juce::Array<juce::var>& args);

/** The pack id of "getPackSoundsSummary": the first argument's "packId" when it is an
    object, else the first argument as an integer, else 0. Pure.
*/
int packIdArgument (const juce::Array<juce::var>& args);

/** What the catalog natives reach: the processor (its workers run the queries), the editor
    (whose liveness decides whether a late reply is sent), the state the queries run over
    (the module's in the plug-in) and the status source over that state.
*/
struct SamplerCatalogNativeContext
{
    DezeSamplerAudioProcessor& processor;
    juce::Component& editor;
    SuiteState& state;
    SamplerCatalogStatusSource& status;
};

/** The options with the page's catalog functions registered. Message thread.
    - "getCatalogStatus": at once, a snapshot as
      JSON (the status source's); it never waits while a query or the inspirer holds the catalog.
    - "checkCatalogUpdate" [force]: starts the state's catalog update; {"ok", "message"}
      when the update ends, or at once when it is refused ("Update already in progress").
    - "searchTonalOneShots", "getSoundsByIds", "searchPacks", "getPackSoundsSummary",
      "inspirePatch", "getPackIdsForSoundIds", "getOwnedDiskSoundIds": the query of the
      sampler library on a worker of the processor, answered with exactly what it returns.
    Replies reach the page only while the editor exists. The processor, the state and the
    status source outlive every registration.
*/
platform::BridgeOptions withSamplerCatalogNatives (const platform::BridgeOptions& options,
                                                   const SamplerCatalogNativeContext& context);
} // namespace deze::sampler
