/*
 * Opens a window of fixed size and paints the plug-in's name centred on a dark ground; the
 * processor is only passed on to the base class.
 */
#include "loops/plugin/DazoVozovaAudioProcessorEditor.h"

#include "loops/plugin/DazoVozovaAudioProcessor.h"

DazoVozovaAudioProcessorEditor::DazoVozovaAudioProcessorEditor (DazoVozovaAudioProcessor& p)
    : AudioProcessorEditor (p)
{
    setSize (885, 600);
}

void DazoVozovaAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171c));
    g.setColour (juce::Colours::white);
    g.setFont (20.0f);
    g.drawFittedText ("Deze Loops", getLocalBounds(), juce::Justification::centred, 1);
}
