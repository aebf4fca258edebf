#include "sampler/plugin/DezeSamplerAudioProcessor.h"

juce::var DezeSamplerAudioProcessor::getEngineSnapshot() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("bpm", hostBpm.load());
    object->setProperty ("hostIsPlaying", hostIsPlaying.load());
    object->setProperty ("activeVoices", activeVoices.load());
    object->setProperty ("playheadA", (double) playheadA.load());
    object->setProperty ("playheadB", (double) playheadB.load());
    object->setProperty ("pitchBend", (double) engineSettings.pitchBendValue.load());
    object->setProperty ("modWheel", (double) engineSettings.modWheelValue.load());
    object->setProperty ("sustainPedal", engineSettings.sustainPedal.load());

    juce::Array<juce::var> notes;
    const std::uint64_t masks[2] = {activeNoteMask[0].load(), activeNoteMask[1].load()};
    for (int word = 0; word < 2; ++word)
        for (int bit = 0; bit < 64; ++bit)
            if ((masks[word] >> bit) & 1u)
                notes.add (word * 64 + bit);
    object->setProperty ("activeNotes", notes);
    return juce::var (object);
}
