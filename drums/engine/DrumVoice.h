#pragma once

#include "drums/engine/DrumVoiceUnits.h"

#include <cstdint>

namespace deze::drums
{
/** One of the four playback voices of a lane. Every field is set when the voice is
    triggered and cleared when it ends. Voices are touched only by the thread that holds the
    processor's engine lock (the audio thread while it renders, a page trigger), so the fields
    are plain values. */
struct DrumVoice
{
    bool active = false;
    double position = 0.0;       // read position in source samples
    double rate = 1.0;           // source samples advanced per output sample
    float velocity = 0.0f;       // 0.05..1.25
    std::int32_t startDelay = 0; // output samples to wait before the voice starts
    std::int32_t chokeAt = -1;   // output samples until the release starts; -1 none
    bool reverse = false;        // copied from the lane at trigger
    std::uint32_t lockMask = 0;  // bits of the firing step's locks; 0 for MIDI and page triggers
    std::uint32_t serial = 0;    // the lane's trigger count when it started: older voices are stolen first

    // Values captured at trigger, used instead of the live lane values only when the
    // matching bit of lockMask is set (drive and drive mode together on bit 3).
    float pan = 0.0f;
    std::int32_t driveMode = 0;
    float drive = 0.0f;
    float driveMix = 1.0f;
    float reverbSend = 0.0f;
    float delaySend = 0.0f;
    double endFraction = 1.0; // used only when bit 7 or 8 of lockMask is set

    AhdEnvelope envelope;
    StereoSvf filter;
    VoiceDrive driveState;
    ModLfo modulation; // its generator starts from 0x12345678 and carries over triggers
};
} // namespace deze::drums
