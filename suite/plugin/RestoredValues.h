#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace deze
{
/** True when the value, read as the float a parameter would hold, is a finite number: "nan",
    "inf", "-inf" and numbers beyond the float range (1e39) are not. A text that is no number
    at all reads as 0, as JUCE reads it, and counts as finite. */
inline bool isFiniteAsFloat (const juce::var& value)
{
    return std::isfinite (static_cast<float> (static_cast<double> (value)));
}

/** The value read as a float, or `fallback` when it is not finite as a float. */
inline float finiteFloatOr (const juce::var& value, float fallback)
{
    const auto number = static_cast<float> (static_cast<double> (value));
    return std::isfinite (number) ? number : fallback;
}

/** In a parameter tree about to be restored into `state` (the tree's children, of any type,
    with their "id" and "value", as the tree reads them), replaces every value that is not finite as a float by the
    parameter's default, so that such a value never reaches the parameter (NaN passes its
    range clamp). Returns how many values were replaced. Any thread; touches only `tree`. */
int replaceNonFiniteParameterValues (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state);
} // namespace deze
