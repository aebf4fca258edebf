/*
 * Fills a table of named bodies through which the drum page reads and writes settings, opens
 * folders and addresses, resizes its window, passes Space to the host and makes HTTP requests. A
 * body gets the page's arguments as JUCE vars and a completion that carries the reply. Quick
 * bodies reply inside the call, while window and key work is posted to run afterwards and HTTP
 * exchanges run on a worker. Bodies outlive the registering call, so they hold copies and pointers
 * instead of the context parameter itself.
 */
#include "drums/editor/DrumSystemNatives.h"

#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "platform/workers/ReplyFromWorker.h"
#include "suite/state/SuiteState.h"

#include <cmath>
#include <optional>
#include <variant>

namespace deze::drums
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

// The pointer leads into the object's own property set, so it is good only while the object lives
// and is not changed. Null means the key is absent, which lets a caller tell a missing key from
// one that holds a void value.
const juce::var* keyOf (juce::DynamicObject& object, const char* key)
{
    return object.hasProperty (key) ? object.getProperties().getVarPointer (key) : nullptr;
}

// A value read as a number the way a JUCE var converts it (a text parses, true is 1), or
// nothing when that gives no finite number.
std::optional<double> numberOf (const juce::var& value)
{
    // Text without a leading number converts to 0, which is finite and therefore counts as a
    // value.
    const double number = value;
    return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
}

// An array is turned away explicitly because an array var can also answer true to isObject.
bool isObjectArgument (const Args& args)
{
    return !args.isEmpty() && args.getReference (0).isObject() && !args.getReference (0).isArray();
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // DynamicObject is reference counted: the var built at the end takes ownership, so nothing
    // deletes it by hand.
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

} // namespace

void writeDrumSettings (SuiteState& state, const juce::var& value)
{
    auto* request = value.isArray() ? nullptr : value.getDynamicObject();
    if (request == nullptr)
        return;

    // Held until the save has finished, so a second call cannot change fields halfway through the
    // writing, and the files are written in the same order as the changes in memory.
    std::lock_guard<std::mutex> lock (state.settingsMutex);
    auto& settings = state.settings;
    const auto& rules = settings.rules;

    if (const auto* v = keyOf (*request, "autoUpdateCatalog"))
        settings.autoUpdateCatalog = static_cast<bool> (*v);
    if (const auto* v = keyOf (*request, "luftsMode"))
        settings.luftsMode = v->toString();
    if (const auto* v = keyOf (*request, "uiZoom"))
        if (const auto zoom = numberOf (*v))
            settings.uiZoom = (float) juce::jlimit ((double) rules.minUiZoom, (double) rules.maxUiZoom, *zoom);
    if (const auto* v = keyOf (*request, "exportFxProcessed"))
        settings.exportFxProcessed = static_cast<bool> (*v);
    // The limit is applied while the number is still a double, because casting one beyond the
    // range of int is undefined. Truncation comes after it, so 99.9 is stored as 99.
    if (const auto* v = keyOf (*request, "visualLatencyMs"))
        if (const auto ms = numberOf (*v))
            settings.visualLatencyMs = (int) std::trunc (
                juce::jlimit ((double) rules.minVisualLatencyMs, (double) rules.maxVisualLatencyMs, *ms));

    settings.save (state.settingsFile, state.productSettingsFile);
}

juce::var drumSettingsObject (SuiteState& state)
{
    // A copy, so the settings fields in the reply agree with one another even if a write lands
    // while the object is being built.
    const auto settings = state.getSettingsSnapshot();
    return object ({{"samplesDirectory", settings.samplesDirectory},
                    {"kitsDirectory", state.getPresetsDirectory().getFullPathName()},
                    {"autoUpdateCatalog", settings.autoUpdateCatalog},
                    {"luftsMode", settings.luftsMode},
                    {"uiZoom", (double) settings.uiZoom},
                    {"exportFxProcessed", settings.exportFxProcessed},
                    {"visualLatencyMs", settings.visualLatencyMs}});
}

WindowSize drumRequestedWindowSize (const Args& args)
{
    if (!isObjectArgument (args))
        return {1180, 800};
    // A width that is missing or not finite becomes 0 and so ends at the lower limit. For 1000.7
    // the width is cut to 1000, and 677.97 rounds to a height of 678.
    const auto width = numberOf (args.getReference (0).getProperty ("width", 0)).value_or (0.0);
    const int clamped = (int) juce::jlimit (885.0, 1770.0, std::trunc (width));
    // nearbyint rounds in the current rounding mode: to nearest, halves to even.
    return {clamped, (int) std::nearbyint (clamped * 0.6779661016949152)}; // width / 1.475
}

