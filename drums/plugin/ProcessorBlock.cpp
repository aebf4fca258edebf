#include "drums/plugin/DezeKitsAudioProcessor.h"

// Until the sequencer and the voices play, every output bus stays silent.
void DezeKitsAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    juce::ignoreUnused (midi);
    buffer.clear();
}
