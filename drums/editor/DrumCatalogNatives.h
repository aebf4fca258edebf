#pragma once

#include "drums/editor/DrumNativeTable.h"
#include "drums/library/DrumCatalogStatusSource.h"
#include "platform/workers/WorkerGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace deze::drums
{
/** What the catalog natives of the drum page reach: the module's state, the status source
    over it, the processor's worker group (joined by the processor's destructor) and the
    editor, whose liveness decides whether a late reply is sent. */
struct DrumCatalogNativeContext
{
    SuiteState& state;
    DrumCatalogStatusSource& status;
    platform::WorkerGroup& workers;
    juce::Component& editor;
};

/** The bodies of the catalog functions of the drum page. Message thread.
    - "searchOneShots" (queryDrumOneShots), "getSoundsByIds" (queryDrumSoundsByIds) and
      "getPackIdsForSoundIds" (queryDrumPackIds) copy their first argument, run the query
      on a worker and answer through the message queue while the editor exists.
    - "getCatalogStatus" answers at once with the status source's snapshot; it never waits
      while a query holds the catalog.
    - "checkCatalogUpdate" (optional force flag: the first argument's truth value) starts
      the state's catalog update and returns without an answer; {"ok", "message"} comes
      through the message queue when the update ends, or at once when the state refuses
      ("Update already in progress"), and only while the editor exists. */
void addCatalogNatives (NativeBodies& bodies, const DrumCatalogNativeContext& context);
} // namespace deze::drums
