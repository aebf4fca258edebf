#include "loops/editor/DragOutNatives.h"

#include "loops/library/RequestValues.h"
#include "loops/library/SoundFiles.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "suite/log/DiagnosticLog.h"
#include "suite/state/SuiteState.h"

#include "platform/window/X11Connection.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace deze::loops
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

constexpr int numLanes = 4;
constexpr const char* dropEvent = "dragDropFinished";
constexpr const char* notDownloaded = "24-bit WAV not downloaded yet";
constexpr const char* dragNotStarted = "Drag could not be started";
constexpr int maximumNumberedNames = 999;

// The answer of one call, shared by the handler, the drop callback and the message-thread
// step after a render: whichever comes first answers, later ones are ignored.
class SharedAnswer
{
public:
    explicit SharedAnswer (Completion c)
        : completion (std::move (c))
    {
    }

    void operator() (const juce::var& reply)
    {
        if (!completion)
            return;
        auto c = std::move (completion);
        completion = nullptr;
        c (reply);
    }

private:
    Completion completion;
};

using AnswerPtr = std::shared_ptr<SharedAnswer>;
using SafeEditor = juce::Component::SafePointer<juce::Component>;
using EmitEvent = std::function<void (const juce::Identifier&, const juce::var&)>;

struct SoundReference
{
    juce::String id, title, localWavPath;
};

SoundReference readSoundReference (const juce::var& value)
{
    SoundReference ref;
    if (auto* object = value.getDynamicObject())
    {
        ref.id = valueOr (object, "id").toString();
        ref.title = valueOr (object, "title").toString();
        ref.localWavPath = valueOr (object, "localWavPath").toString();
    }
    return ref;
}

