/*
 * Lets the page drag WAV files out of the plug-in window into a host or file manager. A single
 * sound is looked up in the samples folder and dragged within the native call. A stem takes a
 * longer path: the scene is copied on the message thread, rendered on a worker, and dragged from
 * the message thread again if the mouse button is still down. A shared progress object links the
 * render to the native that the page polls, and its flag also keeps a second render from starting.
 * Both kinds of drag end in one helper that answers the page once.
 */
#include "ambience/editor/ZevirDragNatives.h"

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "platform/drag/VerifiedExternalDrag.h"
#include "platform/window/X11Connection.h"
#include "suite/catalog/LocalSoundFiles.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/editor/OldRenders.h"
#include "suite/editor/RenderedFiles.h"
#include "suite/net/SoundFetch.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <sys/stat.h>

#include <optional>

namespace deze::ambience
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;
using SafeEditor = juce::Component::SafePointer<juce::Component>;

// Serves both when the page sends no scene name and when the name leaves nothing usable for a
// file.
constexpr const char* defaultStemName = "Deze_Zevir_Scene";
constexpr const char* importDisabled = "External WAV import is disabled.";

class ZevirDragBackend : public DragOutBackend
{
public:
    bool isLeftMouseButtonDown() override
    {
        // JUCE reads the pointer on its own display connection, which exists only where a
        // display does: without one no button can be down.
        if (platform::X11Connection::shared().display() == nullptr)
            return false;
        // Reads the button as it is now, not as of the last mouse event, because the user may have
        // let go while the request was on its way.
        return juce::ModifierKeys::getCurrentModifiersRealtime().isLeftButtonDown();
    }

    bool performFileDrag (const juce::StringArray& paths, juce::Component* source,
                          std::function<void (bool)> onFinished) override
    {
        VerifiedExternalDrag::DragOptions options;
        options.releaseTest = VerifiedExternalDrag::cancelOnlyReleaseTest;
        return VerifiedExternalDrag::performVerifiedExternalFileDrag (paths, source, std::move (onFinished), options);
    }

    // No drop position is kept: a release over the plug-in only cancels.
    VerifiedExternalDrag::LastDrop lastDrop() override { return {}; }
};

// stat() follows links, so a link to a regular file passes, while a folder, a pipe, a missing file
// or an empty path does not.
bool isRegularFile (const juce::File& file)
{
    struct stat info;
    return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 &&
           S_ISREG (info.st_mode);
}

// Both tests are needed: a real file outside the samples folder is refused, and so is a folder
// inside it.
bool isDraggable (const juce::File& file, const juce::File& samplesFolder)
{
    return isRegularFile (file) && isCanonicallyInside (file, samplesFolder);
}

// Runs the drag of one file and answers through `finish` (dropped) once it has ended, also
// when no drag could start. The editor is held weakly: the drag's message loop may close it,
// and a closed editor's page gets no reply.
void dragOneFile (juce::Component& source, const std::shared_ptr<DragOutBackend>& backend, const juce::File& file,
                  std::function<juce::var (bool dropped)> buildReply, Completion completion)
{
    const SafeEditor editor (&source);
    // The flag is shared by all copies of `answer`. The backend may call one copy and the line
    // after the drag another, yet only the first call counts.
    auto answered = std::make_shared<bool> (false);
    auto answer = [editor, answered, buildReply, completion] (bool dropped)
    {
        if (*answered)
            return;
        *answered = true;
        // Built even when the editor is gone, because buildReply also does the work that follows a
        // drag, such as indexing the sound or settling a rendered file. Only the reply itself
        // depends on the editor.
        const auto reply = buildReply (dropped);
        if (editor != nullptr)
            completion (reply);
    };
    if (!backend->performFileDrag (juce::StringArray (file.getFullPathName()), editor.getComponent(), answer))
        answer (false);
}
} // namespace

std::shared_ptr<DragOutBackend> makeZevirDragBackend()
{
    return std::make_shared<ZevirDragBackend>();
}

