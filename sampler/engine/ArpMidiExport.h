#pragma once

#include "sampler/engine/Arpeggiator.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace deze::sampler
{
/** The settings an arpeggio export reads, taken once from the live engine. */
struct ArpExportSettings
{
    int mode = arpUp;
    int octaves = 2;
    int division = 4;
    float swing = 0.1f; // "arpSwing"
    float gate = 0.65f; // "arpGate"
    double bpm = 122.0; // clamped to 40..260 when written
};

/** Beats an export covers. */
constexpr double arpExportBeats = 8.0;
constexpr int arpExportTicksPerQuarter = 960;

/** Makes `state` the export's private arpeggiator: with notes held it keeps them (and the
    random state) and starts the step counter and the up-down direction afresh; with none it
    holds the default chord (a minor seventh: 60, 63, 67, 70 above the scale root,
    scale-quantised, velocity 0.88, added as a latched key press). Any thread (private data). */
void prepareExportArpeggiator (ArpState& state, int scaleMode, int scaleRoot) noexcept;

/** The arpeggio of `state` over eight beats as a Standard MIDI File (format 1, one track,
    960 ticks per quarter): a tempo event at tick 0, then the steps' note-ons and note-offs on
    channel 1 chosen as the live arpeggiator chooses them (chord mode: at most 8 held
    notes). Advances `state`'s step counter and random state. False and no bytes when the
    pattern is empty. Any thread (private data); allocates. */
bool buildArpMidiFile (ArpState& state, const ArpExportSettings& settings, juce::MemoryBlock& bytes);
} // namespace deze::sampler
