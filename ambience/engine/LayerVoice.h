#pragma once

#include "ambience/engine/ZevirLayer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace deze::ambience
{
/** The running state one layer voice renders with: its three engines and six effect units.
    Both the live layer (`ZevirLayer`) and the stem render's copy (`ZevirRenderLayer`) hold
    these under the same names; `voiceUnitsOf` ties them together so that block processing
    and the stem render run the very same per-sample code. */
struct LayerVoiceUnits
{
    LayerSamplePlayer& player;
    LayerGranularEngine& granular;
    LayerScatterEngine& scatter;
    ResonatorFx& resonator;
    FractureFx& fracture;
    CorrodeFx& corrode;
    VortexFx& vortex;
    GravityFx& gravity;
    VoidFx& voidUnit;
};

/** The units of a live layer or a render layer. */
template <typename Layer> LayerVoiceUnits voiceUnitsOf (Layer& layer) noexcept
{
    return {layer.player,    layer.granular, layer.scatter,   layer.resonatorFx, layer.fractureFx,
            layer.corrodeFx, layer.vortexFx, layer.gravityFx, layer.voidFx};
}

/** Copies of a layer's effect settings and chain order for one block (or one render): the
    flags and integers from the layer's records, the float fields from wherever the caller
    keeps the current values (host parameters live, the snapshot in a render). */
struct LayerFxRecords
{
    FractureParams fracture;
    CorrodeParams corrode;
    VortexParams vortex;
    GravityParams gravity;
    VoidParams voidParams;
    std::array<std::int32_t, numFxSlots> order = defaultFxOrder;
};

/** The values one layer sample is rendered with, besides its sound and its units. The caller
    fills it from the host parameters at each sample (block processing) or once from the
    render's snapshot (stem render). */
struct LayerVoiceValues
{
    // Engine.
    std::int32_t engineMode = 0; // 0 sample player, 1 granular, anything else scatter
    double pitchSemitones = 0.0; // total transposition of the engine
    double trimStart = 0.05, trimEnd = 0.95;
    bool reverse = false;
    double grainPosition = 0.45, grainSpray = 0.18, grainSizeMs = 180.0, grainDensity = 14.0;
    double grainShimmer = 0.15, grainReverseProb = 0.12;
    bool grainFreeze = false;
    std::int32_t loudestSample = 0;
    std::int32_t barSyncMode = 0;
    double scatterMinSec = 0.65, scatterMaxSec = 2.8, scatterPitchSt = 2.0, scatterPanWidth = 0.65;

    // Resonator slot.
    bool filterEnabled = true;
    const float* resonatorLevels = nullptr; // 24 levels, never null when the slot runs
    float resonatorQ = 2.6f, resonatorMix = 1.0f, waveDepth = 0.16f, waveRateHz = 0.32f;
    float characterAmt = 0.35f;
    std::int32_t scaleMode = 0, scaleRoot = 0;
    bool ringModEnabled = false, downsampleEnabled = false;
    float hpfHz = 30.0f, lpfHz = 18500.0f;
    float cutoff = 0.9f;    // the layer cutoff, 0..1
    float tilt = 0.0f;      // -1..1
    float transpose = 0.0f; // semitones the resonator follows (the MIDI note offset)
};

/** Renders one stereo sample of a layer: the engine of `values.engineMode` over `sound`, then
    the six effect slots in `fx.order` (an id outside 0..5 leaves its slot empty). beat and
    bpm are the transport position and tempo the scatter engine and the synced units follow.
    The result is the layer's sample before gain, pan and limiting.

    Audio thread (block processing, with the engine spin lock held) or a stem render's thread
    on its own copy; never allocates or blocks. */
void renderLayerVoice (LayerVoiceUnits units, const juce::AudioBuffer<float>& sound, double sourceRate, double hostRate,
                       const LayerVoiceValues& values, const LayerFxRecords& fx, double beat, double bpm, float& left,
                       float& right) noexcept;

/** The engine part of renderLayerVoice alone: one stereo sample of the engine of
    `values.engineMode` over `sound`, before the effect slots. Same threads. */
void renderLayerEngine (LayerVoiceUnits units, const juce::AudioBuffer<float>& sound, double sourceRate,
                        double hostRate, const LayerVoiceValues& values, double beat, double bpm, float& left,
                        float& right) noexcept;

/** renderLayerEngine over `count` samples with the same values, beats[j] the transport
    position of sample j, into left[0..count) and right[0..count): the same samples as
    `count` calls of it. The granular engine renders the block grain by grain. Same threads. */
void renderLayerEngineBlock (LayerVoiceUnits units, const juce::AudioBuffer<float>& sound, double sourceRate,
                             double hostRate, const LayerVoiceValues& values, const double* beats, double bpm,
                             float* left, float* right, int count) noexcept;
/** Runs one effect slot (unit id 0..5; any other id does nothing) on (left, right) in place,
    as renderLayerVoice does for each slot of `fx.order`. A caller that runs a slot over many
    samples before the next slot gets the same output as one that runs the chain sample by
    sample, since every unit keeps its own state. Same threads. */
void runLayerFxSlot (LayerVoiceUnits units, std::int32_t id, double hostRate, const LayerVoiceValues& values,
                     const LayerFxRecords& fx, double bpm, float& left, float& right) noexcept;

/** runLayerFxSlot over `count` samples in place, left[j] and right[j] in order: the same
    samples as `count` calls of it, with the unit chosen once. The resonator reads tilts[j]
    for sample j in place of values.tilt when `tilts` is not null. Same threads. */
void runLayerFxSlotBlock (LayerVoiceUnits units, std::int32_t id, double hostRate, LayerVoiceValues& values,
                          const LayerFxRecords& fx, double bpm, float* left, float* right, int count,
                          const float* tilts = nullptr) noexcept;

/** Runs the effect slots alone on (left, right) in place, as renderLayerVoice does after the
    engine. Same threads. */
void runLayerFxChain (LayerVoiceUnits units, double hostRate, const LayerVoiceValues& values, const LayerFxRecords& fx,
                      double bpm, float& left, float& right) noexcept;

/** Equal-power pan of a layer sample with gain: angle (pan + 1) pi/4, each side scaled by
    sqrt(2) so the centre keeps unity. pan -1..1. The sine and cosine are computed again only
    when the pan moves, so a caller that pans every sample pays for them once per change.
    Audio thread or a render's thread; no allocation. */
struct LayerPan
{
    float pan = std::numeric_limits<float>::quiet_NaN(); // no pan yet: the first set computes
    double cosine = 0.0;
    double sine = 0.0;

    void set (float newPan) noexcept
    {
        if (newPan == pan)
            return;
        pan = newPan;
        const double angle = ((double) newPan + 1.0) * 0.25 * 3.14159265358979323846;
        cosine = std::cos (angle);
        sine = std::sin (angle);
    }

    void apply (float gain, float& left, float& right) const noexcept
    {
        left = (float) (cosine * (double) left * (double) gain * 1.4142);
        right = (float) (sine * (double) right * (double) gain * 1.4142);
    }
};

/** One sample of LayerPan: pans `left` and `right` in place. Any thread. */
inline void panLayerSample (float pan, float gain, float& left, float& right) noexcept
{
    LayerPan panner;
    panner.set (pan);
    panner.apply (gain, left, right);
}

/** The per-layer soft limit of the live mix: a value that is not finite becomes 0; above 0.85
    in magnitude the excess bends towards 0.96605. Any thread. */
inline float layerSoftLimit (float value) noexcept
{
    if (!std::isfinite (value))
        return 0.0f;
    const float magnitude = std::abs (value);
    if (magnitude <= 0.85f)
        return value;
    const float excess = magnitude - 0.85f;
    const float bent = 0.85f + 0.11605f * excess / (excess + 0.11605f);
    return value < 0.0f ? -bent : bent;
}
} // namespace deze::ambience
