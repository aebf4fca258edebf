#pragma once

// Reading the values of kit objects that come from the page, kit files and restored
// projects: any JSON type is converted (never refused), and conversions that C++ leaves
// undefined (a huge or non-finite number to an integer) saturate instead.

#include "suite/plugin/RequestValues.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace deze::drums::kitjson
{
/** A property of a JSON object, or null when the object does not hold the key. */
inline const juce::var* find (juce::DynamicObject& object, const char* key)
{
    return object.getProperties().getVarPointer (juce::Identifier (key));
}

inline float number (const juce::var& v)
{
    return static_cast<float> (static_cast<double> (v));
}

/** The value as a float, or `fallback` (the field's default) for one that is no finite
    float ("nan", "inf", 1e39). */
inline float finiteNumber (const juce::var& v, float fallback)
{
    const float value = number (v);
    return std::isfinite (value) ? value : fallback;
}

/** The value as an integer: numbers beyond the int range saturate, a non-finite one is 0. */
inline int integer (const juce::var& v)
{
    return varToInt (v);
}

inline bool flag (const juce::var& v)
{
    return static_cast<bool> (v);
}

/** A number clamped to a range; a value that is not a number (a text that is none, NaN)
    reads as 0 before the clamp. */
inline float clampedNumber (const juce::var& v, float minValue, float maxValue)
{
    const float value = number (v);
    return juce::jlimit (minValue, maxValue, std::isfinite (value) ? value : 0.0f);
}
} // namespace deze::drums::kitjson
