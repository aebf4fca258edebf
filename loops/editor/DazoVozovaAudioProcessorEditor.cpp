/*
 * Hosts the plug-in's web page in an editor window and connects it with the audio processor. The
 * constructor gathers the native functions and event handlers into one options object, creates the
 * browser from it, then loads the page and sizes the window. After that, page calls arrive through
 * the registered functions, while state flows back through the pusher, driven by a timer and by
 * explicit pushes, and reaches the page as events. The browser pointer is null before creation and
 * after teardown, so the callbacks test it, and the destructor takes the connections down in a
 * fixed order.
 */
#include "loops/editor/DazoVozovaAudioProcessorEditor.h"

#include "loops/editor/AuditionNatives.h"
#include "loops/editor/DragOutNatives.h"
#include "loops/editor/InstanceStateNatives.h"
#include "loops/editor/LaneNatives.h"
#include "loops/editor/LoopsPageProfile.h"
#include "loops/library/LibraryNatives.h"
#include "loops/library/LoopStackNatives.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "loops/plugin/ProcessorDownloadHost.h"
#include "platform/desktop/DesktopOpen.h"
#include "suite/editor/HttpRequestNative.h"
#include "suite/editor/InstanceStateNatives.h"
#include "suite/editor/ParameterTableNatives.h"
#include "suite/editor/PlaceholderNatives.h"
#include "suite/editor/WindowSizeNative.h"
#include "suite/state/SuiteState.h"

namespace
{
// 1000 / 41 gives about 24 timer ticks a second, which is the pace at which the pusher gets its
// turn.
constexpr int timerIntervalMs = 41;
// The size before zoom; the constructor passes it through zoomedEditorSize with the user's uiZoom
// setting.
constexpr int baseWidth = 1180, baseHeight = 800;
// Fully opaque, and visible wherever the browser does not cover the window, such as before it has
// drawn.
const juce::Colour background (0xff090a0f);

// The page's native functions in registration order. Every name is registered; a function
// this build does not provide yet answers that it is not available.
const char* const nativeNames[] = {"nativeHttpRequest",
                                   "checkLocalSoundWavs",
                                   "isLeftMouseButtonDown",
                                   "savePluginInstanceState",
                                   "loadPluginInstanceState",
                                   "openExternalUrl",
                                   "prepareSoundFile",
                                   "startNativeFileDrag",
                                   "playNativeAudition",
                                   "stopNativeAudition",
                                   "pauseNativeAudition",
                                   "resumeNativeAudition",
                                   "seekNativeAudition",
                                   "setNativeAuditionVolume",
                                   "setNativeAuditionLoop",
                                   "setNativeAuditionPitch",
                                   "setNativeTrackPitch",
                                   "setNativeSyncEnabled",
                                   "setNativeBpmSyncEnabled",
                                   "setNativeSmartLoopEnabled",
                                   "setNativeTrackSound",
                                   "getNativeWaveformPeaks",
                                   "clearNativeTrackSound",
                                   "soundReloads",
                                   "playAllTracks",
                                   "stopAllTracks",
                                   "clearAllTracks",
                                   "setNativeTrackParams",
                                   "setNativeTrackPlaying",
                                   "startNativeMultiFileDrag",
                                   "searchCatalog",
                                   "getSoundsByIds",
                                   "searchPacks",
                                   "getPackSoundsSummary",
                                   "getCatalogStatus",
                                   "updateCatalogCache",
                                   "getPluginSettings",
                                   "getCachedDurations",
                                   "saveCachedDuration",
                                   "forwardSpaceToHost",
                                   "setPluginSettings",
                                   "setLuftsMode",
                                   "getLuftsMode",
                                   "selectSamplesDirectory",
                                   "clearLocalSamplesCache",
                                   "openFolderInOs",
                                   "revealSoundInExplorer",
                                   "getPackIdsForSoundIds",
                                   "generateLoopStack",
                                   "listLocalLoopStacks",
                                   "saveLocalLoopStack",
                                   "loadLocalLoopStack",
                                   "deleteLocalLoopStack",
                                   "setNativeTrackRegion",
                                   "beginParamGesture",
                                   "endParamGesture",
                                   "getAllHostParams",
                                   "setNativeTrackDsp",
                                   "setNativeTrackOutputBus",
                                   "setNativeAllOutputBusMode",
                                   "setNativeTrackLocked",
                                   "setNativeAllTrackSpeeds",
                                   "setNativeGlobalPitch",
                                   "setNativeMasterDsp",
                                   "setNativeTrackMetadata",
                                   "getParameterTable",
                                   "getParameterText",
                                   "setParamValue",
                                   "downloadUnlockedLoopWavs",
                                   "startNativeProcessedLaneDrag",
                                   "startNativeMixDrag",
                                   "setWindowSize"};

} // namespace

