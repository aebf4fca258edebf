#include "suite/editor/SoundDragNatives.h"

#include "suite/log/DiagnosticLog.h"
#include "suite/plugin/RequestValues.h"

namespace deze
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;
using SafeEditor = juce::Component::SafePointer<juce::Component>;

constexpr const char* notDownloaded = "24-bit WAV not downloaded yet";
constexpr const char* dragNotStarted = "Drag could not be started";

juce::String localWavOf (const SoundDragContext& context, const SoundReference& ref)
{
    return context.resolveLocalWav ? context.resolveLocalWav (ref) : juce::String();
}
} // namespace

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

void checkLocalSoundWavs (const SoundDragContext& context, const Args& args, Completion completion)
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
            const auto path = localWavOf (context, ref);
            if (path.isEmpty())
                allPresent = false;
            files->setProperty (ref.id, makeObject ({{"exists", path.isNotEmpty()}, {"filePath", path}}));
        }

    completion (makeObject ({{"ok", true},
                             {"allPresent", allPresent},
                             {"files", filesVar},
                             {"leftMouseDown", context.backend->isLeftMouseButtonDown()}}));
}

void startNativeFileDrag (const SoundDragContext& context, const Args& args, Completion completion)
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

    const auto path = localWavOf (context, ref);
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

void startNativeMultiFileDrag (const SoundDragContext& context, const Args& args, Completion completion)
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
        const auto path = localWavOf (context, ref);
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

platform::BridgeOptions withSoundDragNativeFunctions (const platform::BridgeOptions& options,
                                                      const SoundDragContext& context)
{
    auto bind = [context] (void (*function) (const SoundDragContext&, const Args&, Completion))
    { return [context, function] (const Args& args, Completion done) { function (context, args, std::move (done)); }; };

    const auto backend = context.backend;
    return options.withNativeFunction ("checkLocalSoundWavs", bind (&checkLocalSoundWavs))
        .withNativeFunction ("isLeftMouseButtonDown",
                             [backend] (const Args&, Completion done) {
                                 done (makeObject ({{"supported", true}, {"down", backend->isLeftMouseButtonDown()}}));
                             })
        .withNativeFunction ("startNativeFileDrag", bind (&startNativeFileDrag))
        .withNativeFunction ("startNativeMultiFileDrag", bind (&startNativeMultiFileDrag));
}
} // namespace deze
