#pragma once

#include "loops/library/SoundSearchPlan.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace deze
{
class SuiteState;
}

namespace deze::loops
{
/** The job of "searchCatalog": runs the search on the state's catalog and builds the
    reply. Worker threads; holds `catalogMutex` while it reads the catalog (and may open it
    there), never during other file work. While the catalog warm-up still runs it holds the
    lock only to plan, and runs its statements on a read-only connection of its own (it never
    waits for the warm-up).
*/
juce::var runSoundSearch (SuiteState& state, const juce::var& request);

/** The ids of a "getSoundsByIds" call: the first argument's "ids" when it is an object
    holding that key, else the first argument; when that is an array, its values read as
    integers until 512 ids of 1 or more are taken. Message thread.
*/
std::vector<int> readRequestedSoundIds (const juce::Array<juce::var>& args);

/** The job of "getSoundsByIds": the sounds of the ids in the order asked for, duplicates
    included, ids without a sound skipped. Worker threads; holds `catalogMutex` while it
    reads the catalog.
*/
juce::var runSoundsByIds (SuiteState& state, const std::vector<int>& ids);

/** The reply of "getCatalogStatus". Locks `catalogMutex` (see `catalogStatus`). */
juce::var catalogStatusReply (SuiteState& state);
} // namespace deze::loops
