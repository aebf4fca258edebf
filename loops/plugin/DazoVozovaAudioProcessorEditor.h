#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class DazoVozovaAudioProcessor;

/** The editor of "Deze Loops". Until the web page editor lands this is a plain component
    that names the plug-in; it holds nothing the processor depends on.
*/
class DazoVozovaAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit DazoVozovaAudioProcessorEditor (DazoVozovaAudioProcessor& processor);
    ~DazoVozovaAudioProcessorEditor() override = default;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DazoVozovaAudioProcessorEditor)
};
