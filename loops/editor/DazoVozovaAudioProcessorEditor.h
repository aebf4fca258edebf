#pragma once

#include "loops/editor/LoopPushRule.h"
#include "loops/engine/lane/EngineSnapshot.h"
#include "loops/library/SettingsNatives.h"
#include "loops/plugin/ProcessorSettingsTarget.h"
#include "platform/bridge/PageBrowserComponent.h"
#include "suite/editor/EditorSizing.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

class DazoVozovaAudioProcessor;

/** The plug-in window of "Deze Loops": one embedded browser that fills the window and
    shows the page from the UI folder. It registers the page's native functions, serves the
    page's files, answers the page's request for a full state push and pushes host and
    engine state to the page from a 41 ms timer.

    Everything here runs on the message thread. Native functions that work on a worker
    reply through a safe pointer to this editor, so a reply after the window closed is
    dropped.
*/
class DazoVozovaAudioProcessorEditor : public juce::AudioProcessorEditor,
                                       private juce::Timer,
                                       public juce::DragAndDropContainer
{
public:
    explicit DazoVozovaAudioProcessorEditor (DazoVozovaAudioProcessor& processor);
    ~DazoVozovaAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Sends the whole engine state to the page as "hostStateChange"; `hostParams` is
        attached when it is not void. Records what was pushed for the timer's comparison. */
    void pushHostState (const juce::var& hostParams);

    /** Sends positions and meters of `snapshot` to the page as "hostRealtimeTick". */
    void pushRealtimeTick (const deze::loops::EngineSnapshot& snapshot, const juce::var& hostParams);

    /** Sends an event to the page while the browser is showing; nothing without one. */
    void emitPageEvent (const juce::Identifier& eventId, const juce::var& payload);

    DazoVozovaAudioProcessor& getProcessor() noexcept { return processor; }

    /** The browser, null before construction ends and after destruction begins. */
    deze::platform::PageBrowserComponent* getBrowser() noexcept { return webView.get(); }

    /** The UI folder found when the window opened (may not exist). */
    const juce::File& getUiFolder() const noexcept { return uiFolder; }

    /** The address the browser was sent to when the window opened. */
    const juce::String& getStartUrl() const noexcept { return startUrl; }

    /** Counts preview requests, stops and pauses: a preview load that finishes after a
        newer one of these is dropped. Shared with the load workers, which may end after the
        editor. */
    const std::shared_ptr<std::atomic<juce::uint64>> auditionRequestCounter =
        std::make_shared<std::atomic<juce::uint64>> (0);

    /** The names of the page's native functions, in registration order. */
    static const juce::StringArray& nativeFunctionNames();

private:
    void timerCallback() override;

    DazoVozovaAudioProcessor& processor;
    SuiteSmooth::SmoothAspectConstrainer constrainer;
    deze::LiveResizeGuard resizeGuard;
    std::unique_ptr<deze::platform::PageBrowserComponent> webView;
    ProcessorSettingsTarget settingsTarget{processor};
    deze::loops::DesktopEditorServices editorServices; // owns the folder chooser

    deze::loops::HostStatePusher pusher;

    juce::File uiFolder;
    juce::String startUrl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DazoVozovaAudioProcessorEditor)
};