// Tries the page's own path first and accepts it only if it is absolute, draggable and may hold
// this sound according to the record. Otherwise it falls back to the path derived from id and
// title. An empty file means there is nothing to drag.
juce::File soundDragSource (const juce::File& samplesFolder, const juce::String& id, const juce::String& title,
                            const juce::String& localWavPath)
{
    if (localWavPath.isNotEmpty() && juce::File::isAbsolutePath (localWavPath))
        if (const juce::File given (localWavPath);
            isDraggable (given, samplesFolder) && SoundWavRecord::mayHold (given, id))
            return given;

    if (id.isEmpty() && title.isEmpty())
        return {};
    const auto named = localWavPathFor (samplesFolder, id, title);
    return isDraggable (named, samplesFolder) ? named : juce::File();
}

// Accepts 8, 16 and 30 seconds and turns any other value into 16, so a request for 12 gives 16.
int stemDurationSecondsFor (int requestedSeconds)
{
    return requestedSeconds == 8 || requestedSeconds == 16 || requestedSeconds == 30 ? requestedSeconds : 16;
}

// Scene "Rainy Night" with 8 seconds gives the file Rainy_Night_8s_Seamless.wav in the folder
// Zevir/Rainy_Night below the samples folder.
juce::File stemDragTarget (const juce::File& samplesFolder, const juce::String& sceneName, int durationSec)
{
    auto stem = juce::File::createLegalFileName (sceneName.trim().replace (" ", "_"));
    // "." and ".." would name the folder itself or its parent, so they are replaced just like an
    // empty name.
    if (stem.isEmpty() || stem == "." || stem == "..")
        stem = defaultStemName;
    const auto folder = childFileNamed (samplesFolder.getChildFile ("Zevir"), stem);
    return childFileNamed (folder, stem + "_" + juce::String (stemDurationSecondsFor (durationSec)) + "s_Seamless.wav");
}

// Answers plain false without a request object, "missingLocalWav" when no file is found, and
// "mouseReleased" when the button is already up. Otherwise the drag's end gives the answer. There
// "ok" only says that a file was found: a drag that could not start still gives "ok" true with
// "dropped" false.
void startSingleSoundWavDrag (const ZevirDragNativeContext& context, const Args& args, Completion completion)
{
    const auto* request = firstObjectArgument (args);
    if (request == nullptr)
    {
        completion (false);
        return;
    }
    const auto text = [request] (const char* key) { return valueOr (request, key).toString(); };
    const auto id = text ("id"), title = text ("title"), localWavPath = text ("localWavPath");
    // Only a real boolean true turns the check on; a number or a text such as "true" leaves it
    // off.
    const bool requireMouseDown = request->hasProperty ("requireMouseDown") &&
                                  request->getProperty ("requireMouseDown").isBool() &&
                                  (bool) request->getProperty ("requireMouseDown");

    const auto samples = context.state.getSamplesDirectory(); // created when missing
    const auto source = soundDragSource (samples, id, title, localWavPath);
    if (source == juce::File())
    {
        completion (makeObject ({{"ok", false}, {"dropped", false}, {"missingLocalWav", true}, {"filePath", ""}}));
        return;
    }
    const auto path = source.getFullPathName();

    // No drag starts once the button is up, but the file is there, so it is still indexed and
    // reported as ok.
    if (requireMouseDown && !context.backend->isLeftMouseButtonDown())
    {
        context.state.addLocalWavToIndex (path);
        completion (makeObject ({{"ok", true}, {"dropped", false}, {"mouseReleased", true}, {"filePath", path}}));
        return;
    }

    auto* state = &context.state; // the module's state outlives every editor
    dragOneFile (
        context.editor, context.backend, source,
        [state, source, path] (bool dropped)
        {
            // The file is checked again because it may have been moved or deleted while the drag
            // ran.
            if (dropped && isRegularFile (source))
                state->addLocalWavToIndex (path);
            return makeObject ({{"ok", true}, {"dropped", dropped}, {"createdTempStaging", false}, {"filePath", path}});
        },
        std::move (completion));
}

