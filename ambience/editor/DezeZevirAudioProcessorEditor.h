#pragma once

#include "ambience/editor/ZevirPushRule.h"
#include "ambience/editor/ZevirWindowSizing.h"
#include "platform/bridge/PageBrowserComponent.h"
#include "suite/editor/EditorSizing.h"
#include "suite/editor/SamplesFolderChooser.h"
#include "suite/editor/UiResourceProvider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class DezeZevirAudioProcessor;

/** The plug-in window of "Deze Zevir": one embedded browser that fills the window and shows
    the page from the UI folder. It registers the page's 52 native functions, serves the
    page's files and pushes the engine's state to the page ("hostStateChange") from a 41 ms
    timer. Files dropped on the window are refused.

    Everything here runs on the message thread. Natives that work on a worker run it in the
    processor's worker group and reply through a safe pointer to this editor, so a reply
    after the window closed is dropped while the work itself still lands.
*/
class DezeZevirAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::FileDragAndDropTarget,
                                      private juce::Timer
{
public:
    explicit DezeZevirAudioProcessorEditor (DezeZevirAudioProcessor& processor);

    /** Ends the gestures the page left open, stops the timer, closes the browser (waiting
        native calls are answered by the bridge) and removes the constrainer. */
    ~DezeZevirAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

    /** Arms the live-resize guard (the push pauses while the host follows) and makes the
        browser cover the editor. */
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray&) override { return false; }
    void filesDropped (const juce::StringArray&, int, int) override {}

    /** The browser, null before construction ends and after destruction begins. */
    deze::platform::PageBrowserComponent* getBrowser() noexcept { return browser.get(); }

    /** The address the browser was sent to when the window opened. */
    const juce::String& getStartUrl() const noexcept { return startUrl; }

    /** Where "setWindowSize" reads the screen's user area (the main display by default;
        tests give a fixed one). */
    void setUserAreaProvider (deze::ambience::UserAreaProvider provider) { userArea = std::move (provider); }

    /** The chooser of "selectSamplesDirectory" (tests give it a picker). */
    deze::SamplesFolderChooser& getSamplesFolderChooser() noexcept { return samplesFolderChooser; }

    /** The names of the page's native functions, in registration order. */
    static const juce::StringArray& nativeFunctionNames();

private:
    void timerCallback() override;
    void fitBrowser();

    DezeZevirAudioProcessor& processor;
    SuiteSmooth::SmoothAspectConstrainer constrainer;
    deze::LiveResizeGuard resizeGuard;
    // Shared with the provider, which the bridge may still hold while the browser closes.
    std::shared_ptr<deze::UiResourceCache> resourceCache = std::make_shared<deze::UiResourceCache>();
    std::unique_ptr<deze::platform::PageBrowserComponent> browser;
    deze::ambience::ZevirStatePusher pusher;
    deze::ambience::UserAreaProvider userArea = deze::ambience::mainDisplayUserArea;
    juce::String startUrl;
    deze::SamplesFolderChooser samplesFolderChooser; // its dialog closes with the editor

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DezeZevirAudioProcessorEditor)
};
