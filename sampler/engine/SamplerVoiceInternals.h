#pragma once

#include "sampler/engine/LayerReading.h"
#include "sampler/engine/SamplerVoices.h"

#include <cmath>
#include <cstdint>

namespace deze::sampler
{
/** Pieces shared by the voice engine's own sources (note handling, allocation, rendering);
    not part of its interface. */
namespace voice_detail
{
constexpr double pi = 3.14159265358979323846;

inline bool isIdle (const EnvelopeState& e) noexcept
{
    return e.stage == 0;
}

/** Gate off; a sounding envelope moves to its release (and no longer waits for the pedal). */
inline void releaseEnvelope (EnvelopeState& e) noexcept
{
    e.gate = false;
    if (!isIdle (e))
    {
        e.pedalHeld = false;
        e.stage = 4;
    }
}

inline double wrap01 (double x) noexcept
{
    return x - std::floor (x);
}
} // namespace voice_detail

/** Values of one render call shared by every voice it renders. */
struct SamplerVoiceEngine::BlockValues
{
    double rate = 44100.0;
    int count = 0;
    int offset = 0; // first lane index of this call (always 0)
    float* outLeft = nullptr;
    float* outRight = nullptr;
    const SamplerRenderContext* ctx = nullptr;
    LayerRenderSnapshot snap[2];
    LayerReadPlan plan[2]; // the reading values of snap
    bool glideOn = false;
    float glideTime = 0.0f;
    double glideCoef16 = 1.0;
    int unison = 1;
    double detune[4] = {1.0, 1.0, 1.0, 1.0};
    float slotGainLeft[4] = {};
    float slotGainRight[4] = {};
    float lfoDepth = 0.0f;
    float analogDrift = 0.0f;
    float modWheel = 0.0f;
    double bend = 0.0;
    int splitMode = 0;
    int splitNote = 60;
    float splitVelocity = 0.65f;
    int lfoTarget = 0;
    // Filled per voice by renderVoice.
    mutable int activeCount = 0;
    mutable std::uint64_t maskLow = 0, maskHigh = 0;
    mutable float playhead[2] = {-1.0f, -1.0f};
};
} // namespace deze::sampler
