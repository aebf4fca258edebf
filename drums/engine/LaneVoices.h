#pragma once

#include "drums/engine/KitModel.h"
#include "drums/engine/KitParameters.h"

#include <array>

namespace deze::drums
{
/** Starting, choking and rendering the four voices of a drum lane. Everything here changes
    voice state and runs under the processor's engine lock: on the audio thread inside its
    block, or on a thread that holds the lock (a page trigger, an offline render). Lane
    settings are read without a lock (atomic values). Nothing here allocates. */

/** The 13 pad settings of a lane as the voices use them (effective values: a pad's bound host
    parameter for lanes 0..7, the lane field otherwise), indexed by PadParam. */
using LanePadValues = std::array<float, numPadParams>;

/** The pad settings read from the lane's own fields. Any thread, lock-free. */
LanePadValues lanePadFieldValues (const DrumLane& lane) noexcept;

/** Output lists of one lane render; null where there is none. With `busLeft` set the lane
    plays into its own bus and writes no sends. */
struct LaneRenderTargets
{
    float* mainLeft = nullptr;
    float* mainRight = nullptr;
    float* busLeft = nullptr;
    float* busRight = nullptr;
    float* reverbLeft = nullptr;
    float* reverbRight = nullptr;
    float* delayLeft = nullptr;
    float* delayRight = nullptr;
};

/** Puts a voice back to idle: end fraction 1, envelope idle at 0, position 0, no delay, no
    choke, no locks, captured values cleared (drive mix 1), filter and drive states cleared,
    modulation phase and follower cleared (its generator carries over). */
void resetDrumVoice (DrumVoice& voice) noexcept;

/** Starts a voice of `lane` (see the voice renderer): chooses the next voice, chokes the
    others at `startOffset` (at once when 0), applies the firing step's locks (`step` may be
    null), sets pitch, start and end points and the envelope. Does nothing for an unloaded
    lane or a sound of fewer than 3 frames. Under the engine lock. */
void triggerDrumVoice (DrumLane& lane, const LanePadValues& pad, float velocity, int semitoneOffset, int startOffset,
                       double sampleRate, const DrumStep* step) noexcept;

/** Adds the lane's sounding voices to `targets` over [firstSample, firstSample + sampleCount)
    of the lists. Under the engine lock; per sample, allocation-free. */
void renderLaneVoices (DrumLane& lane, const LanePadValues& pad, double sampleRate, int firstSample, int sampleCount,
                       const LaneRenderTargets& targets) noexcept;
} // namespace deze::drums
