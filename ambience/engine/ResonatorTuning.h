#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace deze::ambience
{
struct FilterBand;

/** Number of tuned band-passes in a layer's resonator bank. */
constexpr int kResonatorCount = 24;

/** Writes the 24 resonator frequencies in Hz for a scale mode (0 untuned grid, 1..6 scales
    snapped to whole notes, 7 harmonic series), a root pitch class (0 = C), a transpose in
    semitones (-36..36) and a sample rate. Every frequency lies in
    [28, min(0.465 fs, 16800)] Hz. Pure; any thread, allocation-free. */
void resonatorFrequencies (int scaleMode, int scaleRoot, double transposeSemitones, double sampleRate,
                           float* frequencies);

/** Overwrites the 24 levels with fixed curve preset 1..6; any other preset changes nothing.
    Pure; any thread. */
void curvePresetLevels (int preset, float* levels);

/** Fills four bands for chord presets 1..3 or formant presets 4..5, transposed by
    transposeSemitones; any other preset leaves the bands as they are. Pure; any thread. */
void formantBands (int preset, double transposeSemitones, FilterBand* bands);

/** Derives the 24 resonator levels from the high-pass and low-pass corners and four tone
    bands (or the bands of chordPreset 1..5), and reports the Q and scale mode that the preset
    implies. The bands passed in are not modified. Pure; called on the message thread under
    the engine lock, allocation-free. */
void chordPresetLevels (float hpfHz, float lpfHz, int chordPreset, const FilterBand* filterBands, float* levels,
                        float& outQ, int& outScaleMode);

/** Sum of squares of the mono mix (left + right) / 2 over [start, min(start + length, samples)).
    A one-channel buffer uses its only channel for both sides. */
double windowEnergy (const juce::AudioBuffer<float>& buffer, int start, int length);

/** Measures a sound in the 24 resonator bands around a play position (0..1 of the sound)
    within the trim region, and turns the band levels into resonator levels. Returns false,
    writing nothing, when the buffer has fewer than 256 samples or no channel. A silent
    window at the play position makes it search the region for its loudest window; a silent
    sound gives curve preset 3 with peak band 17. Runs on a worker thread on a copy of the
    layer's buffer; allocation-free, but reads up to the whole trim region. */
bool analyseBandLevels (const juce::AudioBuffer<float>& buffer, double sampleRate, double centre, double trimStart,
                        double trimEnd, int scaleMode, int scaleRoot, double transposeSemitones, float* levels,
                        int& peakBand, float& peakFreqHz);
} // namespace deze::ambience
