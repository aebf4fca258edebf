/*
 * Builds the plug-in window around one embedded browser. The constructor passes an options object
 * through the groups of native functions, creates the browser from the result, sends it to the
 * page and starts a timer. After that, each tick goes to the pusher, which calls back through the
 * lambdas it was given to ask about the browser and a running resize, to read engine and parameter
 * values, and to emit events to the page. The destructor takes this apart in an order that leaves
 * no callback with a missing browser.
 */
#include "ambience/editor/DezeZevirAudioProcessorEditor.h"

#include "ambience/editor/ZevirCatalogNatives.h"
#include "ambience/editor/ZevirDownloadNatives.h"
#include "ambience/editor/ZevirDragNatives.h"
#include "ambience/editor/ZevirHostNatives.h"
#include "ambience/editor/ZevirLayerNatives.h"
#include "ambience/editor/ZevirLayerSettings.h"
#include "ambience/editor/ZevirLoadingNatives.h"
#include "ambience/editor/ZevirNativeTable.h"
#include "ambience/editor/ZevirPageFiles.h"
#include "ambience/editor/ZevirSceneNatives.h"
#include "ambience/editor/ZevirSearchNatives.h"
#include "ambience/editor/ZevirSettingsNatives.h"
#include "ambience/editor/ZevirSoundscapeNatives.h"
#include "ambience/editor/ZevirSystemNatives.h"
#include "ambience/editor/ZevirWindowSizeNative.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "platform/desktop/DesktopOpen.h"
#include "platform/window/HostKeyForwarding.h"
#include "suite/editor/ParameterTableNatives.h"
#include "suite/editor/PlaceholderNatives.h"
#include "suite/state/SuiteState.h"

namespace
{
// Gives about 24 ticks a second (1000 / 41).
constexpr int timerIntervalMs = 41;
const juce::Colour background (0xff191919);

// Copies what the push needs into plain values. Each atomic is loaded on its own, so the result is
// not one single instant of the engine: a layer may change between two loads.
deze::ambience::ZevirPushInputs readPushInputs (DezeZevirAudioProcessor& p,
                                                deze::platform::PageBrowserComponent& browser)
{
    deze::ambience::ZevirPushInputs in;
    in.scenePlaying = p.scenePlaying.load();
    in.hostIsPlaying = p.hostIsPlaying.load();
    in.bpm = p.bpm.load();
    in.syncToHost = p.syncToHost.load();
    in.midiGateMode = p.midiGateMode.load();
    in.heldNoteCount = p.heldNoteCount.load();
    for (size_t i = 0; i < in.layers.size(); ++i)
    {
        const auto& layer = p.layers[i];
        in.layers[i] = {layer.isLoaded.load(), layer.mute.load(), layer.solo.load()};
    }
    in.pageConnections = browser.getBridge().getEventStream().getSubscriptionCount();
    return in;
}
} // namespace

const juce::StringArray& DezeZevirAudioProcessorEditor::nativeFunctionNames()
{
    return deze::ambience::zevirNativeFunctionNames();
}

