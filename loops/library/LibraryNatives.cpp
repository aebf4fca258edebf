/*
 * Answers the page's native calls for the sound library. withLibraryNativeFunctions binds each
 * function to a copy of the context and registers it under the name the page calls. The functions
 * defined here take what they need from the arguments and pass a lambda to replyFromWorker
 * together with the completion; only the status call and replies to missing arguments complete on
 * the calling thread. The lambdas keep plain pointers to the state, and for sound files to the
 * byte cache, so both must outlive the queued work.
 */
#include "loops/library/LibraryNatives.h"

#include "loops/library/LoopStackGenerator.h"
#include "loops/library/LoopWavDownloads.h"
#include "loops/library/PackQueries.h"
#include "loops/library/SoundSearch.h"
#include "platform/workers/ReplyFromWorker.h"
#include "suite/editor/SearchTextCap.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

namespace deze::loops
{
namespace
{
} // namespace

void searchCatalog (const LibraryContext& context, const juce::Array<juce::var>& args,
                    platform::NativeFunctionCompletion completion)
{
    // getReference needs an existing element. The completion is still called, so that the page
    // gets an answer to every request.
    if (args.isEmpty())
    {
        completion (makeObject ({{"success", false}, {"error", "Missing arguments"}}));
        return;
    }

    // The parsed request is shared with the worker; nothing changes it afterwards.
    auto* state = &context.state;
    platform::replyFromWorker (context.workers, context.editor, std::move (completion),
                               [state, request = args.getReference (0)] { return runSoundSearch (*state, request); });
}

void getSoundsByIds (const LibraryContext& context, const juce::Array<juce::var>& args,
                     platform::NativeFunctionCompletion completion)
{
    auto* state = &context.state;
    // The ids are read while the lambda is being built, on the calling thread; the worker sees
    // only the finished list and not args, which is merely borrowed for this call.
    platform::replyFromWorker (context.workers, context.editor, std::move (completion),
                               [state, ids = readRequestedSoundIds (args)] { return runSoundsByIds (*state, ids); });
}

void getCatalogStatus (const LibraryContext& context, const juce::Array<juce::var>&,
                       platform::NativeFunctionCompletion completion)
{
    // Completed before this function returns, so any wait inside catalogStatusReply is spent on
    // the calling thread.
    completion (catalogStatusReply (context.state));
}

void prepareSoundFile (const LibraryContext& context, const juce::Array<juce::var>& args,
                       platform::NativeFunctionCompletion completion)
{
    // Uses "ok", the same key as the worker's reply below, so the page can test one field in
    // either case.
    if (args.isEmpty())
    {
        completion (makeObject ({{"ok", false}}));
        return;
    }

    // Both fields are turned into strings before the work is queued; one that is missing from the
    // request reads as empty text.
    const auto& request = args.getReference (0);
    auto* cache = &context.byteCache;
    platform::replyFromWorker (
        context.workers, context.editor, std::move (completion),
        [cache, state = &context.state, id = request["id"].toString(), audioUrl = request["audioUrl"].toString(),
         uiFolder = context.uiFolder] (const platform::WorkerStop& stop)
        {
            // The fetch needs these two as outputs, but they are dropped when the lambda ends: the
            // reply tells only whether the fetch succeeded, and its filePath is empty either way.
            juce::MemoryBlock bytes;
            bool compressed = false;
            // The last argument lets the fetch ask whether the worker should stop. It refers to
            // stop by reference and is therefore valid only during this call.
            const bool ok = fetchSoundBytes (id, audioUrl, uiFolder, mediaHostOnly (*state), bytes, compressed, *cache,
                                             nullptr, [&stop] { return stop.requested(); });
            return makeObject ({{"ok", ok}, {"filePath", ""}});
        });
}

namespace
{
// The first argument, or a void value without arguments (workers read it as an empty request).
juce::var firstArgument (const juce::Array<juce::var>& args)
{
    return args.isEmpty() ? juce::var() : args.getReference (0);
}
} // namespace

void searchPacks (const LibraryContext& context, const juce::Array<juce::var>& args,
                  platform::NativeFunctionCompletion completion)
{
    auto* state = &context.state;
    platform::replyFromWorker (context.workers, context.editor, std::move (completion),
                               [state, request = firstArgument (args)] { return queryPacks (*state, request); });
}

void getPackSoundsSummary (const LibraryContext& context, const juce::Array<juce::var>& args,
                           platform::NativeFunctionCompletion completion)
{
    // The pack id is read from the arguments before queuing, so the worker gets a ready value,
    // unlike the searches, which hand over the request itself.
    auto* state = &context.state;
    platform::replyFromWorker (context.workers, context.editor, std::move (completion),
                               [state, packId = readPackSoundsSummaryId (args)]
                               { return queryPackSoundsSummary (*state, packId); });
}

void getPackIdsForSoundIds (const LibraryContext& context, const juce::Array<juce::var>& args,
                            platform::NativeFunctionCompletion completion)
{
    auto* state = &context.state;
    platform::replyFromWorker (context.workers, context.editor, std::move (completion),
                               [state, ids = firstArgument (args)] { return queryPackIdsForSoundIds (*state, ids); });
}

void generateLoopStack (const LibraryContext& context, const juce::Array<juce::var>& args,
                        platform::NativeFunctionCompletion completion)
{
    auto* state = &context.state;
    platform::replyFromWorker (context.workers, context.editor, std::move (completion),
                               [state, request = firstArgument (args)]
                               { return generateLoopStackLanes (*state, request); });
}

platform::BridgeOptions withLibraryNativeFunctions (const platform::BridgeOptions& options,
                                                    const LibraryContext& context)
{
    // Adapts a function that takes the context to the two-argument form the bridge calls. The
    // context is captured by value, so the registered callbacks do not depend on the caller's
    // object staying alive.
    const auto bind = [context] (auto function)
    {
        return [context, function] (const juce::Array<juce::var>& args, platform::NativeFunctionCompletion done)
        { function (context, args, std::move (done)); };
    };
    // The names are what the page calls, so changing one here breaks its callers. The two
    // functions that take typed search text go through cappingSearchText before they are
    // registered. The extended options are the return value; the ones passed in are const, so a
    // caller has to use the result.
    return options.withNativeFunction ("searchCatalog", cappingSearchText (bind (&searchCatalog)))
        .withNativeFunction ("getSoundsByIds", bind (&getSoundsByIds))
        .withNativeFunction ("getCatalogStatus", bind (&getCatalogStatus))
        .withNativeFunction ("prepareSoundFile", bind (&prepareSoundFile))
        .withNativeFunction ("downloadUnlockedLoopWavs", bind (&downloadUnlockedLoopWavs))
        .withNativeFunction ("searchPacks", cappingSearchText (bind (&searchPacks)))
        .withNativeFunction ("getPackSoundsSummary", bind (&getPackSoundsSummary))
        .withNativeFunction ("getPackIdsForSoundIds", bind (&getPackIdsForSoundIds))
        .withNativeFunction ("generateLoopStack", bind (&generateLoopStack));
}
} // namespace deze::loops