// A child of `folder` named `name` (a legal file name, no separators). Built from the path
// itself: juce::File::getChildFile would read a name starting with "~" as a home folder.
juce::File childNamed (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

void deleteIfFile (const juce::File& file)
{
    if (file.existsAsFile())
        file.deleteFile();
}

// Sends the drop report to the page after an accepted drop, while the editor still exists.
void emitDropFinished (const SafeEditor& editor, const EmitEvent& emit, bool dropped, const juce::var& report)
{
    if (dropped && editor != nullptr && emit)
        emit (dropEvent, report);
}

//==============================================================================
// Rendered files.

bool sameBytes (const juce::File& a, const juce::File& b)
{
    if (a.getSize() != b.getSize())
        return false;
    juce::FileInputStream inA (a), inB (b);
    if (!inA.openedOk() || !inB.openedOk())
        return false;
    juce::HeapBlock<char> bufferA (65536), bufferB (65536);
    for (;;)
    {
        const int readA = inA.read (bufferA, 65536);
        const int readB = inB.read (bufferB, 65536);
        if (readA != readB || readA < 0)
            return false;
        if (readA == 0)
            return inA.isExhausted() && inB.isExhausted();
        if (std::memcmp (bufferA, bufferB, (size_t) readA) != 0)
            return false;
    }
}

enum class MoveResult
{
    moved,
    nameTaken,
    failed
};

// Renames `from` to `to` only when nothing of that name exists, in one step where the file
// system allows it (a file system without atomic no-replace renames or hard links falls back
// to a check followed by the rename).
MoveResult moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto sourcePath = from.getFullPathName(), targetPath = to.getFullPathName();
    const char* source = sourcePath.toRawUTF8();
    const char* target = targetPath.toRawUTF8();
    if (::renameat2 (AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return MoveResult::moved;
    if (errno == EEXIST)
        return MoveResult::nameTaken;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return MoveResult::failed;

    if (::link (source, target) == 0)
    {
        ::unlink (source);
        return MoveResult::moved;
    }
    if (errno == EEXIST)
        return MoveResult::nameTaken;
    if (to.exists() || to.isSymbolicLink())
        return MoveResult::nameTaken;
    return ::rename (source, target) == 0 ? MoveResult::moved : MoveResult::failed;
}

// The rendered files that calls of this module have placed and not yet settled, with
// whether any of them was dropped: a file another call still drags, or one a host has taken,
// is never deleted by a call that did not drop it.
struct RenderClaims
{
    struct Entry
    {
        int holders = 0;
        bool kept = false;
    };

    std::mutex mutex;
    std::map<juce::String, Entry> files;

    static RenderClaims& forModule()
    {
        static RenderClaims claims;
        return claims;
    }
};

void claimRenderedFile (const juce::File& file)
{
    auto& claims = RenderClaims::forModule();
    const std::lock_guard<std::mutex> lock (claims.mutex);
    ++claims.files[file.getFullPathName()].holders;
}

// Everything a render's worker and its message-thread step need, copied on the message
// thread when the call came.
struct RenderJob
{
    SafeEditor editor;
    DazoVozovaAudioProcessor* processor = nullptr;
    SuiteState* state = nullptr;
    std::shared_ptr<DragOutBackend> backend;
    EmitEvent emit;
    AnswerPtr answer;

    bool isLane = true;
    int lane = 0;
    juce::String soundId, title, stackName;

    // Filled by the worker.
    bool rendered = false;
    juce::String error;
    PlacedRender placed;

    // Render worker: renders into a scratch file of "Loops" and moves it to its name.
    void render()
    {
        const auto folder = state->getSamplesDirectory().getChildFile ("Loops");
        folder.createDirectory();
        const auto tempo = renderTempoText (processor->getEngineSnapshot().bpm);
        const auto name = isLane ? laneRenderStem (title, lane) + "_" + tempo + "bpm_edit.wav"
                                 : mixRenderStem (stackName) + "_" + tempo + "bpm_Mix.wav";
        const auto scratch = childNamed (
            folder, ".render-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".wav");

        rendered =
            isLane ? processor->renderLaneToWav (lane, scratch, &error) : processor->renderMixToWav (scratch, &error);
        if (rendered)
        {
            if (auto where = placeRenderedFile (scratch, childNamed (folder, name)))
                placed = *where;
            else
            {
                rendered = false;
                error = isLane ? "Could not open destination WAV file for writing."
                               : "Could not open Mix WAV destination for writing.";
            }
        }
        deleteIfFile (scratch);
    }

    // Message thread, after the worker: answers a failure, or drags the file while the
    // button is still down, or removes the file the render made.
    void finish()
    {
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
        if (!backend->isLeftMouseButtonDown())
        {
            settleRenderedFile (placed, false);
            (*answer) (isLane ? makeObject ({{"ok", true}, {"dropped", false}, {"soundId", soundId}})
                              : makeObject ({{"ok", true}, {"dropped", false}}));
            return;
        }

        auto self = *this; // the drop callback keeps its own copy
        const bool started = backend->performFileDrag (
            juce::StringArray (path), editor.getComponent(),
            [self] (bool dropped)
            {
                settleRenderedFile (self.placed, dropped);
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
                emitDropFinished (self.editor, self.emit, dropped, report);
            });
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
    const bool started = processor.workers.start (
        [job] (const platform::WorkerStop& stop) mutable
        {
            if (stop.requested())
                return; // the processor is going away, and with it the editor
            job.render();
            // The message-thread step never touches the processor: it may be gone by then.
            job.processor = nullptr;
            job.state = nullptr;
            juce::MessageManager::callAsync ([job]() mutable { job.finish(); });
        });
    if (!started)
        (*answer) (platform::makeBridgeErrorReply ("Could not start a worker"));
}

//==============================================================================
class SystemDragOutBackend : public DragOutBackend
{
public:
    bool isLeftMouseButtonDown() override
    {
        auto* display = platform::X11Connection::shared().display();
        if (display == nullptr)
            return false;
        platform::X11Connection::ErrorTrap trap (display);
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer (display, DefaultRootWindow (display), &root, &child, &rootX, &rootY, &x, &y, &mask))
            return false;
        return (mask & Button1Mask) != 0;
    }

    bool performFileDrag (const juce::StringArray& paths, juce::Component* source,
                          std::function<void (bool)> onFinished) override
    {
        return VerifiedExternalDrag::performVerifiedExternalFileDrag (paths, source, std::move (onFinished));
    }

    VerifiedExternalDrag::LastDrop lastDrop() override { return VerifiedExternalDrag::lastDrop(); }
};
} // namespace

//==============================================================================
std::shared_ptr<DragOutBackend> makeSystemDragOutBackend()
{
    return std::make_shared<SystemDragOutBackend>();
}

juce::String resolveLocalSoundWav (SuiteState& state, const juce::String& id, const juce::String& title,
                                   const juce::String& localWavPath)
{
    juce::String path;
    if (localWavPath.isNotEmpty() && juce::File::isAbsolutePath (localWavPath))
        if (const juce::File file (localWavPath); isValidWavFile (file))
            path = file.getFullPathName();

    if (path.isEmpty() || !juce::File (path).existsAsFile())
        if (const auto file = localWavPathFor (state, id, title); isValidWavFile (file))
            path = file.getFullPathName();

    return path.isNotEmpty() && juce::File (path).existsAsFile() ? path : juce::String();
}

juce::String renderTempoText (double bpm)
{
    // NaN fails the comparison and counts as the floor; the ceiling only keeps the integer
    // conversion defined.
    const double tempo = bpm >= 20.0 ? std::min (bpm, 1.0e9) : 20.0;
    double rounded = std::floor (tempo);
    const double fraction = tempo - rounded;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod (rounded, 2.0) != 0.0))
        rounded += 1.0;
    return juce::String ((juce::int64) rounded);
}

