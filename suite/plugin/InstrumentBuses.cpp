/*
 * Decides which bus layouts the instruments accept, refusing at the first bus that breaks a rule.
 */
#include "suite/plugin/InstrumentBuses.h"

namespace deze
{
bool isInstrumentLayoutSupported (const juce::AudioProcessor::BusesLayout& layouts)
{
    if (layouts.outputBuses.isEmpty())
        return false;
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    for (const auto& input : layouts.inputBuses)
        if (!input.isDisabled())
            return false;
    // Starts at 1 because bus 0 is the main output, which must be stereo and, unlike these, may
    // not be disabled.
    for (int i = 1; i < layouts.outputBuses.size(); ++i)
    {
        const auto& bus = layouts.outputBuses.getReference (i);
        if (!bus.isDisabled() && bus != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}
} // namespace deze
