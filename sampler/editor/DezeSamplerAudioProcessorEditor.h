#pragma once

#include "platform/bridge/PageBrowserComponent.h"
#include "sampler/editor/SamplerPushRule.h"
#include "suite/editor/EditorSizing.h"
#include "suite/editor/SamplesFolderChooser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class DezeSamplerAudioProcessor;

/** The plug-in window of "Deze Sampler": one embedded browser filling the window with the
    page from the bundle's UI folder, the page's native functions, and a 41 ms timer that
    sends "hostStateChange" when the engine moved. File drops onto the window are refused.

    Everything here runs on the message thread. Functions that work on a worker reply
    through a safe pointer to this editor, so a reply after the window closed is dropped.
*/
class DezeSamplerAudioProcessorEditor : public juce::AudioProcessorEditor,
                                        public juce::FileDragAndDropTarget,
                                        private juce::Timer
{
public:
    explicit DezeSamplerAudioProcessorEditor (DezeSamplerAudioProcessor& processor);
    /** Ends the page's open gestures towards the host, then stops the timer and lets the
        browser go. */
    ~DezeSamplerAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray&) override { return false; }
    void filesDropped (const juce::StringArray&, int, int) override {}

    /** The browser, null after destruction begins. */
    deze::platform::PageBrowserComponent* getBrowser() noexcept { return webView.get(); }
    /** The UI folder found when the window opened (may not hold a page). */
    const juce::File& getUiFolder() const noexcept { return uiFolder; }
    /** The address the browser was sent to when the window opened. */
    const juce::String& getStartUrl() const noexcept { return startUrl; }

    /** The window size for a requested width under the main display's room, and applies it
        (posted; dropped when the window closed first). */
    void requestWidth (int width);

private:
    void timerCallback() override;

    DezeSamplerAudioProcessor& processor;
    std::unique_ptr<deze::platform::PageBrowserComponent> webView;
    SuiteSmooth::SmoothAspectConstrainer constrainer;
    deze::LiveResizeGuard liveResizeGuard;
    deze::sampler::SamplerStatePusher pusher;
    deze::SamplesFolderChooser samplesFolderChooser; // the one open "selectSamplesDirectory" dialog
    juce::File uiFolder;
    juce::String startUrl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DezeSamplerAudioProcessorEditor)
};
