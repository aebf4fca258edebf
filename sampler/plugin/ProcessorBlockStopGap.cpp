#include "sampler/plugin/DezeSamplerAudioProcessor.h"

// Until the voices play, a block is silence: every output channel is cleared and the MIDI
// is left unread. Audio thread; no lock, no allocation.
void DezeSamplerAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    buffer.clear();
}
