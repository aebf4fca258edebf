#pragma once

#include "suite/plugin/ParameterUnits.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace deze::ambience
{
/** One entry of the per-layer parameter template: id suffix, name label, range, step, skew
    and the default of each layer A..D. */
struct LayerParameterSpec
{
    const char* suffix;
    const char* label;
    float start, end, interval, skew;
    std::array<float, 4> defaults;
    ParameterUnit unit = ParameterUnit::percent;
};

/** Number of per-layer parameters of each layer. */
constexpr int kLayerParameterCount = 49;

/** Number of host parameters of "Deze Zevir" (9 global, 4 gains, 4 cutoffs, 4 x 49). */
constexpr int kZevirParameterCount = 213;

/** The 49 per-layer parameters in host order ("Pitch" first, "VoidMix" last). */
const std::array<LayerParameterSpec, kLayerParameterCount>& layerParameterTemplate();

/** "layerA" .. "layerD"; the index is clamped to 0..3. */
juce::String layerParameterPrefix (int layerIndex);

/** The layer prefix followed by the suffix, e.g. "layerBGrainSize". */
juce::String layerParameterId (int layerIndex, const juce::String& suffix);

/** The nine global ids in the order the processor caches them: "morphX" .. "masterVolume". */
const juce::StringArray& globalParameterIds();

using ParameterList = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

/** Appends one per-layer float parameter: id = layer prefix + suffix, name = "Layer A" ..
    "Layer D" + " " + label, range start..end with the interval, the skew only when it differs
    from 1 by more than 0.0001, version hint 1. */
void addLayerParameter (ParameterList& list, int layerIndex, const juce::String& suffix, const juce::String& label,
                        float start, float end, float interval, float defaultValue, float skew,
                        ParameterUnit unit = ParameterUnit::percent);

/** The 213 host parameters of "Deze Zevir" in host order: the eight globals, the four layer
    gains, the four layer cutoffs, "masterVolume", then the 49 per-layer parameters of
    layers A, B, C and D. Ids and order never change: hosts store values by them. The motion
    speed reads in orbit cycles per bar over the orbit length `orbitBars` gives (8 bars when
    empty), asked whenever its text is. */
juce::AudioProcessorValueTreeState::ParameterLayout createZevirParameterLayout (std::function<double()> orbitBars = {});
} // namespace deze::ambience
