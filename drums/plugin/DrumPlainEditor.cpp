/*
 * Paints one centred text over a solid fill, with no child components.
 */
#include "drums/plugin/DrumPlainEditor.h"

namespace deze::drums
{
DrumPlainEditor::DrumPlainEditor (juce::AudioProcessor& processor)
    : juce::AudioProcessorEditor (processor)
{
    // JUCE expects an editor's size to be set before its constructor returns.
    setSize (885, 600);
}

void DrumPlainEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0b0b10u));
    g.setColour (juce::Colour (0xffc9cbd6u));
    g.setFont (18.0f);
    // Uses the current bounds, so no resized() override is needed.
    g.drawText ("Deze Drums", getLocalBounds(), juce::Justification::centred);
}
} // namespace deze::drums
