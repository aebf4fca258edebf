#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace deze
{
/** One engine setting that no host parameter carries (a lane's filter type, a step's
    ratchet, a layer's engine): the one definition the engine clamps or decodes the value by
    and the page builds its control from.

    A setting with named values (`choiceCount` > 0) runs 0 .. count - 1 in steps of 1, each
    value named by `choices[value]` in the engine's own order. `unit` is how the page shows a
    number: "%" a fraction 0..1 shown in percent, "Hz", "ms", "st" (semitones), "ct" (cents),
    "note" (a MIDI note), "x" (a count of repeats), "" a plain number. */
struct EngineSetting
{
    const char* id;
    const char* label;
    double minimum;
    double maximum;
    double step;
    double defaultValue;
    const char* unit;
    const char* const* choices;
    int choiceCount;

    constexpr bool hasChoices() const noexcept { return choiceCount > 0; }

    /** A value held to the setting's range; a value that is not a number reads as the
        minimum. */
    constexpr double clamp (double value) const noexcept
    {
        return value >= minimum ? (value <= maximum ? value : maximum) : minimum;
    }
};

/** A numeric setting. */
constexpr EngineSetting numberSetting (const char* id, const char* label, double minimum, double maximum, double step,
                                       double defaultValue, const char* unit = "")
{
    return {id, label, minimum, maximum, step, defaultValue, unit, nullptr, 0};
}

/** A setting with named values 0 .. N - 1. */
template <std::size_t N>
constexpr EngineSetting choiceSetting (const char* id, const char* label, const char* const (&names)[N],
                                       int defaultValue = 0)
{
    return {id, label, 0.0, (double) (N - 1), 1.0, (double) defaultValue, "", names, (int) N};
}

/** The setting as the page reads it: {"id", "label", "min", "max", "step", "default",
    "unit"} and, for a setting with named values, "choices" (the text of each value in
    order). */
juce::var describeEngineSetting (const EngineSetting& setting);

/** A list of settings described in order. */
juce::var describeEngineSettings (const EngineSetting* settings, std::size_t count);

template <std::size_t N> juce::var describeEngineSettings (const EngineSetting (&settings)[N])
{
    return describeEngineSettings (settings, N);
}
} // namespace deze
