#pragma once

#include "drums/engine/KitModel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace deze::drums
{
/** The pattern as a Standard MIDI File: one track on channel 1, 960 ticks per quarter note,
    one note per hit at the note that triggers its lane. Plain arithmetic over the kit's
    atomic values; any thread but the audio thread (allocates). */

constexpr int patternMidiTicksPerQuarter = 960;

/** What the export reads besides the lanes: the tempo (clamped to 40..260 BPM), the pattern's
    bars (clamped to 1..4) and the global swing (clamped to 0..0.75). */
struct PatternMidiSettings
{
    double bpm = 120.0;
    int patternBars = 1;
    float globalSwing = 0.0f;
};

/** The tempo event (microseconds per quarter at the clamped tempo) at tick 0, then every
    hit of every loaded, unmuted lane in lane order: for each active step its ratchet's hits
    (1..4) at base = 0.25 i + swing (odd steps) + 0.25 nudge beats, hit j at
    max(0, base + j d) with d = 0.25 / hits, a note-on of velocity round(127 v) held to
    8..127 and a note-off 0.85 d later. Solo, probability, pitch offsets and locks play no
    part. The events are stably sorted by time and their note pairs matched, so a note-on
    that meets an earlier one of its note still sounding gets a note-off just before it.
    Timestamps are in ticks. */
juce::MidiMessageSequence buildPatternMidiSequence (const std::array<DrumLane, numLanes>& lanes,
                                                    const PatternMidiSettings& settings);

/** The whole file (format 1, one track, 960 ticks per quarter) of `sequence`, as JUCE's
    `MidiFile::writeTo` writes it: running status, end of track added by the writer. */
juce::MemoryBlock patternMidiFileBytes (const juce::MidiMessageSequence& sequence);
} // namespace deze::drums
