/*
 * Serves the page's requests to drag a lane or the whole mix out of the window as a WAV file. A
 * lane that needs no processing is dragged straight from its local file. Everything else becomes a
 * RenderJob, which is filled on the message thread, rendered on a worker and finished on the
 * message thread again. After a successful render, each branch of the finishing step settles the
 * file as kept or not kept. The answer is shared, because the drop callback and the failure
 * branches both need to reach it.
 */
#include "loops/editor/DragOutNatives.h"

#include "loops/library/SoundFiles.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/editor/OldRenders.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <mutex>

namespace deze::loops
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

// Bounds the lane index taken from the page. The clamped value indexes the processor's lanes
// without a further check, so this must not exceed their number.
constexpr int numLanes = 4;
constexpr const char* notDownloaded = "24-bit WAV not downloaded yet";
constexpr const char* dragNotStarted = "Drag could not be started";

using AnswerPtr = std::shared_ptr<SharedAnswer>;
using SafeEditor = juce::Component::SafePointer<juce::Component>;

void deleteIfFile (const juce::File& file)
{
    // A folder of that name is left alone, and a scratch file that has already been moved away
    // makes this a no-op.
    if (file.existsAsFile())
        file.deleteFile();
}

// Everything a render's worker and its message-thread step need, copied on the message
// thread when the call came.
struct RenderJob
{
    // Becomes null when the editor is destroyed, so it is tested on the message thread before the
    // answer or the drag.
    SafeEditor editor;
    // This and `state` are used only by the worker; both are cleared before the job goes back to
    // the message thread.
    DazoVozovaAudioProcessor* processor = nullptr;
    SuiteState* state = nullptr;
    std::shared_ptr<DragOutBackend> backend;
    PageEventEmitter emit;
    AnswerPtr answer;

    // Chooses which fields count: a lane uses `lane`, `soundId` and `title`, a mix uses only
    // `stackName`.
    bool isLane = true;
    int lane = 0;
    juce::String soundId, title, stackName;

    // Filled by the worker.
    bool rendered = false;
    // Written by the processor's render call or by a failed placing; when it stays empty, finish()
    // answers with a general text.
    juce::String error;
    PlacedRender placed;

    // Render worker: renders into a scratch file of "Loops" and moves it to its name.
    void render()
    {
        const auto folder = state->getSamplesDirectory().getChildFile ("Loops");
        folder.createDirectory();
        // The tempo is read when the worker runs, not when the page called, so a change while the
        // job waits shows up in the file name.
        const auto tempo = renderTempoText (processor->getEngineSnapshot().bpm);
        // For a lane titled "Deep Kick.wav" the stem is "Deep_Kick", giving
        // "Deep_Kick_<tempo>bpm_edit.wav".
        const auto name = isLane ? laneRenderStem (title, lane) + "_" + tempo + "bpm_edit.wav"
                                 : mixRenderStem (stackName) + "_" + tempo + "bpm_Mix.wav";
        // The random part keeps two renders running at once from writing to the same file. The
        // scratch file lies in the destination folder, the one that is cleaned of leftovers when
        // the functions are registered.
        const auto scratch = childFileNamed (
            folder, ".render-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".wav");

        rendered =
            isLane ? processor->renderLaneToWav (lane, scratch, &error) : processor->renderMixToWav (scratch, &error);
        if (rendered)
        {
            // An empty result means the finished render could not be put in place. It then counts
            // as a failed render, so finish() never settles or drags a `placed` that was not
            // filled.
            if (auto where = placeRenderedFile (scratch, childFileNamed (folder, name)))
                placed = *where;
            else
            {
                rendered = false;
                error = isLane ? "Could not open destination WAV file for writing."
                               : "Could not open Mix WAV destination for writing.";
            }
        }
        // Runs on every outcome, so a failed render or a failed move leaves no partial file
        // behind.
        deleteIfFile (scratch);
    }

    // Message thread, after the worker: answers a failure, or drags the file while the
    // button is still down, or removes the file the render made.
    void finish()
    {
        // Nobody is left to answer, so the completion is not called on this path.
        if (editor == nullptr)
        {
            if (rendered)
                settleRenderedFile (placed, true); // the page is gone; the file stays where it is
            return;
        }

        if (!rendered)
        {
            const auto text = error.isNotEmpty() ? error
                                                 : juce::String (isLane ? "Processed WAV render failed"
                                                                        : "Master Mix WAV render failed");
            (*answer) (makeObject ({{"ok", false}, {"error", text}}));
            return;
        }

        const auto path = placed.file.getFullPathName();
        // "released": the button was let go before the render was done, so no drag could
        // start; the page says so (a person who let go early is told to hold until it starts).
        if (!backend->isLeftMouseButtonDown())
        {
            // Not an error to the page: the answer stays "ok" with "dropped" false, and the file
            // the render made is given up first.
            settleRenderedFile (placed, false);
            (*answer) (isLane
                           ? makeObject ({{"ok", true}, {"dropped", false}, {"soundId", soundId}, {"released", true}})
                           : makeObject ({{"ok", true}, {"dropped", false}, {"released", true}}));
            return;
        }

        auto self = *this; // the drop callback keeps its own copy
        const bool started = backend->performFileDrag (
            juce::StringArray (path), editor.getComponent(),
            [self] (bool dropped)
            {
                settleRenderedFile (self.placed, dropped);
                // The path is reported only after a drop, since a render that was not dropped is
                // removed and its path would lead nowhere.
                const auto shownPath = dropped ? self.placed.file.getFullPathName() : juce::String();
                const auto report = self.isLane
                                        ? makeObject ({{"ok", true},
                                                       {"dropped", dropped},
                                                       {"soundId", self.soundId},
                                                       {"trackIndex", self.lane},
                                                       {"filePath", shownPath},
                                                       {"processed", true}})
                                        : makeObject ({{"ok", true}, {"dropped", dropped}, {"filePath", shownPath}});
                (*self.answer) (report);
                // Sent after the answer, with the same report, so the page hears of the drop both
                // as a reply and as an event.
                emitDropFinished (self.editor, self.emit, dropped, report);
            });
        // A refused drag is settled and answered here, in place of the drop callback.
        if (!started)
        {
            settleRenderedFile (placed, false);
            (*answer) (makeObject ({{"ok", false}, {"error", dragNotStarted}}));
        }
    }
};

void startRender (DazoVozovaAudioProcessor& processor, RenderJob job)
{
    auto answer = job.answer;
    // The lambda is mutable because render() writes its results into the captured job.
    const bool started = processor.workers.start (
        [job] (const platform::WorkerStop& stop) mutable
        {
            if (stop.requested())
                return; // the processor is going away, and with it the editor
            job.render();
            // The message-thread step never touches the processor: it may be gone by then.
            job.processor = nullptr;
            job.state = nullptr;
            // The job is copied together with its results, so the worker and the message thread
            // share none of its own fields and need no lock for them.
            juce::MessageManager::callAsync ([job]() mutable { job.finish(); });
        });
    if (!started)
        (*answer) (platform::makeBridgeErrorReply ("Could not start a worker"));
}

} // namespace

