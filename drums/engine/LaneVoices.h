#pragma once

#include "drums/engine/KitModel.h"
#include "drums/engine/KitParameters.h"

#include <array>
#include <cstdint>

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

/** Starts a voice of `lane` (see the voice renderer): takes an idle voice (the next in turn
    first), else steals the voice that started longest ago; chokes the others at
    `startOffset` (at once when 0), applies the firing step's locks (`step` may be null), sets
    pitch, start and end points and the envelope. A voice still waiting for its start offset
    is never taken: when all four wait, the hit is not started and false is returned (the
    block renderer, which starts each hit at its own sample, never gets there). Does nothing
    for an unloaded lane or a sound of fewer than 3 frames. Under the engine lock. */
bool triggerDrumVoice (DrumLane& lane, const LanePadValues& pad, float velocity, int semitoneOffset, int startOffset,
                       double sampleRate, const DrumStep* step) noexcept;

/** Adds the lane's sounding voices to `targets` over [firstSample, firstSample + sampleCount)
    of the lists. Under the engine lock; per sample, allocation-free. */
void renderLaneVoices (DrumLane& lane, const LanePadValues& pad, double sampleRate, int firstSample, int sampleCount,
                       const LaneRenderTargets& targets) noexcept;

/** Ends every voice of the lane at once (a lane that falls silent: muted, or left out by a
    solo). Under the engine lock. */
void stopLaneVoices (DrumLane& lane) noexcept;

/** A hit (sequencer step or MIDI note) waiting for its sample in the slice being rendered. */
struct LaneHit
{
    std::int32_t offset = 0; // sample of the slice it starts on
    float velocity = 1.0f;
    std::int32_t semitoneOffset = 0;
    std::int32_t step = -1; // the firing step 0..63, -1 for MIDI
};

/** The hits of one lane in one slice of a block, kept until the lane renders so that each
    starts a voice at its own sample: four voices then play any number of hits, as each hit
    only has to find a voice that has started (the oldest is stolen). Fixed capacity, no
    allocation: a slice is at most maxSliceSamples long, and when the list fills, hits that
    a later hit at the same sample replaces at once (it would choke them there) are merged
    away, which always leaves room. Under the engine lock (the audio thread). */
class LaneHitQueue
{
public:
    static constexpr int maxSliceSamples = 1024;
    static constexpr int capacity = maxSliceSamples + 64;

    /** Keeps a hit for the slice; `hit.offset` must lie in 0..maxSliceSamples - 1. */
    void add (const LaneHit& hit) noexcept;
    void clear() noexcept { count = 0; }
    int size() const noexcept { return count; }
    const LaneHit& operator[] (int index) const noexcept { return hits[(size_t) index]; }

    /** Orders the hits by offset, keeping the order they were added in among equal offsets. */
    void sortByOffset() noexcept;

private:
    std::array<LaneHit, capacity> hits{};
    int count = 0;
};

/** Renders the lane over [0, sampleCount) of the lists, starting each of `hits` at its own
    sample (sampleCount at most LaneHitQueue::maxSliceSamples); empties `hits`. Under the
    engine lock; allocation-free. */
void renderLaneWithHits (DrumLane& lane, const LanePadValues& pad, double sampleRate, int sampleCount,
                         LaneHitQueue& hits, const LaneRenderTargets& targets) noexcept;
} // namespace deze::drums
