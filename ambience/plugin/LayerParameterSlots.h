#pragma once

#include "ambience/engine/LayerVoice.h"
#include "ambience/engine/ZevirLayer.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"

#include <atomic>

namespace deze::ambience
{
/** Positions in `LayerParameterValues::values`: the layer gain, the layer cutoff, then the
    per-layer parameters in host order. */
enum LayerParameterSlot : int
{
    slotGain = 0,
    slotCutoff,
    slotPitch,
    slotFine,
    slotPan,
    slotGrainPos,
    slotGrainSpray,
    slotGrainSize,
    slotGrainDensity,
    slotGrainShimmer,
    slotGrainReverse,
    slotScatterMin,
    slotScatterMax,
    slotScatterPitch,
    slotScatterPan,
    slotResoQ,
    slotResoWave,
    slotResoRate,
    slotResoSyncDiv,
    slotResoChar,
    slotResoMix,
    slotFractureRate,
    slotFractureDepth,
    slotFractureShatter,
    slotFractureSpread,
    slotFractureTone,
    slotFractureMix,
    slotCorrodeDrive,
    slotCorrodeNoise,
    slotCorrodeChaos,
    slotCorrodeTone,
    slotCorrodeOutGain,
    slotCorrodeMix,
    slotVortexRate,
    slotVortexDepth,
    slotVortexFeedback,
    slotVortexCenter,
    slotVortexFlutter,
    slotVortexMix,
    slotGravityShiftHz,
    slotGravitySub,
    slotGravitySpread,
    slotGravityFeedback,
    slotGravityTone,
    slotGravityMix,
    slotVoidTime,
    slotVoidFeedback,
    slotVoidSmear,
    slotVoidDarkness,
    slotVoidDrift,
    slotVoidMix,
    slotCount
};

static_assert (slotCount == LayerParameterValues::count, "one slot per cached layer parameter");

/** The current raw value of a layer parameter, or `fallback` when its pointer is missing.
    Any thread; one relaxed atomic load. */
inline float layerParameter (const LayerParameterValues& table, LayerParameterSlot slot, float fallback) noexcept
{
    const auto* value = table.values[(size_t) slot];
    return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
}

/** Copies a layer's effect records and chain order: the flags and integers from the layer,
    the float fields from the layer's host parameters (the layer's own value where a
    parameter is missing). Audio thread once per block (or a render's snapshot under the
    engine lock); no allocation. */
void readLayerFxRecords (const ZevirLayer& layer, const LayerParameterValues& table, LayerFxRecords& fx) noexcept;

/** Fills the per-sample values of a layer voice from the layer's settings and its host
    parameters: pitch (with `midiOffset` added when the layer tracks MIDI), engine and
    resonator settings, cutoff, `tilt` and the resonator's `waveRateHz`. Audio thread at each
    sample (block processing) with the engine lock held; no allocation. */
void readLayerVoiceValues (const ZevirLayer& layer, const LayerParameterValues& table, float midiOffset, float tilt,
                           float waveRateHz, LayerVoiceValues& values) noexcept;
} // namespace deze::ambience
