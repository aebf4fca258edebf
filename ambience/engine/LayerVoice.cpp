/*
 * Renders one layer voice by picking one of three sound engines and then passing its output
 * through the effect units in a configurable order. A sample starts in the engine chosen by
 * `values.engineMode`, and each effect slot then rewrites the same left and right pair in place.
 * Engines and effects each have a per-sample path and a block path, and the two must forward the
 * same values so that both give the same sound. No state is kept here: everything that runs on
 * between samples lives in the objects that `LayerVoiceUnits` refers to.
 */
#include "ambience/engine/LayerVoice.h"

namespace deze::ambience
{
// `units` is passed by value, but its members are references, so the copy still advances the
// caller's own effect state.
void runLayerFxSlot (LayerVoiceUnits units, std::int32_t id, double hostRate, const LayerVoiceValues& values,
                     const LayerFxRecords& fx, double bpm, float& left, float& right) noexcept
{
    switch (id)
    {
        case fxResonator:
            // Without a level table the slot is skipped and the signal passes through unchanged,
            // just as for an unknown id.
            if (values.resonatorLevels != nullptr)
                units.resonator.process (left, right, hostRate, values.filterEnabled, values.resonatorLevels,
                                         values.resonatorQ, values.resonatorMix, values.scaleMode, values.scaleRoot,
                                         values.waveDepth, values.waveRateHz, values.ringModEnabled,
                                         values.downsampleEnabled, values.characterAmt, values.hpfHz, values.lpfHz,
                                         values.cutoff, values.tilt, values.transpose);
            break;
        case fxFracture:
            units.fracture.process (left, right, fx.fracture, bpm);
            break;
        case fxCorrode:
            units.corrode.process (left, right, fx.corrode);
            break;
        case fxVortex:
            units.vortex.process (left, right, fx.vortex, bpm);
            break;
        case fxGravity:
            units.gravity.process (left, right, fx.gravity);
            break;
        case fxVoid:
            units.voidUnit.process (left, right, fx.voidParams, bpm);
            break;
        default:
            break; // an unknown id leaves its slot empty
    }
}

// `values` is not const here, unlike in the per-sample version, because a run with a tilt curve
// writes the final tilt back into it. A caller that reuses the record afterwards sees that changed
// value.
void runLayerFxSlotBlock (LayerVoiceUnits units, std::int32_t id, double hostRate, LayerVoiceValues& values,
                          const LayerFxRecords& fx, double bpm, float* left, float* right, int count,
                          const float* tilts) noexcept
{
    switch (id)
    {
        case fxResonator:
            // Returning here also skips the tilt write-back below, so a skipped slot leaves
            // `values.tilt` as it was.
            if (values.resonatorLevels == nullptr)
                return;
            units.resonator.processBlock (left, right, count, tilts, hostRate, values.filterEnabled,
                                          values.resonatorLevels, values.resonatorQ, values.resonatorMix,
                                          values.scaleMode, values.scaleRoot, values.waveDepth, values.waveRateHz,
                                          values.ringModEnabled, values.downsampleEnabled, values.characterAmt,
                                          values.hpfHz, values.lpfHz, values.cutoff, values.tilt, values.transpose);
            // The count check keeps an empty block from reading tilts[-1]. With 64 samples,
            // tilts[63] is what remains in `values.tilt`.
            if (tilts != nullptr && count > 0)
                values.tilt = tilts[count - 1]; // as a sample-by-sample pass leaves it
            break;
        case fxFracture:
            units.fracture.processBlock (left, right, count, fx.fracture, bpm);
            break;
        case fxCorrode:
            units.corrode.processBlock (left, right, count, fx.corrode);
            break;
        case fxVortex:
            units.vortex.processBlock (left, right, count, fx.vortex, bpm);
            break;
        case fxGravity:
            units.gravity.processBlock (left, right, count, fx.gravity);
            break;
        case fxVoid:
            units.voidUnit.processBlock (left, right, count, fx.voidParams, bpm);
            break;
        default:
            break; // an unknown id leaves its slot empty
    }
}

void runLayerFxChain (LayerVoiceUnits units, double hostRate, const LayerVoiceValues& values, const LayerFxRecords& fx,
                      double bpm, float& left, float& right) noexcept
{
    // The order is audible, since each slot works on what the previous one left in `left` and
    // `right`. An id that appears twice would run the same unit twice per sample and advance its
    // state twice.
    for (const auto id : fx.order)
        runLayerFxSlot (units, id, hostRate, values, fx, bpm, left, right);
}

void renderLayerEngine (LayerVoiceUnits units, const juce::AudioBuffer<float>& sound, double sourceRate,
                        double hostRate, const LayerVoiceValues& values, double beat, double bpm, float& left,
                        float& right) noexcept
{
    // Clearing the outputs first means that an engine which leaves them unwritten yields silence
    // instead of the caller's previous sample.
    left = 0.0f;
    right = 0.0f;
    // Modes 0 and 1 are matched exactly and everything else, negative numbers included, reaches
    // the scatter engine. Only that engine receives the beat and tempo.
    if (values.engineMode == 0)
        units.player.process (sound, sourceRate, hostRate, values.trimStart, values.trimEnd, values.pitchSemitones,
                              values.reverse, left, right);
    else if (values.engineMode == 1)
        units.granular.process (sound, sourceRate, hostRate, values.grainPosition, values.grainSpray,
                                values.grainSizeMs, values.grainDensity, values.grainShimmer, values.grainReverseProb,
                                values.grainFreeze, values.trimStart, values.trimEnd, values.pitchSemitones, left,
                                right);
    else
        units.scatter.process (sound, sourceRate, hostRate, values.loudestSample, values.barSyncMode,
                               values.scatterMinSec, values.scatterMaxSec, values.scatterPitchSt,
                               values.scatterPanWidth, values.trimStart, values.trimEnd, values.pitchSemitones,
                               values.reverse, beat, bpm, left, right);
}

void renderLayerEngineBlock (LayerVoiceUnits units, const juce::AudioBuffer<float>& sound, double sourceRate,
                             double hostRate, const LayerVoiceValues& values, const double* beats, double bpm,
                             float* left, float* right, int count) noexcept
{
    // The granular engine takes no transport position, so `beats` is not read in this mode. In the
    // other modes it must hold `count` entries.
    if (values.engineMode == 1)
    {
        units.granular.renderBlock (sound, sourceRate, hostRate, values.grainPosition, values.grainSpray,
                                    values.grainSizeMs, values.grainDensity, values.grainShimmer,
                                    values.grainReverseProb, values.grainFreeze, values.trimStart, values.trimEnd,
                                    values.pitchSemitones, left, right, count);
        return;
    }
    // The player and scatter engines go sample by sample, each with its own beat, so a bar-locked
    // scatter event can start in the middle of a block.
    for (int j = 0; j < count; ++j)
        renderLayerEngine (units, sound, sourceRate, hostRate, values, beats[j], bpm, left[j], right[j]);
}

void renderLayerVoice (LayerVoiceUnits units, const juce::AudioBuffer<float>& sound, double sourceRate, double hostRate,
                       const LayerVoiceValues& values, const LayerFxRecords& fx, double beat, double bpm, float& left,
                       float& right) noexcept
{
    // The engine must run first because it overwrites `left` and `right`, which the effect chain
    // then edits in place.
    renderLayerEngine (units, sound, sourceRate, hostRate, values, beat, bpm, left, right);
    runLayerFxChain (units, hostRate, values, fx, bpm, left, right);
}
} // namespace deze::ambience
