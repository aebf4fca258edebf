#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace deze::sampler
{
/** What a loaded sample is: the MIDI note it plays at (C4 = 60, A4 = 69 = 440 Hz), the
    tuning correction onto that note, where the answer came from, whether it sounds like a
    chord stab, and suggested loop points as fractions of its length. */
struct RootNoteResult
{
    int rootMidiNote = 60;
    float cents = 0.0f; // brings the sample onto rootMidiNote: negative when it is sharp, -50..50
    float detectedHz = 261.63f;
    float confidence = 0.0f; // the chosen YIN confidence, 0..1
    bool isChordStab = false;
    float loopStart = 0.38f;
    float loopEnd = 0.84f;
    float loopCrossfade = 0.16f;
    juce::String pitchSource{"Default"}; // "YIN", "Filename", "Metadata" or "Default"
};

/** Works out a sample's root note: a two-range YIN estimate over up to 4096 frames after
    the attack, else a note name in `title`, else the catalog key text `dbKey` (bass titles
    an octave lower), else middle C. Also decides the chord-stab flag (from words in the title
    and `tagsStr`, or from third, fifth and seventh partials) and suggests loop points.
    A sample of fewer than 128 frames, with no channel, or at 8000 Hz or less gives the
    default result without looking at the texts.

    A confident first pass above 320 Hz, which the quarter-rate pass cannot reach, wins over
    that pass: the quarter-rate pass would otherwise report such a note one octave (or more)
    low by finding twice its period.

    Loading threads; pure; allocates a few kilobytes of analysis scratch. */
RootNoteResult detectRootNote (const juce::AudioBuffer<float>& sample, double sampleRate, const juce::String& title,
                               const juce::String& dbKey, const juce::String& tagsStr);

/** YIN pitch estimate with cumulative mean normalisation over the first frames of `x` (n
    frames), looking for a pitch between minHz and maxHz. On failure hz and confidence are
    both 0. Any thread; pure; allocates the difference function. */
void detectPitchYin (const float* x, int n, double sampleRate, double minHz, double maxHz, double& hz,
                     float& confidence);

/** Finds a note name in a sound's title or file name ("Pad_F#m_120" gives 66, "Bass Bb" 46,
    "Pluck Eb3" 51). Tokens are examined from the last to the first; a note without an octave
    digit sits in octave 4, or in octave 2 when the text names a bass ("808", "SUB", "BASS").
    False when no token names a note. Any thread; pure. */
bool parseNoteFromFileName (const juce::String& text, int& note);

/** Magnitude of `x` (Hann-weighted) at `hz`, divided by n; 0 for fewer than 16 frames or a
    frequency at or below 15 Hz or at or above 0.46 of the rate. Any thread; pure. */
float goertzelMagnitude (const float* x, int n, double hz, double sampleRate);

/** Suggests loop start, end and crossfade (fractions of the length) from channel 0: the end
    where the tail last holds 14 % of the peak, the start at 44 % of it, both moved to smooth
    rising zero crossings. Any thread; pure. */
void suggestLoopPoints (const juce::AudioBuffer<float>& sample, float& loopStart, float& loopEnd, float& loopCrossfade);

/** The rising zero crossing within `radius` of `index` (kept 16 frames away from both ends)
    with the smallest step across it; `index` when there is none. Any thread; pure. */
int findSmoothZeroCrossing (const float* x, int length, int index, int radius);
} // namespace deze::sampler
