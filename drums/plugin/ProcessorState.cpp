#include "drums/plugin/DezeKitsAudioProcessor.h"

// The plug-in state is the parameter tree's own until the kit is saved with it.
void DezeKitsAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameterTree.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void DezeKitsAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameterTree.state.getType()))
            parameterTree.replaceState (juce::ValueTree::fromXml (*xml));
}
