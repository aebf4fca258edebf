/*
 * Draws a fixed centred title on a dark background, showing none of the processor's state.
 */
#include "ambience/plugin/ZevirPlainEditor.h"

namespace deze::ambience
{
ZevirPlainEditor::ZevirPlainEditor (juce::AudioProcessor& processor)
    : juce::AudioProcessorEditor (processor)
{
    // JUCE expects an editor to have its size before construction ends.
    setSize (885, 600);
}

void ZevirPlainEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff090a0fu));
    g.setColour (juce::Colour (0xffc9cbd6u));
    g.setFont (18.0f);
    g.drawText ("Deze Zevir", getLocalBounds(), juce::Justification::centred);
}
} // namespace deze::ambience
