#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace deze::loops
{
/** Value-to-text functions of the host parameters. Rounding is to the nearest integer,
    halves to even.
*/
namespace ParameterText
{
juce::String frequency (float hz);
juce::String decibels (float db);
juce::String percent (float x);
juce::String signedPercent (float x);
juce::String pan (float x);
juce::String semitones (float x, int decimals);
} // namespace ParameterText

/** Suffixes of the nine per-lane parameters, in host order: "Hpf" .. "Gain". */
const juce::StringArray& laneParameterSuffixes();

/** "lane" + (laneIndex + 1) + suffix. */
juce::String laneParameterId (int laneIndex, const juce::String& suffix);

/** Ids of the six global and master parameters, in host order. */
const juce::StringArray& masterParameterIds();

/** The skew of both filter ranges: the middle of the control sits at one eleventh of the
    span (200 Hz for the high-pass, 2000 Hz for the low-pass).
*/
float filterRangeSkew();

/** The 42 host parameters of "Deze Loops": 4 lanes x 9, then the 6 global/master ones. */
juce::AudioProcessorValueTreeState::ParameterLayout createLoopsParameterLayout();
} // namespace deze::loops
