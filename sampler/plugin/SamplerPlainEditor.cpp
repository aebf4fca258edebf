#include "sampler/plugin/SamplerPlainEditor.h"

namespace deze::sampler
{
SamplerPlainEditor::SamplerPlainEditor (juce::AudioProcessor& processor)
    : juce::AudioProcessorEditor (processor)
{
    setSize (885, 600);
}

void SamplerPlainEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff090a0fu));
    g.setColour (juce::Colour (0xffc9cbd6u));
    g.setFont (18.0f);
    g.drawText ("Deze Sampler", getLocalBounds(), juce::Justification::centred);
}
} // namespace deze::sampler
