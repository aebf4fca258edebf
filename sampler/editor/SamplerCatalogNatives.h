#pragma once

#include "platform/bridge/BridgeOptions.h"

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

/** The options with the page's catalog functions registered. Message thread.
    - "getCatalogStatus": at once, `SamplerCatalogStatusSource::snapshot` of the module as
      JSON; it never waits while a query or the inspirer holds the catalog.
    - "checkCatalogUpdate" [force]: starts the module's catalog update; {"ok", "message"}
      when the update ends, or at once when it is refused ("Update already in progress").
    - "searchTonalOneShots", "getSoundsByIds", "searchPacks", "getPackSoundsSummary",
      "inspirePatch", "getPackIdsForSoundIds", "getOwnedDiskSoundIds": the query of the
      sampler library on a worker of the processor, answered with exactly what it returns.
    Replies reach the page only while `editor` exists. The processor outlives every
    registration.
*/
platform::BridgeOptions withSamplerCatalogNatives (const platform::BridgeOptions& options,
                                                   DezeSamplerAudioProcessor& processor, juce::Component& editor);
} // namespace deze::sampler
