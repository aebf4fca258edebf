#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace deze::sampler
{
/** What the engine publishes for the editor, each value read once from its atomic: tempo,
    transport, voice count, the two layer playheads (-1 while no voice reads the layer), the
    performance controllers and the sounding notes as two 64-bit masks (bit n of the low
    mask is note n, of the high mask note 64 + n). A plain value, so the editor's push rule
    works on it without a processor. */
struct SamplerEngineState
{
    double bpm = 122.0;
    bool hostIsPlaying = false;
    int activeVoices = 0;
    float playheadA = -1.0f, playheadB = -1.0f;
    float pitchBend = 0.0f;
    float modWheel = 0.0f;
    bool sustainPedal = false;
    std::uint64_t notesLow = 0, notesHigh = 0;
};

/** The page's engine snapshot object of `state`: "bpm", "hostIsPlaying", "activeVoices",
    "playheadA", "playheadB", "pitchBend", "modWheel", "sustainPedal" and "activeNotes"
    (ascending note numbers, each once), in that order. Any thread; allocates. */
juce::var engineStateToJson (const SamplerEngineState& state);
} // namespace deze::sampler