// Progress reads 0 unless a render is running, so the last value of a finished render is not
// shown.
juce::var stemDragProgressReply (const StemDragProgress& progress)
{
    const bool rendering = progress.rendering.load();
    return makeObject ({{"rendering", rendering}, {"progress", rendering ? progress.done.load() : 0.0}});
}

// Refusals are answered inside the call; the later outcomes come from the message queue after the
// render. Whatever way it ends, the rendering flag must be cleared, or every later stem request on
// the same progress object is refused.
void startAmbienceStemWavDrag (const ZevirDragNativeContext& context, const Args& args, Completion completion)
{
    const auto* request = firstObjectArgument (args);
    const auto sceneName = valueOr (request, "sceneName", defaultStemName).toString();
    // The page's duration wins over the one in the settings, and both pass through the same limit
    // to 8, 16 or 30.
    const int seconds = stemDurationSecondsFor (request != nullptr && request->hasProperty ("durationSec")
                                                    ? varToInt (request->getProperty ("durationSec"))
                                                    : context.state.getSettingsSnapshot().stemDurationSec);

    const auto samples = context.state.getSamplesDirectory();
    const auto target =
        samples.getFullPathName().isNotEmpty() ? stemDragTarget (samples, sceneName, seconds) : juce::File();
    const auto path = target.getFullPathName();
    const auto failure = [path] (const juce::String& why) {
        return makeObject ({{"ok", false}, {"dropped", false}, {"filePath", path}, {"error", why}});
    };

    // A caller without a progress object gets a fresh one, so its flag cannot block another call.
    auto progress = context.stemProgress != nullptr ? context.stemProgress : std::make_shared<StemDragProgress>();
    if (target == juce::File())
        return completion (failure ("the samples folder could not be made, so the stem has nowhere to go"));
    // exchange() sets the flag and returns its old value in one step, so of two requests only the
    // one that finds it false goes on.
    if (progress->rendering.exchange (true))
        return completion (failure ("a stem is still being rendered: wait until its drag has started"));

    // The scene as it sounds at the press: the render reads this copy, not the live engine.
    const std::shared_ptr<DezeZevirAudioProcessor::StemRenderContext> snapshot =
        context.processor.takeStemRenderSnapshot();
    if (snapshot == nullptr)
    {
        progress->rendering = false;
        return completion (failure ("no layer is heard: load a sound into a layer that is not muted"));
    }
    progress->done = 0.0;

    const SafeEditor editor (&context.editor);
    // Shared because the reply may come from `answer`, from the end of the drag, or from the
    // branch below where no worker started.
    auto shared = std::make_shared<Completion> (std::move (completion));
    const auto backend = context.backend;
    const auto answer = [editor, shared, progress] (juce::var reply)
    {
        // Cleared before the reply, so a page that asks for another stem as soon as it is answered
        // is not refused.
        progress->rendering = false;
        if (editor != nullptr && *shared)
            (*shared) (reply);
    };

    const bool started = context.processor.workers.start (
        [=] (const platform::WorkerStop& stop)
        {
            // Does two jobs for the renderer: it publishes the progress and returns false once the
            // worker has been asked to stop.
            const auto keepGoing = [&stop, &progress] (double done)
            {
                progress->done = done;
                return !stop.requested();
            };
            // Rendered under a name of its own, then placed beside the stems before it: a
            // stem a host already took is never replaced, whatever this render holds.
            const auto placed = renderAndPlace (
                target, [&] (const juce::File& scratch)
                { return DezeZevirAudioProcessor::renderStemSnapshotToWav (*snapshot, scratch, seconds, keepGoing); });
            // The editor, the mouse button and the drag all belong to the message thread, so the
            // worker only posts the result there.
            juce::MessageManager::callAsync (
                [=]
                {
                    // The placed file can have another name than the target, so replies after a
                    // render give its real path; the target's path is used only when nothing was
                    // placed.
                    const auto placedPath = placed ? placed->file.getFullPathName() : path;
                    if (editor == nullptr)
                    {
                        // No page is left to offer the file to: a file this render made goes.
                        if (placed)
                            settleRenderedFile (*placed, false);
                        progress->rendering = false;
                        return;
                    }
                    if (!placed || !isRegularFile (placed->file))
                    {
                        if (placed)
                            settleRenderedFile (*placed, false);
                        return answer (failure ("the stem could not be written to " + path));
                    }
                    // Checked after the render, which may well take longer than the user holds the
                    // button.
                    if (!backend->isLeftMouseButtonDown())
                    {
                        // Never handed to a host: only a file this render made goes again.
                        settleRenderedFile (*placed, false);
                        return answer (makeObject (
                            {{"ok", true}, {"dropped", false}, {"mouseReleased", true}, {"filePath", placedPath}}));
                    }
                    // Cleared before the drag, whose message loop lets the page keep polling: it
                    // then sees the render as finished and may start the next one.
                    progress->rendering = false;
                    const auto ours = *placed;
                    // The completion passed here goes around `answer` on purpose. `answer` clears
                    // the rendering flag, which by the end of this drag may belong to a newer
                    // render.
                    dragOneFile (
                        *editor.getComponent(), backend, ours.file,
                        [ours, placedPath] (bool dropped)
                        {
                            settleRenderedFile (ours, dropped);
                            return makeObject ({{"ok", true}, {"dropped", dropped}, {"filePath", placedPath}});
                        },
                        [shared] (juce::var reply)
                        {
                            if (*shared)
                                (*shared) (reply);
                        });
                });
        });
    // The worker's lambda will not run, so the flag is cleared and the reply sent right here,
    // still inside the native call.
    if (!started)
    {
        progress->rendering = false;
        (*shared) (failure ("no worker thread could be started for the render"));
    }
}