// The names double as the list of placeholders the constructor registers, so a function added to
// the page needs its entry in the table above to keep its place in the order.
const juce::StringArray& DazoVozovaAudioProcessorEditor::nativeFunctionNames()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. std::size takes the count from the table, and a new entry needs no number
    // changed.
    static const juce::StringArray names (nativeNames, (int) std::size (nativeNames));
    return names;
}

// The pusher is built before the browser exists, so it receives functions that look things up when
// called. Until the browser is made they report no page, not visible and zero subscriptions.
DazoVozovaAudioProcessorEditor::DazoVozovaAudioProcessorEditor (DazoVozovaAudioProcessor& p)
    : AudioProcessorEditor (p)
    , processor (p)
    , pusher (
          {[this] { return webView != nullptr; }, [this] { return webView != nullptr && webView->isShowingOnScreen(); },
           [this] { return resizeGuard.isResizing (this); }, [this] { return processor.getEngineSnapshot(); },
           [this] { return processor.parameterBridge.collectChangedValues(); },
           [this] (const juce::Identifier& id, const juce::var& payload) { emitPageEvent (id, payload); },
           [this]
           { return webView != nullptr ? webView->getBridge().getEventStream().getSubscriptionCount() : size_t{0}; }})
{
    // The same instance is handed to the library, lane, preview and drag contexts below, so they
    // all work on one shared state.
    auto& suite = deze::SuiteState::instance();
    suite.checkCatalogOnEditorOpen();

    // Has to be found before the contexts below are filled, because they and the resource provider
    // take it as it is at that moment.
    uiFolder = deze::findUiDirectory (deze::loops::loopsUiFolderProfile());

    using Options = deze::platform::PageBrowserComponent::Options;
    // Each "with" call returns the extended options and leaves its source alone, so every result
    // must be assigned back or that registration is lost.
    Options options;
    options = options.withNativeIntegrationEnabled();

    // Placeholders first, so the registrations below keep the table's order.
    options = deze::withPlaceholderNativeFunctions (options, nativeFunctionNames());

    // From here on, real functions take the place of the placeholders of the same name. A name
    // that no later step registers keeps its placeholder answer.
    options = deze::withHttpRequestNativeFunction (options, {processor.workers, *this});

    // The handlers keep the editor's address and reach its members when they are called, so they
    // see the browser and processor as they are then, not as they are during construction.
    auto* self = this;
    options =
        options
            .withNativeFunction ("savePluginInstanceState", [self] (const juce::Array<juce::var>& args, auto done)
                                 { deze::loops::savePluginInstanceState (self->processor, args, done); })
            .withNativeFunction ("loadPluginInstanceState", [self] (const juce::Array<juce::var>& args, auto done)
                                 { deze::loops::loadPluginInstanceState (self->processor, args, done); })
            .withNativeFunction ("openExternalUrl", [] (const juce::Array<juce::var>& args, auto done)
                                 { deze::openExternalUrl (deze::platform::openWebAddressWithDesktop, args, done); });

    // One context serves the library, loop stack and settings functions, so they share a single
    // byte cache and download host. The host gets a callback that pushes the state, since it works
    // with the processor and does not know the page.
    const deze::loops::LibraryContext library{
        suite,
        processor.workers,
        *this,
        uiFolder,
        deze::loops::SoundByteCache::forModule(),
        std::make_shared<ProcessorDownloadHost> (processor, [self] { self->pushHostState ({}); })};
    options = deze::loops::withLibraryNativeFunctions (options, library);
    options = deze::loops::withLoopStackNativeFunctions (options, library);
    options = deze::loops::withSettingsNativeFunctions (options, {library, settingsTarget, editorServices});

    // The callback passes an empty var, as the other contexts do: these pushes bring no host
    // parameter values of their own.
    const deze::loops::LaneNativeContext lanes{processor, *this, uiFolder, suite, [self] { self->pushHostState ({}); }};
    options = deze::loops::withLaneNativeFunctions (options, lanes);
    // The reverb's space is an engine setting: its names come with the table.
    options = deze::withParameterTableNatives (options, processor, processor.parameterBridge,
                                               juce::Array<juce::var>{deze::reverbModeSetting()});

    // The counter is passed as a shared pointer, so preview jobs still running after the window
    // closes can go on reading it.
    const deze::loops::AuditionNativeContext audition{
        processor, *this, uiFolder, suite, [self] { self->pushHostState ({}); }, auditionRequestCounter};
    options = deze::loops::withAuditionAndTransportNativeFunctions (options, audition);

    // Drag events leave through emitPageEvent, which tests the browser first, so one that arrives
    // after teardown is dropped.
    const deze::loops::DragOutNativeContext dragOut{processor, *this, suite,
                                                    [self] (const juce::Identifier& id, const juce::var& payload)
                                                    { self->emitPageEvent (id, payload); },
                                                    deze::makeSystemDragOutBackend()};
    options = deze::loops::withDragOutNativeFunctions (options, dragOut);

    // The provider serves the page's files from the UI folder under the given rules. The listener
    // lets the page ask for the full state itself, for instance when it has just loaded; the
    // event's payload is ignored.
    options =
        options.withResourceProvider (deze::makeUiResourceProvider (deze::loops::loopsUiResourceRules(), uiFolder))
            .withEventListener ("requestHostState", [self] (const juce::var&) { self->pushHostState ({}); });
    // The browser is passed as a function because it does not exist yet: its pointer taken here
    // would be null and stay null.
    options = deze::withWindowSizeNativeFunction (
        options, {*this, constrainer, resizeGuard, [self]() -> juce::Component* { return self->webView.get(); }});

    // All registrations must be complete by now, as the browser takes its functions, listeners and
    // resource provider from the options it is constructed with.
    webView = std::make_unique<deze::platform::PageBrowserComponent> (options);
    addAndMakeVisible (*webView);
    // Gives out a plain pointer while this editor keeps ownership, so the destructor must withdraw
    // it before the browser is destroyed.
    editorServices.setBrowser (webView.get());

    // The current time in milliseconds makes the address differ at each opening, so a cached copy
    // of an earlier page does not match it.
    startUrl =
        webView->getResourceProviderRoot() + "index.html?v=2.2.3_" + juce::String (juce::Time::currentTimeMillis());
    webView->goToURL (startUrl);

    const auto size = deze::zoomedEditorSize (suite.getSettingsSnapshot().uiZoom, baseWidth, baseHeight);
    deze::applyEditorSizeLimits (*this, constrainer, size.x, size.y);
    // Needed when the sizing above did not lead to resized(), which JUCE calls only for an actual
    // change of size; otherwise the bounds already match and nothing happens.
    if (webView->getBounds() != getLocalBounds())
        webView->setBounds (getLocalBounds());

    // Started last, when the browser and the window size that a tick relies on are in place.
    startTimer (timerIntervalMs);
}

