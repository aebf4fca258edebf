#include "ambience/plugin/DezeZevirAudioProcessor.h"

using namespace deze::ambience;

void DezeZevirAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    buffer.clear();
}