juce::var drumHttpReply (const PageHttpExchange& exchange)
{
    return instrumentPageHttpReply (exchange);
}

void drumNativeHttpRequest (const DrumSystemContext& context, const Args& args, Completion completion)
{
    // The result is either a finished answer, for arguments that need no exchange, or a request
    // ready to send.
    auto read = readInstrumentPageHttpRequest (args);
    if (auto* answer = std::get_if<juce::var> (&read))
    {
        completion (*answer);
        return;
    }
    HttpRequestLimits limits;
    limits.connectionTimeoutMs = 15000;
    // The work owns its request and limits and refers to nothing in the context, so it does not
    // depend on the page's arguments staying alive. The stop signal is passed on to the exchange,
    // and the editor is given for the reply's sake.
    platform::replyFromWorker (
        context.processor.workers, context.window.editor, std::move (completion),
        [request = std::get<PageHttpRequest> (std::move (read)), limits] (const platform::WorkerStop& stop)
        { return drumHttpReply (exchangePageHttpRequest (request, limits, &stop)); });
}

void addSystemNatives (NativeBodies& bodies, const DrumSystemContext& context)
{
    // Pointers are captured by value, so the bodies stay valid after the context parameter goes
    // out of scope, as long as the state and processor exist.
    auto* state = &context.state;
    auto* processor = &context.processor;

    bodies["getPluginSettings"] = [state] (const Args&, Completion done) { done (drumSettingsObject (*state)); };
    bodies["setPluginSettings"] = [state, processor] (const Args& args, Completion done)
    {
        // Any other argument changes nothing, yet the page still gets its reply.
        if (isObjectArgument (args))
        {
            writeDrumSettings (*state, args.getReference (0));
            processor->applyMasterParams (args.getReference (0), false);
        }
        done (true);
    };

    const SamplesFolderNativeContext folder{context.state, context.window.editor, context.chooser};
    bodies["selectSamplesDirectory"] = [folder] (const Args& args, Completion done)
    { selectSamplesDirectory (folder, args, std::move (done)); };

    bodies["openFolderInOs"] = [state, reveal = context.revealInFileManager] (const Args& args, Completion done)
    {
        const auto text = args.isEmpty() ? juce::String() : args.getReference (0).toString();
        // Only an absolute path names something: a relative one would depend on the host's
        // working folder.
        const auto target = text.isEmpty()                      ? state->getSamplesDirectory()
                            : juce::File::isAbsolutePath (text) ? juce::File (text)
                                                                : juce::File();
        // An empty File marks a refused relative path. The opener is tested as well, because
        // calling an empty std::function throws.
        if (target != juce::File() && (target.existsAsFile() || target.isDirectory()) && reveal)
            reveal (target);
        done (true);
    };

    bodies["openExternalUrl"] = [open = context.openAddress] (const Args& args, Completion done)
    { openExternalUrl (open, args, std::move (done)); };

    bodies["setWindowSize"] = [window = context.window] (const Args& args, Completion done)
    {
        done (true);
        // The size is worked out here, while the arguments are still at hand, so the later resize
        // needs only the two numbers.
        applyWindowSizeAsync (window, drumRequestedWindowSize (args));
    };

    // Becomes null when the editor is deleted, which lets the posted call below detect that the
    // window closed in the meantime.
    juce::Component::SafePointer<juce::Component> editor (&context.window.editor);
    bodies["forwardSpaceToHost"] = [editor, forwardSpace = context.forwardSpace] (const Args&, Completion done)
    {
        done (true);
        // Posted, so the page's own key handling ends before the host window gets the key.
        // An editor that is not on screen by then has no host window to give it to.
        juce::MessageManager::callAsync (
            [editor, forwardSpace]
            {
                if (editor == nullptr || !editor->isShowing() || !forwardSpace)
                    return;
                // Without a peer or a native handle the key press is dropped.
                if (auto* peer = editor->getPeer())
                    if (auto* handle = peer->getNativeHandle())
                        forwardSpace (handle);
            });
    };

    // Copies the whole context: its function objects are duplicated, while its references still
    // lead to the original state, processor and chooser.
    bodies["nativeHttpRequest"] = [context] (const Args& args, Completion done)
    { drumNativeHttpRequest (context, args, std::move (done)); };
}
} // namespace deze::drums
