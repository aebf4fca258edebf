#include "ambience/editor/ZevirDragNatives.h"

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "platform/drag/VerifiedExternalDrag.h"
#include "platform/window/X11Connection.h"
#include "suite/catalog/LocalSoundFiles.h"
#include "suite/editor/RenderedFiles.h"
#include "suite/net/SoundFetch.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <sys/stat.h>

namespace deze::ambience
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;
using SafeEditor = juce::Component::SafePointer<juce::Component>;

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

bool isRegularFile (const juce::File& file)
{
    struct stat info;
    return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 &&
           S_ISREG (info.st_mode);
}

// A regular file in its own right: a link to one is not.
bool isPlainRegularFile (const juce::File& file)
{
    struct stat info;
    return file.getFullPathName().isNotEmpty() && ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 &&
           S_ISREG (info.st_mode);
}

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
    auto answered = std::make_shared<bool> (false);
    auto answer = [editor, answered, buildReply, completion] (bool dropped)
    {
        if (*answered)
            return;
        *answered = true;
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

juce::File soundDragSource (const juce::File& samplesFolder, const juce::String& id, const juce::String& title,
                            const juce::String& localWavPath)
{
    if (localWavPath.isNotEmpty() && juce::File::isAbsolutePath (localWavPath))
        if (const juce::File given (localWavPath); isDraggable (given, samplesFolder))
            return given;

    if (id.isEmpty() && title.isEmpty())
        return {};
    const auto named = localWavPathFor (samplesFolder, id, title);
    return isDraggable (named, samplesFolder) ? named : juce::File();
}

int stemDurationSecondsFor (int requestedSeconds)
{
    return requestedSeconds == 8 || requestedSeconds == 16 || requestedSeconds == 30 ? requestedSeconds : 16;
}

juce::File stemDragTarget (const juce::File& samplesFolder, const juce::String& sceneName, int durationSec)
{
    auto stem = juce::File::createLegalFileName (sceneName.trim().replace (" ", "_"));
    if (stem.isEmpty() || stem == "." || stem == "..")
        stem = defaultStemName;
    const auto folder = childFileNamed (samplesFolder.getChildFile ("Zevir"), stem);
    return childFileNamed (folder, stem + "_" + juce::String (stemDurationSecondsFor (durationSec)) + "s_Seamless.wav");
}

bool deleteCancelledDragWav (const juce::File& samplesFolder, const juce::String& path)
{
    if (path.isEmpty() || !juce::File::isAbsolutePath (path))
        return false;
    const juce::File file (path);
    if (!isPlainRegularFile (file) || !isCanonicallyInside (file, samplesFolder))
        return false;
    return file.deleteFile();
}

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
            if (dropped && isRegularFile (source))
                state->addLocalWavToIndex (path);
            return makeObject ({{"ok", true}, {"dropped", dropped}, {"createdTempStaging", false}, {"filePath", path}});
        },
        std::move (completion));
}

juce::var stemDragProgressReply (const StemDragProgress& progress)
{
    const bool rendering = progress.rendering.load();
    return makeObject ({{"rendering", rendering}, {"progress", rendering ? progress.done.load() : 0.0}});
}

void startAmbienceStemWavDrag (const ZevirDragNativeContext& context, const Args& args, Completion completion)
{
    const auto* request = firstObjectArgument (args);
    const auto sceneName = valueOr (request, "sceneName", defaultStemName).toString();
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

    auto progress = context.stemProgress != nullptr ? context.stemProgress : std::make_shared<StemDragProgress>();
    if (target == juce::File())
        return completion (failure ("the samples folder could not be made, so the stem has nowhere to go"));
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
    auto shared = std::make_shared<Completion> (std::move (completion));
    auto* state = &context.state; // the module's state outlives every editor and processor
    const auto backend = context.backend;
    const auto answer = [editor, shared, progress] (juce::var reply)
    {
        progress->rendering = false;
        if (editor != nullptr && *shared)
            (*shared) (reply);
    };

    const bool started = context.processor.workers.start (
        [=] (const platform::WorkerStop& stop)
        {
            const auto keepGoing = [&stop, &progress] (double done)
            {
                progress->done = done;
                return !stop.requested();
            };
            const bool written =
                DezeZevirAudioProcessor::renderStemSnapshotToWav (*snapshot, target, seconds, keepGoing);
            juce::MessageManager::callAsync (
                [=]
                {
                    if (editor == nullptr)
                    {
                        // No page is left to offer the file to: it is a leftover.
                        if (written)
                            deleteCancelledDragWav (state->getSamplesDirectory(), path);
                        progress->rendering = false;
                        return;
                    }
                    if (!written || !isRegularFile (target))
                        return answer (failure ("the stem could not be written to " + path));
                    if (!backend->isLeftMouseButtonDown())
                        return answer (makeObject (
                            {{"ok", true}, {"dropped", false}, {"mouseReleased", true}, {"filePath", path}}));
                    progress->rendering = false;
                    dragOneFile (
                        *editor.getComponent(), backend, target,
                        [path] (bool dropped) {
                            return makeObject ({{"ok", true}, {"dropped", dropped}, {"filePath", path}});
                        },
                        [shared] (juce::var reply)
                        {
                            if (*shared)
                                (*shared) (reply);
                        });
                });
        });
    if (!started)
    {
        progress->rendering = false;
        (*shared) (failure ("no worker thread could be started for the render"));
    }
}

platform::BridgeOptions withZevirDragNatives (const platform::BridgeOptions& options,
                                              const ZevirDragNativeContext& given)
{
    auto context = given;
    if (context.stemProgress == nullptr)
        context.stemProgress = std::make_shared<StemDragProgress>();
    const auto progress = context.stemProgress;
    auto bind = [context] (void (*function) (const ZevirDragNativeContext&, const Args&, Completion))
    { return [context, function] (const Args& args, Completion done) { function (context, args, std::move (done)); }; };
    auto* state = &context.state;
    const auto disabled = [] (const Args&, Completion done) {
        done (makeObject ({{"ok", false}, {"error", importDisabled}}));
    };

    return options.withNativeFunction ("startSingleSoundWavDrag", bind (&startSingleSoundWavDrag))
        .withNativeFunction ("cleanupCancelledDragWav",
                             [state] (const Args& args, Completion done)
                             {
                                 if (!args.isEmpty())
                                     deleteCancelledDragWav (state->getSamplesDirectory(), args[0].toString());
                                 done (true);
                             })
        .withNativeFunction ("startAmbienceStemWavDrag", bind (&startAmbienceStemWavDrag))
        .withNativeFunction ("getStemDragProgress",
                             [progress] (const Args&, Completion done) { done (stemDragProgressReply (*progress)); })
        .withNativeFunction ("browseExternalWavFile", disabled)
        .withNativeFunction ("loadExternalWavIntoLayer", disabled);
}
} // namespace deze::ambience
