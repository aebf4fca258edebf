/*
 * Describes the host parameters and ties each pad parameter to the lane field behind it. Both
 * tables are indexed by enum value, and pad ids, names and defaults are derived from the pad rows.
 * The two sends are the exception: their defaults come from laneSendDefaults, so they differ from
 * pad to pad. One switch maps parameters to fields for both const and writable access.
 */
#include "drums/engine/KitParameters.h"

namespace deze::drums
{
const std::array<KitParameterSpec, numMasterParams>& masterParameterSpecs()
{
    // Rows must stay in MasterParam order. The array size rejects a surplus row, but a missing one
    // would be zero-filled and a swapped pair would still compile.
    static const std::array<KitParameterSpec, numMasterParams> specs{{
        {"swing", "Swing", 0.0f, 0.65f, 0.14f, 1.0f},
        {"punchAttack", "Punch Attack", -1.0f, 1.0f, 0.0f, 1.0f},
        {"punchSustain", "Punch Sustain", -1.0f, 1.0f, 0.0f, 1.0f},
        {"punchMix", "Punch Mix", 0.0f, 1.0f, 1.0f, 1.0f},
        {"busEqLow", "Bus EQ Sub", -12.0f, 12.0f, 0.0f, 1.0f},
        {"busEqMid", "Bus EQ Mid", -12.0f, 12.0f, 0.0f, 1.0f},
        {"busEqHigh", "Bus EQ High", -12.0f, 12.0f, 0.0f, 1.0f},
        {"lofiBits", "Lo-Fi Bits", 4.0f, 16.0f, 12.0f, 1.0f},
        {"lofiRate", "Lo-Fi Rate", 0.0f, 1.0f, 0.0f, 1.0f},
        {"lofiTone", "Lo-Fi Tone", 0.0f, 1.0f, 0.85f, 1.0f},
        {"lofiMix", "Lo-Fi Mix", 0.0f, 1.0f, 0.5f, 1.0f},
        {"reverbSize", "Reverb Size", 0.0f, 1.0f, 0.48f, 1.0f},
        {"reverbDamp", "Reverb Damp", 0.0f, 1.0f, 0.42f, 1.0f},
        {"reverbReturn", "Reverb Return", 0.0f, 1.0f, 0.28f, 1.0f},
        {"delayFeedback", "Delay Feedback", 0.0f, 0.82f, 0.35f, 1.0f},
        {"delayReturn", "Delay Return", 0.0f, 1.0f, 0.22f, 1.0f},
        {"satDrive", "Saturator Drive", 0.0f, 1.0f, 0.0f, 1.0f},
        {"satMix", "Saturator Mix", 0.0f, 1.0f, 1.0f, 1.0f},
        {"compGlue", "Bus Comp Glue", 0.0f, 1.0f, 0.0f, 1.0f},
        {"compMix", "Bus Comp Mix", 0.0f, 1.0f, 1.0f, 1.0f},
        {"masterOutput", "Master Output", 0.0f, 1.2f, 0.92f, 1.0f},
    }};
    return specs;
}

const std::array<KitParameterSpec, numPadParams>& padParameterSpecs()
{
    // Rows follow PadParam order. Read as a JUCE NormalisableRange skew, 0.25 puts the middle of
    // the cutoff's travel near 1269 Hz (20 + 19980 x 0.5^4), giving low frequencies more room.
    static const std::array<KitParameterSpec, numPadParams> specs{{
        {"Gain", "Gain", 0.0f, 1.2f, 0.85f, 1.0f},
        {"Pan", "Pan", -1.0f, 1.0f, 0.0f, 1.0f},
        {"Pitch", "Pitch", -24.0f, 24.0f, 0.0f, 1.0f},
        {"Fine", "Fine", -100.0f, 100.0f, 0.0f, 1.0f},
        {"FilterCutoff", "Filter Cutoff", 20.0f, 20000.0f, 18500.0f, 0.25f},
        {"FilterReso", "Filter Reso", 0.0f, 0.95f, 0.15f, 1.0f},
        {"Drive", "Drive", 0.0f, 1.0f, 0.0f, 1.0f},
        {"DriveMix", "Drive Mix", 0.0f, 1.0f, 1.0f, 1.0f},
        {"ReverbSend", "Reverb Send", 0.0f, 1.0f, 0.0f, 1.0f},
        {"DelaySend", "Delay Send", 0.0f, 1.0f, 0.0f, 1.0f},
        {"Attack", "Attack", 0.0f, 5000.0f, 0.5f, 0.3f},
        {"Hold", "Hold", 0.0f, 5000.0f, 25.0f, 0.3f},
        {"Decay", "Decay", 5.0f, 15000.0f, 4500.0f, 0.3f},
    }};
    return specs;
}

juce::String padParameterId (int pad, PadParam param)
{
    // Pad 0 with padGain gives "pad1Gain". The suffix is part of the id, so editing it changes the
    // parameter's identity, while editing the name changes just the label. The caller must pass a
    // param below numPadParams, as the index is not checked.
    return "pad" + juce::String (pad + 1) + padParameterSpecs()[(size_t) param].id;
}

juce::String padParameterName (int pad, PadParam param)
{
    return "Pad " + juce::String (pad + 1) + " " + padParameterSpecs()[(size_t) param].name;
}

float padParameterDefault (int pad, PadParam param)
{
    // The pad number doubles as the lane number: pad 2, the snare lane, gets 0.14 here, not the 0
    // in its table row.
    if (param == padReverbSend)
        return laneSendDefaults (pad).reverbSend;
    if (param == padDelaySend)
        return laneSendDefaults (pad).delaySend;
    return padParameterSpecs()[(size_t) param].defaultValue;
}

const KitValue<float>& padField (const DrumLane& lane, PadParam param) noexcept
{
    switch (param)
    {
        case padGain:
            return lane.volume;
        case padPan:
            return lane.pan;
        case padPitch:
            return lane.pitchSemitones;
        case padFine:
            return lane.fineCents;
        case padFilterCutoff:
            return lane.filterCutoffHz;
        case padFilterReso:
            return lane.filterResonance;
        case padDrive:
            return lane.driveAmount;
        case padDriveMix:
            return lane.driveMix;
        case padReverbSend:
            return lane.reverbSend;
        case padDelaySend:
            return lane.delaySend;
        case padAttack:
            return lane.attackMs;
        case padHold:
            return lane.holdMs;
        case padDecay:
        // The count value and unknown values share the decay field, so every path returns a
        // reference to a real member.
        case numPadParams:
        default:
            return lane.decayMs;
    }
}

KitValue<float>& padField (DrumLane& lane, PadParam param) noexcept
{
    // The cast to const selects the other overload; without it this function would call itself
    // endlessly. Removing const afterwards is valid because the lane was passed in as non-const.
    return const_cast<KitValue<float>&> (padField (static_cast<const DrumLane&> (lane), param));
}
} // namespace deze::drums
