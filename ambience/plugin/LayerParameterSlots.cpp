/*
 * Flattens one layer's settings into two plain records, one for its effects and one for its voice.
 * Continuous controls go through the parameter table with a fallback value, while switches, modes
 * and trim points are copied straight from the layer. The two functions share no state and do not
 * call each other, so they can run in either order. Each reads the layer and table as const and
 * writes only to the record passed in by the caller.
 */
#include "ambience/plugin/LayerParameterSlots.h"

namespace deze::ambience
{
// Each effect block follows the same two steps: copy the layer's whole parameter struct, then
// overwrite the individual fields that have a slot. A new automatable effect parameter needs its
// own param line here, otherwise the record keeps the layer's stored value.
void readLayerFxRecords (const ZevirLayer& layer, const LayerParameterValues& table, LayerFxRecords& fx) noexcept
{
    auto param = [&table] (LayerParameterSlot slot, float fallback) { return layerParameter (table, slot, fallback); };

    // The struct copy must come before the field writes, because it would otherwise replace the
    // table values with the stored ones. It also carries over any field not assigned below.
    fx.fracture = layer.fractureParams;
    fx.fracture.rate = param (slotFractureRate, layer.fractureParams.rate);
    fx.fracture.depth = param (slotFractureDepth, layer.fractureParams.depth);
    fx.fracture.shatter = param (slotFractureShatter, layer.fractureParams.shatter);
    fx.fracture.spread = param (slotFractureSpread, layer.fractureParams.spread);
    fx.fracture.tone = param (slotFractureTone, layer.fractureParams.tone);
    fx.fracture.mix = param (slotFractureMix, layer.fractureParams.mix);

    fx.corrode = layer.corrodeParams;
    fx.corrode.drive = param (slotCorrodeDrive, layer.corrodeParams.drive);
    fx.corrode.noise = param (slotCorrodeNoise, layer.corrodeParams.noise);
    fx.corrode.chaos = param (slotCorrodeChaos, layer.corrodeParams.chaos);
    fx.corrode.tone = param (slotCorrodeTone, layer.corrodeParams.tone);
    fx.corrode.outGain = param (slotCorrodeOutGain, layer.corrodeParams.outGain);
    fx.corrode.mix = param (slotCorrodeMix, layer.corrodeParams.mix);

    fx.vortex = layer.vortexParams;
    fx.vortex.rate = param (slotVortexRate, layer.vortexParams.rate);
    fx.vortex.depth = param (slotVortexDepth, layer.vortexParams.depth);
    fx.vortex.feedback = param (slotVortexFeedback, layer.vortexParams.feedback);
    fx.vortex.center = param (slotVortexCenter, layer.vortexParams.center);
    fx.vortex.flutter = param (slotVortexFlutter, layer.vortexParams.flutter);
    fx.vortex.mix = param (slotVortexMix, layer.vortexParams.mix);

    fx.gravity = layer.gravityParams;
    fx.gravity.shiftHz = param (slotGravityShiftHz, layer.gravityParams.shiftHz);
    fx.gravity.sub = param (slotGravitySub, layer.gravityParams.sub);
    fx.gravity.spread = param (slotGravitySpread, layer.gravityParams.spread);
    fx.gravity.feedback = param (slotGravityFeedback, layer.gravityParams.feedback);
    fx.gravity.tone = param (slotGravityTone, layer.gravityParams.tone);
    fx.gravity.mix = param (slotGravityMix, layer.gravityParams.mix);

    fx.voidParams = layer.voidParams;
    fx.voidParams.time = param (slotVoidTime, layer.voidParams.time);
    fx.voidParams.feedback = param (slotVoidFeedback, layer.voidParams.feedback);
    fx.voidParams.smear = param (slotVoidSmear, layer.voidParams.smear);
    fx.voidParams.darkness = param (slotVoidDarkness, layer.voidParams.darkness);
    fx.voidParams.drift = param (slotVoidDrift, layer.voidParams.drift);
    fx.voidParams.mix = param (slotVoidMix, layer.voidParams.mix);

    // The effect order has no slot in the table, so it comes from the layer alone.
    fx.order = layer.fxOrder;
}

// The caller supplies midiOffset, tilt and waveRateHz already worked out; tilt and waveRateHz pass
// through unchanged, while midiOffset counts only if the layer tracks MIDI pitch.
void readLayerVoiceValues (const ZevirLayer& layer, const LayerParameterValues& table, float midiOffset, float tilt,
                           float waveRateHz, LayerVoiceValues& values) noexcept
{
    auto param = [&table] (LayerParameterSlot slot, float fallback) { return layerParameter (table, slot, fallback); };

    const bool tracksMidi = layer.midiPitchTrack;
    const float transpose = tracksMidi ? midiOffset : 0.0f;
    values.engineMode = layer.engineMode;
    // Sums semitones, cents and transpose in double. With pitch 7, fine -25 and a tracked MIDI
    // offset of 12, the result is 7 - 0.25 + 12 = 18.75; without tracking it is 6.75.
    values.pitchSemitones = (double) param (slotPitch, layer.pitchSemitones) +
                            (double) param (slotFine, layer.fineCents) * 0.01 + (double) transpose;
    values.trimStart = layer.trimStart;
    values.trimEnd = layer.trimEnd;
    values.reverse = layer.reverse;
    values.grainPosition = param (slotGrainPos, layer.grainPosition);
    values.grainSpray = param (slotGrainSpray, layer.grainSpray);
    values.grainSizeMs = param (slotGrainSize, layer.grainSizeMs);
    values.grainDensity = param (slotGrainDensity, layer.grainDensity);
    values.grainShimmer = param (slotGrainShimmer, layer.grainShimmer);
    values.grainReverseProb = param (slotGrainReverse, layer.grainReverseProb);
    values.grainFreeze = layer.grainFreeze;
    values.loudestSample = layer.loudestSample;
    values.barSyncMode = layer.barSyncMode;
    values.scatterMinSec = param (slotScatterMin, layer.scatterMinSec);
    values.scatterMaxSec = param (slotScatterMax, layer.scatterMaxSec);
    values.scatterPitchSt = param (slotScatterPitch, layer.scatterPitchSt);
    values.scatterPanWidth = param (slotScatterPan, layer.scatterPanWidth);

    values.filterEnabled = layer.filterEnabled;
    // Hands over a pointer into the layer's own storage, not a copy of the levels, so the layer
    // must outlive any use of it and later edits to the levels show through.
    values.resonatorLevels = layer.resonatorLevels.data();
    values.resonatorQ = param (slotResoQ, layer.resonatorQ);
    values.resonatorMix = param (slotResoMix, layer.resonatorMix);
    values.waveDepth = param (slotResoWave, layer.waveDepth);
    values.characterAmt = param (slotResoChar, layer.characterAmt);
    values.waveRateHz = waveRateHz;
    values.scaleMode = layer.scaleMode;
    values.scaleRoot = layer.scaleRoot;
    values.ringModEnabled = layer.ringModEnabled;
    values.downsampleEnabled = layer.downsampleEnabled;
    values.hpfHz = layer.hpfHz;
    values.lpfHz = layer.lpfHz;
    // Unlike the other table reads here, the fallback is a fixed 0.9 and not a field of the layer.
    values.cutoff = param (slotCutoff, 0.9f);
    values.tilt = tilt;
    // This offset is already included in pitchSemitones, so adding it to that pitch again would
    // transpose twice. It is zero when the layer does not track MIDI.
    values.transpose = transpose;
}
} // namespace deze::ambience
