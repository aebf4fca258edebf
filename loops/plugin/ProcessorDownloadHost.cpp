/*
 * Forwards a finished download to the processor's lane swap and runs the stored callback on state
 * changes, skipping an empty one, whose call would throw.
 */
#include "loops/plugin/ProcessorDownloadHost.h"

#include "loops/plugin/DazoVozovaAudioProcessor.h"

ProcessorDownloadHost::ProcessorDownloadHost (DazoVozovaAudioProcessor& p, std::function<void()> push)
    : processor (p)
    , pushHostState (std::move (push))
{
}

void ProcessorDownloadHost::swapSoundIntoLanes (const juce::String& soundId, const juce::File& file)
{
    processor.swapSoundIntoLanes (soundId, file);
}

void ProcessorDownloadHost::hostStateChanged()
{
    if (pushHostState)
        pushHostState();
}
