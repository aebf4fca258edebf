/*
 * Lays an arpeggio out over eight beats without the audio clock and writes it as MIDI bytes. The
 * caller's private ArpState goes through prepareExportArpeggiator first, so that notes are held
 * when buildArpMidiFile runs. That function builds the pattern once, then asks the state for one
 * index per step, except in chord mode, which reads the held list directly.
 */
#include "sampler/engine/ArpMidiExport.h"

#include "sampler/engine/SamplePlayback.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace deze::sampler
{
namespace
{
constexpr int defaultChord[4] = {60, 63, 67, 70};
constexpr float defaultChordVelocity = 0.88f;
// Slightly under eight beats, so a product such as 96 * (1/12) that rounds just below 8 cannot add
// a step at the very end.
constexpr double lastStepBefore = 7.999;
constexpr double shortestNoteBeats = 0.04;

int midiVelocity (float velocity) noexcept
{
    // The floor of 20 also keeps a soft note from becoming velocity 0, which MIDI reads as a
    // note-off. 0.88 gives 112.
    const auto v = static_cast<int> (std::lround (velocity * 127.0f));
    return std::clamp (v, 20, 127);
}
} // namespace

void prepareExportArpeggiator (ArpState& state, int scaleMode, int scaleRoot) noexcept
{
    if (state.heldCount > 0)
    {
        state.stepCounter = 0;
        state.upDownDirection = 1;
        return;
    }
    // Two chord tones that quantise to the same pitch leave one held note, since addHeldNote
    // merges duplicates.
    for (const int d : defaultChord)
        state.addHeldNote (std::clamp (quantizeToScale (scaleRoot + d, scaleMode, scaleRoot), 0, 127),
                           defaultChordVelocity, true);
}

bool buildArpMidiFile (ArpState& state, const ArpExportSettings& settings, juce::MemoryBlock& bytes)
{
    const double stepBeats = arpDivisionToBeats (settings.division);
    // Swing 0.1 on sixteenths gives 0.1 * 0.7 * 0.25 = 0.0175 beats of delay.
    const double swingBeats =
        std::clamp (std::clamp (static_cast<double> (settings.swing), 0.0, 0.65) * 0.7, 0.0, 0.46) * stepBeats;
    const double noteBeats = std::max (static_cast<double> (settings.gate) * stepBeats, shortestNoteBeats);

    int notes[maxArpSteps];
    float velocities[maxArpSteps];
    const int k = state.buildPattern (settings.octaves, settings.mode != arpAsPlayed, notes, velocities);
    if (k <= 0)
        return false;

    const double bpm = std::isfinite (settings.bpm) ? std::clamp (settings.bpm, 40.0, 260.0) : 122.0;
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (static_cast<int> (std::lround (60000000.0 / bpm))), 0.0);

    const auto addNote = [&track] (int note, float velocity, double start, double end)
    {
        const auto n = std::clamp (note, 0, 127);
        track.addEvent (juce::MidiMessage::noteOn (1, n, static_cast<juce::uint8> (midiVelocity (velocity))),
                        start * arpExportTicksPerQuarter);
        track.addEvent (juce::MidiMessage::noteOff (1, n, static_cast<juce::uint8> (0)),
                        end * arpExportTicksPerQuarter);
    };

    for (int i = 0; i * stepBeats < lastStepBefore; ++i)
    {
        const double start = i * stepBeats + ((i & 1) != 0 ? swingBeats : 0.0);
        const double end = std::min (start + noteBeats, arpExportBeats);
        if (settings.mode == arpChord)
        {
            const int count = std::min (static_cast<int> (state.heldCount), maxArpChordNotes);
            for (int n = 0; n < count; ++n)
                addNote (state.heldNotes[n], state.heldVelocities[n], start, end);
            continue;
        }
        // Must run exactly once per step, because each call advances the state.
        const int index = state.nextStepIndex (settings.mode, k);
        if (index >= 0 && index < k)
            addNote (notes[index], velocities[index], start, end);
    }

    // Note-ons can be matched with their note-offs only in time order, so the sort comes first.
    track.sort();
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (arpExportTicksPerQuarter);
    file.addTrack (track);
    juce::MemoryOutputStream out (bytes, false);
    if (!file.writeTo (out, 1))
        return false;
    out.flush();
    return true;
}
} // namespace deze::sampler
