/*
 * Builds the plug-in window around one embedded browser and keeps its page supplied with state.
 * The constructor gathers native functions into one table, folds that table, the parameter natives
 * and the resource provider into the browser's options, then creates the browser, loads the page,
 * sizes the window and starts the timer. After that each timer tick drives the pusher, which reads
 * the processor and emits to the page through the lambdas it was given. The browser pointer is
 * null until it is created and again once the destructor resets it, so those lambdas and resized()
 * test it first.
 */
#include "drums/editor/DezeKitsAudioProcessorEditor.h"

#include "drums/editor/DrumCatalogNatives.h"
#include "drums/editor/DrumDragNatives.h"
#include "drums/editor/DrumInstanceNatives.h"
#include "drums/editor/DrumKitNatives.h"
#include "drums/editor/DrumLaneNatives.h"
#include "drums/editor/DrumNativeTable.h"
#include "drums/editor/DrumPackNatives.h"
#include "drums/editor/DrumSequencerNatives.h"
#include "drums/editor/DrumSoundNatives.h"
#include "drums/editor/DrumSystemNatives.h"
#include "drums/editor/DrumUiFolder.h"
#include "drums/editor/DrumWindowSize.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "platform/desktop/DesktopOpen.h"
#include "platform/window/HostKeyForwarding.h"
#include "suite/editor/ParameterTableNatives.h"
#include "suite/state/SuiteState.h"

namespace
{
// Asks for about 24 ticks a second (1000 / 41 is roughly 24.4).
constexpr int timerIntervalMs = 41;
// The version in the page's first address, so a web view never shows a cached page of an
// older plug-in.
constexpr const char* pageVersion = "2.3.3";
} // namespace

// The pusher is built while the browser is still null, so its lambdas capture this and look the
// members up at call time.
DezeKitsAudioProcessorEditor::DezeKitsAudioProcessorEditor (DezeKitsAudioProcessor& p)
    : AudioProcessorEditor (p)
    , processor (p)
    , pusher ({[this] { return browser != nullptr; },
               [this] { return browser != nullptr && browser->isShowingOnScreen(); },
               [this] { return resizeGuard.isResizing (this); }, [this] { return processor.buildTransportSnapshot(); },
               [this] { return processor.parameterBridge.collectChangedValues(); },
               [this] (const juce::var& payload)
               {
                   if (browser != nullptr)
                       browser->emitEventIfBrowserIsVisible (deze::drums::hostStateChangeEvent, payload);
               },
               [this] { return browser != nullptr ? browser->getBridge().getEventStream().getSubscriberCount() : 0; }})
{
    auto& suite = deze::SuiteState::instance();
    suite.checkCatalogOnEditorOpen(); // may start the catalog update; never waits for it

    deze::drums::NativeBodies bodies;
    deze::drums::addInstanceNatives (bodies, processor);
    deze::drums::addLaneNatives (bodies, processor);
    deze::drums::addSequencerNatives (bodies, processor);
    deze::drums::addCatalogNatives (
        bodies, {suite, deze::drums::DrumCatalogStatusSource::forModule(), processor.workers, *this});
    deze::drums::addPackNatives (bodies,
                                 {suite, deze::drums::DrumCatalogStatusSource::forModule(), processor.workers, *this});
    deze::drums::addKitNatives (bodies, suite, processor);
    deze::drums::addSoundNatives (bodies, {suite, processor, *this});
    deze::drums::addDragNatives (bodies, {processor, *this, suite, deze::drums::makeDrumDragOutBackend(),
                                          deze::platform::revealInFileManager, deze::drums::drumMidiExportFolder});
    // The browser goes in as a lambda because it does not exist yet; a pointer taken here would
    // stay null.
    deze::drums::addSystemNatives (
        bodies, {suite,
                 processor,
                 {*this, constrainer, resizeGuard, [this]() -> juce::Component* { return browser.get(); }},
                 samplesFolderChooser,
                 deze::platform::revealInFileManager,
                 deze::platform::openWebAddressWithDesktop,
                 deze::platform::forwardSpaceKeyToTopLevel});

    // The options must be complete before the browser is constructed from them below, so each step
    // returns an extended set that replaces the last.
    auto options = deze::drums::withDrumNativeFunctions (
        deze::platform::PageBrowserComponent::Options().withNativeIntegrationEnabled(), bodies);
    // The reverb's space is an engine setting: its names come with the table.
    options = deze::withParameterTableNatives (options, processor, processor.parameterBridge,
                                               juce::Array<juce::var>{deze::reverbModeSetting()});
    options = options.withResourceProvider (deze::drums::makeUiResourceProvider());

    browser = std::make_unique<deze::platform::PageBrowserComponent> (options);
    addAndMakeVisible (*browser);

    // The millisecond time makes the address differ between openings: at 1700000000000 it ends in
    // "index.html?v=2.3.3_1700000000000".
    startUrl = browser->getResourceProviderRoot() + "index.html?v=" + pageVersion + "_" +
               juce::String (juce::Time::currentTimeMillis());
    browser->goToURL (startUrl);

    const auto size = deze::drums::editorSizeForZoom (suite.getSettingsSnapshot().uiZoom);
    deze::applyEditorSizeLimits (*this, constrainer, size.x, size.y);
    // JUCE calls resized() by itself only when the size changes, so this call gives the new
    // browser its bounds in either case.
    resized();

    startTimer (timerIntervalMs);
}

DezeKitsAudioProcessorEditor::~DezeKitsAudioProcessorEditor()
{
    // The host must see every gesture the page began end before the window goes.
    processor.parameterBridge.endAllGestures();
    // Stopped before the browser is reset, so no tick runs during the teardown.
    stopTimer();
    // Closing the bridge answers calls still waiting; replies that workers post later find
    // no editor and are dropped.
    browser.reset();
    // The base class keeps a plain pointer to the constrainer, a member that is destroyed before
    // the base is.
    setConstrainer (nullptr);
}

void DezeKitsAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
}

void DezeKitsAudioProcessorEditor::resized()
{
    // Noted on each call, even when the browser is null or its bounds stay the same; the pusher
    // asks this same guard whether a resize is under way.
    resizeGuard.noteResized();
    if (browser != nullptr && browser->getBounds() != getLocalBounds())
        browser->setBounds (getLocalBounds());
}

void DezeKitsAudioProcessorEditor::timerCallback()
{
    pusher.timerTick();
}
