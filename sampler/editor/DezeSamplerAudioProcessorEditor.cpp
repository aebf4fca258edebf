#include "sampler/editor/DezeSamplerAudioProcessorEditor.h"

#include "platform/window/HostKeyForwarding.h"
#include "sampler/editor/SamplerCatalogNatives.h"
#include "sampler/editor/SamplerDownloadNatives.h"
#include "sampler/editor/SamplerDragNatives.h"
#include "sampler/editor/SamplerLoadingNatives.h"
#include "sampler/editor/SamplerNativeTable.h"
#include "sampler/editor/SamplerPageProfile.h"
#include "sampler/editor/SamplerPatchNatives.h"
#include "sampler/editor/SamplerQuickNatives.h"
#include "sampler/editor/SamplerSettingsNatives.h"
#include "sampler/editor/SamplerSettingsTable.h"
#include "sampler/editor/SamplerSystemNatives.h"
#include "sampler/editor/SamplerWindowSize.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "suite/editor/HttpRequestNative.h"
#include "suite/editor/ParameterTableNatives.h"
#include "suite/editor/PlaceholderNatives.h"
#include "suite/editor/UiResourceProvider.h"
#include "suite/editor/WindowSizeNative.h"
#include "suite/state/SuiteState.h"

namespace
{
constexpr int timerIntervalMs = 41;
const juce::Colour background (0xff191919);
using Args = juce::Array<juce::var>;
using Completion = deze::platform::NativeFunctionCompletion;
} // namespace

DezeSamplerAudioProcessorEditor::DezeSamplerAudioProcessorEditor (DezeSamplerAudioProcessor& p)
    : AudioProcessorEditor (p)
    , processor (p)
    , pusher ({[this] { return webView != nullptr; },
               [this] { return webView != nullptr && webView->isShowingOnScreen(); },
               [this] { return liveResizeGuard.isResizing (this); }, [this] { return processor.takeEngineState(); },
               [this] { return processor.parameterBridge.collectChangedValues(); },
               [this] (const juce::Identifier& id, const juce::var& payload)
               {
                   if (webView != nullptr)
                       webView->emitEventIfBrowserIsVisible (id, payload);
               },
               // A page that opens its event connection (a window opened while the host
               // plays) hears the whole state at the next tick, not only later changes.
               [this] {
                   return webView != nullptr ? (size_t) webView->getBridge().getEventStream().getSubscriptionCount()
                                             : (size_t) 0;
               }})
{
    auto& suite = deze::SuiteState::instance();
    suite.checkCatalogOnEditorOpen();

    uiFolder = deze::findUiDirectory (deze::sampler::samplerUiFolderProfile());

    using Options = deze::platform::PageBrowserComponent::Options;
    auto options = Options().withNativeIntegrationEnabled();
    // Placeholders first, so the registrations below keep the table's order.
    options = deze::withPlaceholderNativeFunctions (options, deze::sampler::samplerNativeFunctionNames());
    options = deze::sampler::withSamplerQuickNatives (options, processor);
    options = deze::sampler::withSamplerLoadingNatives (options, processor, *this);
    options = deze::sampler::withSamplerDownloadNatives (options, processor, *this);
    options = deze::sampler::withSamplerCatalogNatives (
        options, {processor, *this, suite, deze::sampler::SamplerCatalogStatusSource::forModule()});
    options = deze::withHttpRequestNativeFunction (options, {processor.getWorkers(), *this});
    options = deze::sampler::withSamplerPatchNatives (options, processor);
    options = deze::sampler::withSamplerSettingsNatives (options, {suite, processor, *this, samplesFolderChooser});
    options = deze::sampler::withSamplerSystemNatives (options, suite);
    options = deze::sampler::withSamplerDragNatives (
        options, {processor, *this, suite, deze::makeSystemDragOutBackend(), suite.getUserCacheFolder()});
    options = deze::withParameterTableNatives (options, processor, processor.parameterBridge,
                                               deze::sampler::samplerSettingsTable());

    auto* self = this;
    options =
        options
            .withNativeFunction ("forwardSpaceToHost",
                                 [self] (const Args&, Completion done)
                                 {
                                     done (true);
                                     // Posted, so the page's key handling ends before the
                                     // host's window takes the focus.
                                     juce::Component::SafePointer<juce::Component> editor (self);
                                     juce::MessageManager::callAsync (
                                         [editor]
                                         {
                                             if (editor != nullptr)
                                                 if (auto* peer = editor->getPeer())
                                                     deze::platform::forwardSpaceKeyToTopLevel (
                                                         peer->getNativeHandle());
                                         });
                                 })
            .withNativeFunction ("setWindowSize",
                                 [self] (const Args& args, Completion done)
                                 {
                                     self->requestWidth (deze::sampler::requestedWidthOf (args));
                                     done (true);
                                 })
            .withResourceProvider (deze::makeUiResourceProvider (deze::UiResourceRules::shellDefaults(), uiFolder));

    webView = std::make_unique<deze::platform::PageBrowserComponent> (options);
    addAndMakeVisible (*webView);

    startUrl =
        webView->getResourceProviderRoot() + "index.html?v=2.2.3_" + juce::String (juce::Time::currentTimeMillis());
    webView->goToURL (startUrl);

    const auto size = deze::sampler::fitEditorToScreen (
        deze::sampler::zoomedRequestWidth (suite.getSettingsSnapshot().uiZoom), deze::sampler::mainDisplayUserArea());
    deze::applyEditorSizeLimits (*this, constrainer, size.width, size.height);
    if (webView->getBounds() != getLocalBounds())
        webView->setBounds (getLocalBounds());

    startTimer (timerIntervalMs);
}

DezeSamplerAudioProcessorEditor::~DezeSamplerAudioProcessorEditor()
{
    // No gesture the page opened may stay open towards the host once the window is gone.
    processor.parameterBridge.endAllGestures();
    stopTimer();
    webView.reset();
    setConstrainer (nullptr);
}

void DezeSamplerAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (background);
}

void DezeSamplerAudioProcessorEditor::resized()
{
    liveResizeGuard.noteResized();
    if (webView != nullptr && webView->getBounds() != getLocalBounds())
        webView->setBounds (getLocalBounds());
}

void DezeSamplerAudioProcessorEditor::requestWidth (int width)
{
    const auto size = deze::sampler::fitEditorToScreen (width, deze::sampler::mainDisplayUserArea());
    deze::applyWindowSizeAsync (
        {*this, constrainer, liveResizeGuard, [this]() -> juce::Component* { return webView.get(); }}, size);
}

void DezeSamplerAudioProcessorEditor::timerCallback()
{
    pusher.timerTick();
}
