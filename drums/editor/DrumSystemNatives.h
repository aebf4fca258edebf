#pragma once

#include "drums/editor/DrumNativeTable.h"
#include "suite/editor/HttpRequestNative.h"
#include "suite/editor/InstanceStateNatives.h"
#include "suite/editor/SamplesFolderChooser.h"
#include "suite/editor/WindowSizeNative.h"

#include <functional>

class DezeKitsAudioProcessor;

namespace deze::drums
{
/** What the settings, system and HTTP natives of the drum page reach. Everything outlives
    the registered functions' calls on the message thread while the editor exists; the
    processor's workers outlive every request started on them. The openers and the Space
    forwarder are the desktop's (xdg-open with an argument vector, X11) in the plug-in. */
struct DrumSystemContext
{
    SuiteState& state;
    DezeKitsAudioProcessor& processor;
    /** The editor, its constrainer, resize guard and browser. */
    WindowSizeContext window;
    SamplesFolderChooser& chooser;
    /** Shows a folder, or the folder holding a file, in the file manager. */
    std::function<bool (const juce::File&)> revealInFileManager;
    AddressOpener openAddress;
    /** Hands a Space key to the host's top-level window, given the editor's native handle. */
    std::function<bool (void* nativeHandle)> forwardSpace;
};

/** The drum settings keys an object holds, stored under the settings mutex and saved to both
    settings files (also when it holds none): "autoUpdateCatalog" and "exportFxProcessed"
    (truth of the value), "luftsMode" (text), "uiZoom" (a number, clamped to 0.5..2.0),
    "visualLatencyMs" (a number cut to a whole one, clamped to 0..250); a value that reads as
    no finite number leaves its setting. "samplesDirectory" is not taken: the folder changes
    only through its chooser. Nothing happens when `object` is not an object. Any thread that
    holds none of the state's mutexes. */
void writeDrumSettings (SuiteState& state, const juce::var& object);

/** The settings object of "getPluginSettings": "samplesDirectory", "kitsDirectory" (created
    when missing), "autoUpdateCatalog", "luftsMode", "uiZoom", "exportFxProcessed",
    "visualLatencyMs", in this order. */
juce::var drumSettingsObject (SuiteState& state);

/** The window size "setWindowSize" asks for: 1180 x 800 unless the first argument is an
    object; then its "width" (0 when missing) clamped to 885..1770 and the height
    width / 1.475, rounded to the nearest integer with halves to even. */
WindowSize drumRequestedWindowSize (const juce::Array<juce::var>& args);

/** The bodies of "getPluginSettings", "setPluginSettings" (writeDrumSettings, then the same
    object to the processor's applyMasterParams, so the engine follows at once; true
    always), "selectSamplesDirectory" (the suite's chooser and folder move: a taken name stays
    in the old folder), "openFolderInOs" (the text given, or the samples folder; an existing
    file or folder is shown, anything else nothing; true always), "openExternalUrl" (http and
    https addresses only; true always), "setWindowSize" (true at once, the resize posted),
    "forwardSpaceToHost" (true, the key handed over when the editor is on screen) and
    "nativeHttpRequest" (below). Message thread. */
void addSystemNatives (NativeBodies& bodies, const DrumSystemContext& context);

/** The reply of a finished page request: {"ok" (status 200..299), "status", "body", "json"
    (the body parsed; void when it is no JSON)} when a response arrived, else {"ok": false,
    "status" (the code seen, 0 for none), "error": "Network request failed"}. */
juce::var drumHttpReply (const PageHttpExchange& exchange);

/** "nativeHttpRequest": no argument or one that is no object answers void at once; a header
    name or value with a line break, or a method that is no HTTP token, answers {"ok": false,
    "status": 0, "error"} at once. Otherwise the request (only http and https, the query
    kept in the address, the body sent only with POST, the response capped) runs on one of
    the processor's workers and answers on the message thread while the editor exists.
    Message thread. */
void drumNativeHttpRequest (const DrumSystemContext& context, const juce::Array<juce::var>& args,
                            platform::NativeFunctionCompletion completion);
} // namespace deze::drums
