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

/** Clears the resonator's state and prepares the fracture, corrode, vortex, gravity and void
    units of a layer for `sampleRate`, each seeded from the layer index. Called by
    the processor's constructor and by prepareToPlay with the engine spin lock held, while no
    block is processed; allocates (delay lines). */
void prepareLayerUnits (ZevirLayer& layer, int layerIndex, double sampleRate);

/** The same for a stem render's own copy of a layer, on the render's thread; allocates. */
void prepareLayerUnits (ZevirRenderLayer& layer, int layerIndex, double sampleRate);

/** Silences the granular and scatter engines of a layer and seeds their generators from the
    layer number (index + 1). Same threads and lock as prepareLayerUnits. */
void resetLayerEngines (ZevirLayer& layer, int layerIndex) noexcept;

/** The same for a stem render's own copy of a layer, on the render's thread. */
void resetLayerEngines (ZevirRenderLayer& layer, int layerIndex) noexcept;
} // namespace deze::ambience
