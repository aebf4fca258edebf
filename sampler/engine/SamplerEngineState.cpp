/*
 * Turns a plain snapshot of engine values into an object for the page, unpacking the two note
 * masks into a list.
 */
#include "sampler/engine/SamplerEngineState.h"

namespace deze::sampler
{
juce::var engineStateToJson (const SamplerEngineState& state)
{
    // Reference-counted: the returned var holds it, so nothing deletes it here.
    auto* object = new juce::DynamicObject();
    object->setProperty ("bpm", state.bpm);
    object->setProperty ("hostIsPlaying", state.hostIsPlaying);
    object->setProperty ("activeVoices", state.activeVoices);
    object->setProperty ("playheadA", (double) state.playheadA);
    object->setProperty ("playheadB", (double) state.playheadB);
    object->setProperty ("pitchBend", (double) state.pitchBend);
    object->setProperty ("modWheel", (double) state.modWheel);
    object->setProperty ("sustainPedal", state.sustainPedal);

    juce::Array<juce::var> notes;
    const std::uint64_t masks[2] = {state.notesLow, state.notesHigh};
    // Low word and low bit first keep the list ascending: word 1, bit 3 adds note 67.
    for (int word = 0; word < 2; ++word)
        for (int bit = 0; bit < 64; ++bit)
            if ((masks[word] >> bit) & 1u)
                notes.add (word * 64 + bit);
    object->setProperty ("activeNotes", notes);
    return juce::var (object);
}
} // namespace deze::sampler
