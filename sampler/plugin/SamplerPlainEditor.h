#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace deze::sampler
{
/** The window "Deze Sampler" shows until its web editor arrives: the product name on the
    editor's background, at the suite's smallest editor size. Message thread. */
class SamplerPlainEditor : public juce::AudioProcessorEditor
{
public:
    explicit SamplerPlainEditor (juce::AudioProcessor& processor);

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplerPlainEditor)
};
} // namespace deze::sampler
