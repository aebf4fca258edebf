#pragma once

// The value texts of the "Deze Zevir" parameters whose stored value is not what a musician
// hears: the engine turns it into a unit (a layer's normalised cutoff into the low-pass
// frequency of its tone filter, a sync division's index into a note length, the motion speed
// into orbit cycles per bar). The stored value and the host parameter stay as they are; only
// the text (and a typed text read back) is in the unit.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace deze::ambience
{
/** The tone low-pass of a layer at normalised cutoff 0..1, as the resonator unit sets it
    with no tilt: 20 kHz x 10^((cutoff - 1) x 1.65), kept within 200 Hz..20 kHz. */
double layerCutoffHz (double cutoffNorm);

/** "6.89 kHz", "447 Hz": the cutoff's frequency. */
juce::String layerCutoffText (float cutoffNorm);

/** The normalised cutoff of a typed frequency ("7 kHz", "450 Hz", "450"), 0..1. */
float layerCutoffFromText (const juce::String& text);

/** The note length of sync division 0..9: "8 bars", "4 bars", "2 bars", "1 bar", "1/2",
    "1/4", "1/4T", "1/8", "1/8D", "1/16" (index rounded, clamped as the engine reads it). */
juce::String syncDivisionText (float index);

/** The division a typed note length names (as written by syncDivisionText, case and spaces
    aside); a bare number is read as the index. */
float syncDivisionFromText (const juce::String& text);

/** The step of the motion speed parameter. */
constexpr float motionSpeedStep = 0.01f;

/** "0.215 cycles/bar": the orbit cycles per bar of four beats at motion speed `speed` for an
    orbit of `orbitBars` bars (the engine's phase per beat is speed / (orbitBars x 4)), with as
    many decimals as tell two speeds a step apart from each other at that length. */
juce::String motionSpeedText (float speed, double orbitBars);

/** The speed of a typed rate in cycles per bar for an orbit of `orbitBars` bars. */
float motionSpeedFromText (const juce::String& text, double orbitBars);

/** Float-parameter attributes of the three: cutoff, sync division, and the motion speed over
    the orbit length `orbitBars` gives when the text is asked for (any thread). */
juce::AudioParameterFloatAttributes layerCutoffAttributes();
juce::AudioParameterFloatAttributes syncDivisionAttributes();
juce::AudioParameterFloatAttributes motionSpeedAttributes (std::function<double()> orbitBars);
} // namespace deze::ambience
