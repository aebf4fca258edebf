#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace deze
{
/** The bus layouts the suite's instruments accept: at least one output bus, a stereo main
    output, every input bus disabled, and every further output bus stereo or disabled.
    Any thread (the host asks while it negotiates buses). */
bool isInstrumentLayoutSupported (const juce::AudioProcessor::BusesLayout& layouts);
} // namespace deze
