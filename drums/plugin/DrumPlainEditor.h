#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace deze::drums
{
/** The window "Deze Drums" shows until its web editor arrives: the product name on the
    editor's background, at the suite's smallest editor size. Message thread. */
class DrumPlainEditor : public juce::AudioProcessorEditor
{
public:
    explicit DrumPlainEditor (juce::AudioProcessor& processor);

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumPlainEditor)
};
} // namespace deze::drums
