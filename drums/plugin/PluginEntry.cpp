#include "drums/plugin/DezeKitsAudioProcessor.h"

// The VST3 wrapper's factory creates processors through this function.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new DezeKitsAudioProcessor();
}