platform::BridgeOptions withZevirDragNatives (const platform::BridgeOptions& options,
                                              const ZevirDragNativeContext& given)
{
    // Scratch files of stem renders a process left behind when it ended mid-render.
    cleanOldRendersInBackground ({{given.state.getSamplesDirectory().getChildFile ("Zevir"), &isRenderScratchName, 1}});

    // The context is copied so that a progress object can be filled in. The stem drag and
    // getStemDragProgress then share that object, and the polling sees what the render writes.
    auto context = given;
    if (context.stemProgress == nullptr)
        context.stemProgress = std::make_shared<StemDragProgress>();
    const auto progress = context.stemProgress;
    // Turns a free function into a native by storing a copy of the context with it. The copy still
    // holds references to the processor, the editor and the state, which must outlive the call.
    auto bind = [context] (void (*function) (const ZevirDragNativeContext&, const Args&, Completion))
    { return [context, function] (const Args& args, Completion done) { function (context, args, std::move (done)); }; };
    // The two import natives stay registered with this fixed reply, so a page that calls them gets
    // an error text.
    const auto disabled = [] (const Args&, Completion done) {
        done (makeObject ({{"ok", false}, {"error", importDisabled}}));
    };

    return options
        .withNativeFunction ("startSingleSoundWavDrag", bind (&startSingleSoundWavDrag))
        // The stem drag removes its own render when no host took it. A path the page names
        // may be a stem an earlier drag handed to a host (a render equal to it shares its
        // file), so it is never deleted here.
        .withNativeFunction ("cleanupCancelledDragWav", [] (const Args&, Completion done) { done (true); })
        .withNativeFunction ("startAmbienceStemWavDrag", bind (&startAmbienceStemWavDrag))
        .withNativeFunction ("getStemDragProgress",
                             [progress] (const Args&, Completion done) { done (stemDragProgressReply (*progress)); })
        .withNativeFunction ("browseExternalWavFile", disabled)
        .withNativeFunction ("loadExternalWavIntoLayer", disabled);
}
} // namespace deze::ambience
