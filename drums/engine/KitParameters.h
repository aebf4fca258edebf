#pragma once

#include "drums/engine/KitModel.h"

#include <array>

namespace deze::drums
{
/** The 21 master host parameters, in host order. */
enum MasterParam : int
{
    paramSwing = 0,
    paramPunchAttack,
    paramPunchSustain,
    paramPunchMix,
    paramBusEqLow,
    paramBusEqMid,
    paramBusEqHigh,
    paramLofiBits,
    paramLofiRate,
    paramLofiTone,
    paramLofiMix,
    paramReverbSize,
    paramReverbDamp,
    paramReverbReturn,
    paramDelayFeedback,
    paramDelayReturn,
    paramSatDrive,
    paramSatMix,
    paramCompGlue,
    paramCompMix,
    paramMasterOutput,
    numMasterParams
};

/** The 13 host parameters of each pad (lanes 0..7), in host order. */
enum PadParam : int
{
    padGain = 0,
    padPan,
    padPitch,
    padFine,
    padFilterCutoff,
    padFilterReso,
    padDrive,
    padDriveMix,
    padReverbSend,
    padDelaySend,
    padAttack,
    padHold,
    padDecay,
    numPadParams
};

constexpr int numHostParameters = numMasterParams + numPads * numPadParams; // 125

/** One row of a host parameter table: id (or pad suffix), name (or name word), range,
    default and skew. */
struct KitParameterSpec
{
    const char* id;
    const char* name;
    float minValue;
    float maxValue;
    float defaultValue;
    float skew;
};

const std::array<KitParameterSpec, numMasterParams>& masterParameterSpecs();

/** The pad rows; the default of "ReverbSend" and "DelaySend" is the pad's own
    (padParameterDefault). */
const std::array<KitParameterSpec, numPadParams>& padParameterSpecs();

/** "pad" + (pad + 1) + suffix, for pad 0..7. */
juce::String padParameterId (int pad, PadParam param);
/** "Pad " + (pad + 1) + " " + name word, for pad 0..7. */
juce::String padParameterName (int pad, PadParam param);
/** The default of a pad's parameter (the sends follow the lane's role). */
float padParameterDefault (int pad, PadParam param);

/** The lane field that a pad parameter mirrors. */
KitValue<float>& padField (DrumLane& lane, PadParam param) noexcept;
const KitValue<float>& padField (const DrumLane& lane, PadParam param) noexcept;
} // namespace deze::drums
