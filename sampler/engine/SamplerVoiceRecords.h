#pragma once

#include "sampler/engine/SamplePlayback.h"

#include <cstdint>

namespace deze::sampler
{
/** One voice: plays both sample layers at once. 16 of them play notes; 8 more carry the
    sound of stolen voices while it fades out ("tails"). */
struct SamplerVoice
{
    bool active = false;
    std::int32_t note = 60;     // after scale quantisation
    float velocity = 0.85f;     // 0.05 .. 1
    double currentPitch = 60.0; // MIDI note units, moves towards targetPitch while gliding
    double targetPitch = 60.0;
    std::uint64_t startSerial = 0; // start counter at note start; smaller is older
    float fadeLevel = 1.0f;        // tails: 1 .. 0
    float fadeStep = 0.0f;         // tails: per-sample decrement of fadeLevel
    EnvelopeState ampEnvelope[2];
    EnvelopeState filterEnvelope[2];
    VoiceFilter filter[2];
    double vibratoPhase = 0.0;
    double driftPhase = 0.0;
    double driftRate = 0.37;
    SamplePlayhead readers[2][4]; // per layer, one per unison slot
};

/** Writes the idle start values into `count` voice records. */
void initVoicePool (SamplerVoice* voices, int count) noexcept;
} // namespace deze::sampler
