#pragma once

#include "loops/library/LoopWavDownloads.h"

#include <functional>

class DazoVozovaAudioProcessor;

/** The loop downloader's view of "Deze Loops": a downloaded sound is swapped into the
    processor's lanes that play it, and the editor's push of the host state runs before the
    download call is answered.

    The editor makes one for its library context; the processor must outlive the workers
    that use it (the processor's own worker group).
*/
class ProcessorDownloadHost : public deze::loops::LoopDownloadHost
{
public:
    /** `pushHostState` sends "hostStateChange" with the full host state to the page; it is
        called on the message thread only, and only while the editor exists. */
    ProcessorDownloadHost (DazoVozovaAudioProcessor& processor, std::function<void()> pushHostState);

    /** The downloader's worker thread; see DazoVozovaAudioProcessor::swapSoundIntoLanes. */
    void swapSoundIntoLanes (const juce::String& soundId, const juce::File& file) override;

    /** Message thread. */
    void hostStateChanged() override;

private:
    DazoVozovaAudioProcessor& processor;
    std::function<void()> pushHostState;
};
