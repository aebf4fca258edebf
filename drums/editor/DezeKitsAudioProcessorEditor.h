#pragma once

#include "drums/editor/DrumStatePush.h"
#include "platform/bridge/PageBrowserComponent.h"
#include "suite/editor/EditorSizing.h"
#include "suite/editor/SamplesFolderChooser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class DezeKitsAudioProcessor;

/** The plug-in window of "Deze Drums": one embedded browser filling the window that shows
    the drum page from the UI folder. It registers the page's native functions in the
    table's order, answers the page's file requests, runs the catalog check on opening,
    opens at the saved zoom and pushes the transport and sequencer state to the page as
    "hostStateChange" every 41 ms. It listens to no page event and refuses file drops.

    Everything here runs on the message thread. Functions that work on a worker reply
    through a safe pointer to this editor, so a reply after the window closed is dropped.
*/
class DezeKitsAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::FileDragAndDropTarget,
                                     private juce::Timer
{
public:
    explicit DezeKitsAudioProcessorEditor (DezeKitsAudioProcessor& processor);
    ~DezeKitsAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray&) override { return false; }
    void filesDropped (const juce::StringArray&, int, int) override {}

    DezeKitsAudioProcessor& getProcessor() noexcept { return processor; }

    /** The browser, null after destruction has begun. */
    deze::platform::PageBrowserComponent* getBrowser() noexcept { return browser.get(); }

    /** The address the browser was sent to when the window opened. */
    const juce::String& getStartUrl() const noexcept { return startUrl; }

    deze::SamplesFolderChooser& getSamplesFolderChooser() noexcept { return samplesFolderChooser; }

    /** The colour behind the page, also what the editor paints. */
    static constexpr juce::uint32 backgroundColour = 0xFF141416;

private:
    void timerCallback() override;

    DezeKitsAudioProcessor& processor;
    SuiteSmooth::SmoothAspectConstrainer constrainer;
    deze::LiveResizeGuard resizeGuard;
    deze::SamplesFolderChooser samplesFolderChooser; // its dialog closes with the editor
    std::unique_ptr<deze::platform::PageBrowserComponent> browser;
    deze::drums::DrumStatePusher pusher;
    juce::String startUrl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DezeKitsAudioProcessorEditor)
};