DazoVozovaAudioProcessorEditor::~DazoVozovaAudioProcessorEditor()
{
    // No gesture the page opened may stay open towards the host once the window is gone.
    processor.parameterBridge.endAllGestures();
    // Stopped before the browser goes, so no tick tries to push into it during teardown.
    stopTimer();
    editorServices.setBrowser (nullptr);
    // Destroyed explicitly here, not left to member destruction, so the page's handlers disappear
    // while the members they use still exist.
    webView.reset();
    // The base class holds only a pointer to the constrainer and outlives this class's members, so
    // the pointer is cleared before the constrainer is destroyed.
    setConstrainer (nullptr);
}

void DazoVozovaAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (background);
}

void DazoVozovaAudioProcessorEditor::resized()
{
    // Noted before anything else and even without a browser, since the pusher asks this guard
    // whether a resize is under way.
    resizeGuard.noteResized();
    // The comparison avoids a second layout of the browser when it already fills the window.
    if (webView != nullptr && webView->getBounds() != getLocalBounds())
        webView->setBounds (getLocalBounds());
}

// The single way out to the page for the pusher and the drag functions. Without a browser the
// event is dropped, not kept for later.
void DazoVozovaAudioProcessorEditor::emitPageEvent (const juce::Identifier& eventId, const juce::var& payload)
{
    if (webView != nullptr)
        webView->emitEventIfBrowserIsVisible (eventId, payload);
}

void DazoVozovaAudioProcessorEditor::timerCallback()
{
    pusher.timerTick();
}

// An empty `hostParams` is a normal argument: the page's own request and the native functions'
// callbacks push that way.
void DazoVozovaAudioProcessorEditor::pushHostState (const juce::var& hostParams)
{
    pusher.pushHostState (hostParams);
}

void DazoVozovaAudioProcessorEditor::pushRealtimeTick (const deze::loops::EngineSnapshot& snapshot,
                                                       const juce::var& hostParams)
{
    pusher.pushRealtimeTick (snapshot, hostParams);
}
