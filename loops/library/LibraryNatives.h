#pragma once

#include "loops/library/SoundFiles.h"
#include "platform/bridge/BridgeOptions.h"
#include "platform/workers/WorkerGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace deze
{
class SuiteState;
}

namespace deze::loops
{
class LoopDownloadHost;

/** What the library browser's native functions work with: the module's state and sound
    cache, the workers their slow work runs on, the editor whose liveness decides whether a
    reply is delivered, and the editor's UI folder (sound files beside the page).

    The state, cache and workers must outlive every worker started through them; the editor
    is only ever looked at on the message thread, through a safe pointer.
*/
struct LibraryContext
{
    SuiteState& state;
    platform::WorkerGroup& workers;
    juce::Component& editor;
    juce::File uiFolder;
    SoundByteCache& byteCache = SoundByteCache::forModule();
    // The lanes and page of the loop downloads (may be empty); its lanes must outlive the
    // workers (the processor's own group).
    std::shared_ptr<LoopDownloadHost> downloadHost{};
};

// The native functions of the library browser, in the shape of a registered function:
// called on the message thread with the page's argument list; each calls its completion
// exactly once (at once or from the reply of its worker).

/** "searchCatalog": {"success": false, "error": "Missing arguments"} at once without
    arguments, otherwise the search of the first argument on a worker. */
void searchCatalog (const LibraryContext& context, const juce::Array<juce::var>& args,
                    platform::NativeFunctionCompletion completion);

/** "getSoundsByIds": reads the ids here, looks them up on a worker. */
void getSoundsByIds (const LibraryContext& context, const juce::Array<juce::var>& args,
                     platform::NativeFunctionCompletion completion);

/** "getCatalogStatus": answers at once; waits for `catalogMutex` while a query holds it. */
void getCatalogStatus (const LibraryContext& context, const juce::Array<juce::var>& args,
                       platform::NativeFunctionCompletion completion);

/** "prepareSoundFile": {"ok": false} at once without arguments, otherwise fetches the
    sound of {"id", "audioUrl"} into the byte cache on a worker and answers
    {"ok": fetched, "filePath": ""}. */
void prepareSoundFile (const LibraryContext& context, const juce::Array<juce::var>& args,
                       platform::NativeFunctionCompletion completion);

/** "searchPacks": a page of the packs with loops for the first argument, on a worker. */
void searchPacks (const LibraryContext& context, const juce::Array<juce::var>& args,
                  platform::NativeFunctionCompletion completion);

/** "getPackSoundsSummary": reads the pack id here (an integer, or an object's "packId"),
    lists the pack's loops on a worker. */
void getPackSoundsSummary (const LibraryContext& context, const juce::Array<juce::var>& args,
                           platform::NativeFunctionCompletion completion);

/** "getPackIdsForSoundIds": the packs of the sound ids of the first argument (the id array or
    {"ids": [...]}), as a bare array, on a worker. */
void getPackIdsForSoundIds (const LibraryContext& context, const juce::Array<juce::var>& args,
                            platform::NativeFunctionCompletion completion);

/** "generateLoopStack": a four-lane loop stack for the first argument (or an empty
    request), on a worker. */
void generateLoopStack (const LibraryContext& context, const juce::Array<juce::var>& args,
                        platform::NativeFunctionCompletion completion);

/** The options with the functions above registered under their names. */
platform::BridgeOptions withLibraryNativeFunctions (const platform::BridgeOptions& options,
                                                    const LibraryContext& context);
} // namespace deze::loops