// The pusher's lambdas hold `this` and are made while `browser` is still null, which is why they
// test it. The snapshot lambda dereferences it untested; that holds because ticks start after the
// browser exists and stop before it is destroyed.
DezeZevirAudioProcessorEditor::DezeZevirAudioProcessorEditor (DezeZevirAudioProcessor& p)
    : AudioProcessorEditor (p)
    , processor (p)
    , pusher ({[this] { return browser != nullptr; },
               [this] { return browser != nullptr && browser->isShowingOnScreen(); },
               [this] { return resizeGuard.isResizing (this); },
               [this]
               {
                   return deze::ambience::ZevirPushSnapshot{readPushInputs (processor, *browser),
                                                            [this] (const juce::var& hostParams)
                                                            { return processor.buildEngineSnapshot (hostParams); }};
               },
               [this] { return processor.parameterBridge.collectChangedValues(); },
               [this] (const juce::Identifier& eventId, const juce::var& payload)
               {
                   if (browser != nullptr)
                       browser->emitEventIfBrowserIsVisible (eventId, payload);
               }})
{
    auto& suite = deze::SuiteState::instance();
    suite.checkCatalogOnEditorOpen();

    using Options = deze::platform::PageBrowserComponent::Options;
    // Each step returns extended options that must be assigned back, or its natives are lost. Keep
    // the order of the calls, since groups may register the same name.
    auto options = deze::withPlaceholderNativeFunctions (Options().withNativeIntegrationEnabled(),
                                                         deze::ambience::zevirNativeFunctionNames());
    // The table's "setParamValue" first: the host natives below keep their own. The reverb's
    // space and the layer settings of the layer panels are engine settings: their names,
    // ranges and values come with the table.
    auto engineSettings = deze::ambience::zevirLayerSettingsTable();
    engineSettings.insert (0, deze::reverbModeSetting());
    options = deze::withParameterTableNatives (options, processor, processor.parameterBridge, engineSettings);
    options =
        deze::ambience::withZevirHostNatives (options, {processor, *this, deze::platform::forwardSpaceKeyToTopLevel});
    options = deze::ambience::withZevirLayerNatives (options, processor);
    // The folder is passed as a function, so it can be looked up when a native needs it instead of
    // being fixed when the window opens.
    options = deze::ambience::withZevirSceneNatives (
        options, {processor, [] { return deze::SuiteState::instance().getPresetsDirectory(); }});
    options = deze::ambience::withZevirCatalogNatives (
        options, {suite, deze::ambience::ZevirCatalogStatusSource::forModule(), *this});
    options = deze::ambience::withZevirSettingsNatives (options, {suite, processor, *this, samplesFolderChooser});
    options = deze::ambience::withZevirLoadingNatives (
        options, {processor, *this, [] { return deze::SuiteState::instance().getSamplesDirectory(); }});
    options = deze::ambience::withZevirDragNatives (options,
                                                    {processor, *this, suite, deze::ambience::makeZevirDragBackend()});
    options = deze::ambience::withZevirSearchNatives (options, {processor.workers, *this, suite});
    options = deze::ambience::withZevirSoundscapeNatives (options, {processor.workers, *this, suite});
    options = deze::ambience::withZevirDownloadNatives (options, {processor, *this, suite});
    options = deze::ambience::withZevirSystemNatives (
        options, {processor.workers, *this, [] { return deze::SuiteState::instance().getSamplesDirectory(); },
                  deze::platform::revealInFileManager, deze::platform::openWebAddressWithDesktop});
    // The browser does not exist yet, hence a getter and not a pointer. The user area is also read
    // through the member at call time, so a provider set after construction takes effect.
    options = deze::ambience::withZevirWindowSizeNative (
        options, {{*this, constrainer, resizeGuard, [this]() -> juce::Component* { return browser.get(); }},
                  [this] { return userArea ? userArea() : std::nullopt; }});
    options = options.withResourceProvider (deze::ambience::makeZevirResourceProvider (resourceCache));
    browser = std::make_unique<deze::platform::PageBrowserComponent> (options);
    addAndMakeVisible (*browser);

    // The time in milliseconds makes the address differ from one opening to the next, so a copy
    // cached under an earlier address is not shown.
    startUrl =
        browser->getResourceProviderRoot() + "index.html?v=2.2.3_" + juce::String (juce::Time::currentTimeMillis());
    browser->goToURL (startUrl);

    const auto size = deze::ambience::zevirInitialWindowSize (suite.getSettingsSnapshot().uiZoom, userArea());
    deze::applyEditorSizeLimits (*this, constrainer, size.x, size.y);
    // JUCE calls resized() only when the size really changes, so the browser is also fitted here
    // directly.
    fitBrowser();

    startTimer (timerIntervalMs);
}

DezeZevirAudioProcessorEditor::~DezeZevirAudioProcessorEditor()
{
    // No gesture the page opened may stay open towards the host once the window is gone.
    processor.parameterBridge.endAllGestures();
    // Stopped before the browser goes, so that no tick comes in between.
    stopTimer();
    // Destroyed by hand while the members its natives refer to, such as the constrainer and the
    // resize guard, are still alive.
    browser.reset();
    // Members are destroyed before the base class, which must not keep a pointer to the
    // constrainer.
    setConstrainer (nullptr);
}

void DezeZevirAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (background);
}

void DezeZevirAudioProcessorEditor::resized()
{
    resizeGuard.noteResized();
    fitBrowser();
}

// Does nothing while there is no browser, or when it already covers the editor.
void DezeZevirAudioProcessorEditor::fitBrowser()
{
    if (browser != nullptr && browser->getBounds() != getLocalBounds())
        browser->setBounds (getLocalBounds());
}

void DezeZevirAudioProcessorEditor::timerCallback()
{
    pusher.timerTick();
}
