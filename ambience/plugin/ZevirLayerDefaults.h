#pragma once

#include "ambience/engine/ZevirLayer.h"

#include <cstdint>

namespace deze::ambience
{
/** The role of layer A..D: "drone", "nature", "foley", "riser" (index clamped to 0..3). */
juce::String layerRoleName (int layerIndex);

/** Gives a freshly constructed layer the processor's start values: the shared defaults
    (filter bands, resonator levels, chain order, effect records) and then those of its
    role; then resets its engines and prepares its effect units for 44.1 kHz, each seeded
    from the layer number. Constructor only (no other thread sees the layer yet). */
void applyLayerStartValues (ZevirLayer& layer, int layerIndex);

/** What the effect units of one layer are prepared with at a processor rate. */
struct LayerUnitSetup
{
    double unitRate = 44100.0; // max(rate, 8000): fracture, corrode, vortex, gravity
    double voidRate = 44100.0; // the processor rate itself: void
    std::uint32_t fractureSeed = 0;
    std::uint32_t corrodeSeed = 0;
    double corrodeToneCoefficient = 0.0; // a one-pole at 18 Hz
    int vortexLineLength = 0;            // max(1024, ceil(0.03 unitRate)) samples
    int gravityLineLength = 0;           // max(2048, ceil(0.03 unitRate)) samples
};

/** A generator seed that is never 0 (0 becomes 2654435769). */
std::uint32_t nonZeroSeed (std::uint32_t seed) noexcept;

/** The unit setup of layer `layerIndex` (0..3) at `sampleRate`. */
LayerUnitSetup layerUnitSetup (int layerIndex, double sampleRate) noexcept;

/** Clears the resonator's state and prepares the fracture, corrode, vortex, gravity and void
    units of a layer for `sampleRate` with their per-layer seeds (layerUnitSetup). Called by
    the processor's constructor and by prepareToPlay with the engine spin lock held, while no
    block is processed; allocates (delay lines). */
void prepareLayerUnits (ZevirLayer& layer, int layerIndex, double sampleRate);

/** Silences the granular and scatter engines of a layer and seeds their generators from the
    layer number (index + 1). Same threads and lock as prepareLayerUnits. */
void resetLayerEngines (ZevirLayer& layer, int layerIndex) noexcept;
} // namespace deze::ambience
