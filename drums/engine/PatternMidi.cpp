/*
 * Turns the pattern's active steps into a matched, time-sorted MIDI sequence and writes such a
 * sequence out as file bytes. Step positions are worked out in beats with the same swing and nudge
 * arithmetic as the loop render, then scaled to ticks. Both functions must use the same
 * ticks-per-quarter constant, or the file would play at the wrong speed.
 */
#include "drums/engine/PatternMidi.h"

#include "drums/engine/StepSequencer.h"

#include <algorithm>
#include <cmath>

namespace deze::drums
{
juce::MidiMessageSequence buildPatternMidiSequence (const std::array<DrumLane, numLanes>& lanes,
                                                    const PatternMidiSettings& settings)
{
    constexpr double ticks = patternMidiTicksPerQuarter;
    juce::MidiMessageSequence sequence;

    const double tempo = std::clamp (std::isfinite (settings.bpm) ? settings.bpm : 120.0, 40.0, 260.0);
    // 120 BPM gives 500000 microseconds per quarter.
    auto tempoEvent = juce::MidiMessage::tempoMetaEvent ((int) std::lround (60000000.0 / tempo));
    tempoEvent.setTimeStamp (0.0);
    sequence.addEvent (tempoEvent);

    const int bars = std::clamp (settings.patternBars, 1, 4);
    const int totalSteps = stepsPerBar * bars;
    const double globalSwing = std::clamp ((double) settings.globalSwing, 0.0, 0.75);

    for (const auto& lane : lanes)
    {
        if (!lane.isLoaded.load() || lane.mute.load())
            continue;
        const int note = std::clamp ((int) lane.triggerMidiNote.load(), 0, 127);
        const int stepCount = std::clamp ((int) lane.stepCount.load(), 1, 16);
        const float laneSwing = lane.laneSwing.load();
        const double swing = laneSwing >= 0.0f ? std::min ((double) laneSwing, laneSwingSetting.maximum) : globalSwing;

        for (int i = 0; i < totalSteps; ++i)
        {
            const auto& step = lane.steps[(size_t) laneStepIndex (i, stepCount, bars)];
            if (!step.active.load())
                continue;

            const double base = i * 0.25 + ((i % 2) != 0 ? swing * 0.165 : 0.0) + (double) step.nudge.load() * 0.25;
            const int hits = std::clamp ((int) step.ratchet.load(), 1, 4);
            const double spacing = 0.25 / hits;
            // The floor of 8 keeps a quiet step audible and avoids velocity 0, which MIDI reads as
            // a note-off. All ratchet hits share this value.
            const auto velocity =
                (juce::uint8) std::clamp ((int) std::lround ((double) step.velocity.load() * 127.0), 8, 127);

            for (int j = 0; j < hits; ++j)
            {
                // A hit nudged before the start is moved to tick 0, not dropped.
                const double start = std::max (0.0, base + j * spacing);
                auto on = juce::MidiMessage::noteOn (1, note, velocity);
                on.setTimeStamp (start * ticks);
                auto off = juce::MidiMessage::noteOff (1, note, (juce::uint8) 0);
                // An unratcheted step lasts 0.85 x 0.25 x 960 = 204 ticks, leaving a gap before
                // the next step.
                off.setTimeStamp ((start + 0.85 * spacing) * ticks);
                sequence.addEvent (on);
                sequence.addEvent (off);
            }
        }
    }

    sequence.sort();
    // Pairing searches forward from each note-on, so the sequence must already be sorted.
    sequence.updateMatchedPairs();
    return sequence;
}

juce::MemoryBlock patternMidiFileBytes (const juce::MidiMessageSequence& sequence)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (patternMidiTicksPerQuarter);
    file.addTrack (sequence);

    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    file.writeTo (out, 1);
    // The stream may over-allocate `bytes`; flushing trims it to the written size before it is
    // returned.
    out.flush();
    return bytes;
}
} // namespace deze::drums
