#include "ambience/plugin/DezeZevirAudioProcessor.h"

using namespace deze::ambience;

void DezeZevirAudioProcessor::getStateInformation (juce::MemoryBlock&) {}

void DezeZevirAudioProcessor::setStateInformation (const void*, int) {}