juce::String resolveLocalSoundWav (SuiteState& state, const juce::String& id, const juce::String& title,
                                   const juce::String& localWavPath)
{
    juce::String path;
    // The path is tested as text first because juce::File expects an absolute path. The file must
    // then be a valid WAV and also pass the record check for this id, or the path from the page is
    // ignored.
    if (localWavPath.isNotEmpty() && juce::File::isAbsolutePath (localWavPath))
        if (const juce::File file (localWavPath); isValidWavFile (file) && SoundWavRecord::mayHold (file, id))
            path = file.getFullPathName();

    // Falls back to the sound's own file when the given path was empty, refused or has vanished
    // since.
    if (path.isEmpty() || !juce::File (path).existsAsFile())
        if (const auto file = localWavPathFor (state, id, title); isValidWavFile (file))
            path = file.getFullPathName();

    // Checked once more so that a file deleted in the meantime gives an empty string, which
    // callers treat as not downloaded.
    return path.isNotEmpty() && juce::File (path).existsAsFile() ? path : juce::String();
}

juce::String laneRenderStem (const juce::String& title, int lane)
{
    auto stem = juce::File::createLegalFileName (title.replace (" ", "_"));
    // The ending goes because the caller adds its own. A title of just ".wav" leaves nothing here,
    // so lane index 2 then becomes "Loop_Lane_3".
    if (stem.endsWithIgnoreCase (".wav"))
        stem = stem.dropLastCharacters (4);
    if (stem.isEmpty())
        stem = "Loop_Lane_" + juce::String (lane + 1);
    return stem;
}

juce::String mixRenderStem (const juce::String& stackName)
{
    const auto stem = juce::File::createLegalFileName (stackName.replace (" ", "_"));
    return stem.isNotEmpty() ? stem : juce::String ("Deze_Loop_Stack");
}