juce::String laneRenderStem (const juce::String& title, int lane)
{
    auto stem = juce::File::createLegalFileName (title.replace (" ", "_"));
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

std::optional<PlacedRender> placeRenderedFile (const juce::File& rendered, const juce::File& wanted)
{
    const auto folder = wanted.getParentDirectory();
    const auto stem = wanted.getFileNameWithoutExtension();
    const auto extension = wanted.getFileExtension();
    for (int n = 1; n <= maximumNumberedNames; ++n)
    {
        const auto candidate = n == 1 ? wanted : childNamed (folder, stem + "_" + juce::String (n) + extension);
        switch (moveWithoutReplacing (rendered, candidate))
        {
            case MoveResult::moved:
                claimRenderedFile (candidate);
                return PlacedRender{candidate, true};
            case MoveResult::failed:
                return std::nullopt;
            case MoveResult::nameTaken:
                // Claimed before it is compared, so a call settling it meanwhile keeps it.
                claimRenderedFile (candidate);
                if (candidate.existsAsFile() && !candidate.isSymbolicLink() && sameBytes (candidate, rendered))
                {
                    rendered.deleteFile();
                    return PlacedRender{candidate, false};
                }
                settleRenderedFile ({candidate, false}, false);
                break;
        }
    }
    return std::nullopt;
}

void settleRenderedFile (const PlacedRender& placed, bool dropped)
{
    auto& claims = RenderClaims::forModule();
    const std::lock_guard<std::mutex> lock (claims.mutex);
    const auto path = placed.file.getFullPathName();
    auto& entry = claims.files[path];
    entry.holders = std::max (0, entry.holders - 1);
    entry.kept = entry.kept || dropped;
    const bool remove = placed.created && !dropped && entry.holders == 0 && !entry.kept;
    if (entry.holders == 0)
        claims.files.erase (path);
    if (remove)
        deleteIfFile (placed.file);
}

//==============================================================================
void checkLocalSoundWavs (const DragOutNativeContext& context, const Args& args, Completion completion)
{
    juce::var items;
    if (!args.isEmpty())
    {
        const auto& first = args[0];
        if (auto* object = first.getDynamicObject(); object != nullptr && object->getProperty ("items").isArray())
            items = object->getProperty ("items");
        else if (first.isArray())
            items = first;
    }

    bool allPresent = true;
    auto* files = new juce::DynamicObject();
    juce::var filesVar (files);
    if (auto* list = items.getArray())
        for (const auto& item : *list)
        {
            const auto ref = readSoundReference (item);
            const auto path = resolveLocalSoundWav (context.state, ref.id, ref.title, ref.localWavPath);
            if (path.isEmpty())
                allPresent = false;
            files->setProperty (ref.id, makeObject ({{"exists", path.isNotEmpty()}, {"filePath", path}}));
        }

    completion (makeObject ({{"ok", true},
                             {"allPresent", allPresent},
                             {"files", filesVar},
                             {"leftMouseDown", context.backend->isLeftMouseButtonDown()}}));
}

void startNativeFileDrag (const DragOutNativeContext& context, const Args& args, Completion completion)
{
    if (args.isEmpty())
    {
        completion (makeObject ({{"ok", false}, {"error", "Missing arguments"}}));
        return;
    }

    const auto ref = readSoundReference (args[0]);
    auto answer = std::make_shared<SharedAnswer> (std::move (completion));
    // Copies: the drag pumps the message loop, and the editor may close while it runs.
    const auto backend = context.backend;
    const SafeEditor editor (&context.editor);
    const auto emit = context.emitEvent;

    const auto path = resolveLocalSoundWav (context.state, ref.id, ref.title, ref.localWavPath);
    if (path.isEmpty())
    {
        appendDiagnosticLog ("startNativeFileDrag: missing local 24-bit WAV for " + ref.title);
        (*answer) (makeObject ({{"ok", false}, {"missingLocalWav", true}, {"error", notDownloaded}}));
        return;
    }
    if (!backend->isLeftMouseButtonDown())
    {
        appendDiagnosticLog ("startNativeFileDrag: user released mouse before drag could initiate");
        (*answer) (makeObject ({{"ok", true}, {"dropped", false}, {"soundId", ref.id}}));
        return;
    }

    appendDiagnosticLog ("startNativeFileDrag: initiating drag for " + path +
                         " (size: " + juce::String (juce::File (path).getSize()) + ")");
    const auto id = ref.id;
    const bool started = backend->performFileDrag (
        juce::StringArray (path), editor.getComponent(),
        [answer, backend, editor, emit, id, path] (bool dropped)
        {
            appendDiagnosticLog (
                dropped ? "startNativeFileDrag: drop completed for soundId: " + id
                        : "startNativeFileDrag: drag cancelled or released inside plugin for soundId: " + id);
            const auto where = backend->lastDrop();
            const auto report = makeObject ({{"ok", true},
                                             {"dropped", dropped},
                                             {"soundId", id},
                                             {"filePath", path},
                                             {"droppedInsidePlugin", where.droppedInsidePlugin},
                                             {"dropRelX", where.dropRelX},
                                             {"dropRelY", where.dropRelY}});
            (*answer) (report);
            emitDropFinished (editor, emit, dropped, report);
        });
    if (!started)
    {
        appendDiagnosticLog ("startNativeFileDrag: performVerifiedExternalFileDrag returned FALSE!");
        (*answer) (makeObject ({{"ok", false}, {"error", dragNotStarted}}));
    }
}

void startNativeMultiFileDrag (const DragOutNativeContext& context, const Args& args, Completion completion)
{
    const auto* request = firstObjectArgument (args);
    if (request == nullptr || !request->hasProperty ("sounds"))
    {
        completion (makeObject ({{"ok", false}, {"error", "Missing sound items"}}));
        return;
    }
    const auto sounds = request->getProperty ("sounds");
    if (!sounds.isArray() || sounds.size() == 0)
    {
        completion (makeObject ({{"ok", false}, {"error", "No sounds loaded in tracks"}}));
        return;
    }

    juce::StringArray paths;
    bool missing = false;
    for (const auto& item : *sounds.getArray())
    {
        const auto ref = readSoundReference (item);
        const auto path = resolveLocalSoundWav (context.state, ref.id, ref.title, ref.localWavPath);
        if (path.isNotEmpty())
            paths.add (path);
        else
            missing = true;
    }
    if (missing || paths.isEmpty())
    {
        completion (makeObject ({{"ok", false},
                                 {"missingLocalWav", true},
                                 {"error", "One or more 24-bit WAV files are not downloaded yet"}}));
        return;
    }

    const auto backend = context.backend;
    if (!backend->isLeftMouseButtonDown())
    {
        appendDiagnosticLog ("startNativeMultiFileDrag: user released mouse before drag could initiate");
        completion (makeObject ({{"ok", true}, {"dropped", false}}));
        return;
    }

    auto answer = std::make_shared<SharedAnswer> (std::move (completion));
    const SafeEditor editor (&context.editor);
    const auto emit = context.emitEvent;
    appendDiagnosticLog ("startNativeMultiFileDrag: dragging " + juce::String (paths.size()) + " files");
    const bool started =
        backend->performFileDrag (paths, editor.getComponent(),
                                  [answer, editor, emit] (bool dropped)
                                  {
                                      appendDiagnosticLog (dropped ? "startNativeMultiFileDrag: drop completed"
                                                                   : "startNativeMultiFileDrag: drag cancelled or "
                                                                     "released inside plugin");
                                      // A closed editor's bridge has answered the call already.
                                      if (editor == nullptr)
                                          return;
                                      const auto report = makeObject ({{"ok", true}, {"dropped", dropped}});
                                      (*answer) (report);
                                      emitDropFinished (editor, emit, dropped, report);
                                  });
    if (!started)
        (*answer) (makeObject ({{"ok", false}, {"error", "Multi-file drag could not start"}}));
}

void startNativeProcessedLaneDrag (const DragOutNativeContext& context, const Args& args, Completion completion)
{
    const auto* request = firstObjectArgument (args);
    if (request == nullptr)
    {
        completion (makeObject ({{"ok", false}, {"error", "Missing lane arguments"}}));
        return;
    }

    const int lane = juce::jlimit (0, numLanes - 1, varToInt (valueOr (request, "trackIndex", 0)));
    auto ref = readSoundReference (args[0]);
    auto& processor = context.processor;
    {
        const std::lock_guard<std::mutex> lock (processor.metadataMutex);
        const auto& stored = processor.lanes[(size_t) lane];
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
    if (!backend->isLeftMouseButtonDown())
    {
        (*answer) (makeObject ({{"ok", true}, {"dropped", false}, {"soundId", ref.id}}));
        return;
    }

    const auto id = ref.id;
    const bool started = backend->performFileDrag (
        juce::StringArray (path), editor.getComponent(),
        [answer, editor, emit, id, lane, path] (bool dropped)
        {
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

platform::BridgeOptions withDragOutNativeFunctions (const platform::BridgeOptions& options,
                                                    const DragOutNativeContext& context)
{
    auto bind = [context] (void (*function) (const DragOutNativeContext&, const Args&, Completion))
    { return [context, function] (const Args& args, Completion done) { function (context, args, std::move (done)); }; };

    const auto backend = context.backend;
    return options.withNativeFunction ("checkLocalSoundWavs", bind (&checkLocalSoundWavs))
        .withNativeFunction ("isLeftMouseButtonDown",
                             [backend] (const Args&, Completion done) {
                                 done (makeObject ({{"supported", true}, {"down", backend->isLeftMouseButtonDown()}}));
                             })
        .withNativeFunction ("startNativeFileDrag", bind (&startNativeFileDrag))
        .withNativeFunction ("startNativeMultiFileDrag", bind (&startNativeMultiFileDrag))
        .withNativeFunction ("startNativeProcessedLaneDrag", bind (&startNativeProcessedLaneDrag))
        .withNativeFunction ("startNativeMixDrag", bind (&startNativeMixDrag));
}
} // namespace deze::loops