void startNativeProcessedLaneDrag (const DragOutNativeContext& context, const Args& args, Completion completion)
{
    const auto* request = firstObjectArgument (args);
    if (request == nullptr)
    {
        completion (makeObject ({{"ok", false}, {"error", "Missing lane arguments"}}));
        return;
    }

    // A missing index means lane 0, and values out of range are clamped: -1 gives 0 and 7 gives 3.
    const int lane = juce::jlimit (0, numLanes - 1, varToInt (valueOr (request, "trackIndex", 0)));
    auto ref = readSoundReference (args[0]);
    auto& processor = context.processor;
    {
        // Held only while the strings are copied, not during the file checks, the render or the
        // drag.
        const std::lock_guard<std::mutex> lock (processor.metadataMutex);
        const auto& stored = processor.lanes[(size_t) lane];
        // What the processor stores for the lane wins over what the page sent; an empty stored
        // value leaves the page's value in place.
        if (stored.soundId.isNotEmpty())
            ref.id = stored.soundId;
        if (stored.title.isNotEmpty())
            ref.title = stored.title;
        if (stored.localWavPath.isNotEmpty())
            ref.localWavPath = stored.localWavPath;
    }

    const bool needsProcessing = processor.laneNeedsProcessing (lane);
    auto answer = std::make_shared<SharedAnswer> (std::move (completion));
    const SafeEditor editor (&context.editor);
    const auto backend = context.backend;
    const auto emit = context.emitEvent;

    // The job gets no WAV path: the processor renders from the lane itself, and id and title serve
    // only the answer and the file name.
    if (needsProcessing)
    {
        RenderJob job;
        job.editor = editor;
        job.processor = &processor;
        job.state = &context.state;
        job.backend = backend;
        job.emit = emit;
        job.answer = answer;
        job.isLane = true;
        job.lane = lane;
        job.soundId = ref.id;
        job.title = ref.title;
        startRender (processor, std::move (job));
        return;
    }

    const auto path = resolveLocalSoundWav (context.state, ref.id, ref.title, ref.localWavPath);
    if (path.isEmpty())
    {
        (*answer) (makeObject ({{"ok", false}, {"missingLocalWav", true}, {"error", notDownloaded}}));
        return;
    }
    // Tested after the file headers were read, as the button may have been let go meanwhile. There
    // is no "released" flag here, unlike in a render's answer.
    if (!backend->isLeftMouseButtonDown())
    {
        (*answer) (makeObject ({{"ok", true}, {"dropped", false}, {"soundId", ref.id}}));
        return;
    }

    // The callback captures plain copies and not `context`, so it does not depend on the caller's
    // object.
    const auto id = ref.id;
    const bool started = backend->performFileDrag (
        juce::StringArray (path), editor.getComponent(),
        [answer, editor, emit, id, lane, path] (bool dropped)
        {
            // The path is reported even without a drop, because the plain WAV is not removed
            // afterwards.
            const auto report = makeObject (
                {{"ok", true}, {"dropped", dropped}, {"soundId", id}, {"trackIndex", lane}, {"filePath", path}});
            (*answer) (report);
            emitDropFinished (editor, emit, dropped, report);
        });
    if (!started)
        (*answer) (makeObject ({{"ok", false}, {"error", dragNotStarted}}));
}

void startNativeMixDrag (const DragOutNativeContext& context, const Args& args, Completion completion)
{
    // A "stackName" that is present but empty replaces this default, and mixRenderStem() then
    // supplies the same name again.
    juce::String stackName ("Deze_Loop_Stack");
    if (const auto* request = firstObjectArgument (args); request != nullptr && request->hasProperty ("stackName"))
        stackName = request->getProperty ("stackName").toString();

    RenderJob job;
    job.editor = SafeEditor (&context.editor);
    job.processor = &context.processor;
    job.state = &context.state;
    job.backend = context.backend;
    job.emit = context.emitEvent;
    job.answer = std::make_shared<SharedAnswer> (std::move (completion));
    job.isLane = false;
    job.stackName = stackName;
    startRender (context.processor, std::move (job));
}

SoundDragContext soundDragContext (const DragOutNativeContext& context)
{
    // Captured as a pointer to the state, not through `context`, which is only a reference
    // parameter. The state must outlive the returned context.
    auto* state = &context.state;
    return {context.editor, context.emitEvent, context.backend, [state] (const SoundReference& ref) {
                return resolveLocalSoundWav (*state, ref.id, ref.title, ref.localWavPath);
            }};
}

platform::BridgeOptions withDragOutNativeFunctions (const platform::BridgeOptions& options,
                                                    const DragOutNativeContext& context)
{
    // Each registered function holds its own copy of the context. The copy still refers to the
    // same processor, editor and state, which must exist whenever the page calls.
    auto bind = [context] (void (*function) (const DragOutNativeContext&, const Args&, Completion))
    { return [context, function] (const Args& args, Completion done) { function (context, args, std::move (done)); }; };

    // Scratch files of renders a process left behind when it ended mid-render.
    cleanOldRendersInBackground (
        {{context.state.getSamplesDirectory().getChildFile ("Loops"), &isRenderScratchName, 0}});

    return withSoundDragNativeFunctions (options, soundDragContext (context))
        .withNativeFunction ("startNativeProcessedLaneDrag", bind (&startNativeProcessedLaneDrag))
        .withNativeFunction ("startNativeMixDrag", bind (&startNativeMixDrag));
}
} // namespace deze::loops
