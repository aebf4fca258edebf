#pragma once

#include "drums/engine/KitModel.h"

#include <functional>
#include <memory>

namespace deze::drums::test
{
/** Gives `lane` a generated two-channel sound of `frames` frames at `rate`, sample i of
    both channels being `value (i)`, and marks it loaded. */
inline void loadGeneratedSound (DrumLane& lane, int frames, double rate, const std::function<float (int)>& value)
{
    auto sound = std::make_shared<juce::AudioBuffer<float>> (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        sound->setSample (0, i, value (i));
        sound->setSample (1, i, value (i));
    }
    lane.sample = sound;
    lane.sampleRate = rate;
    lane.isLoaded = true;
}

/** A one-sample click (1 at frame 0, then silence) of `frames` frames. */
inline void loadClick (DrumLane& lane, int frames, double rate)
{
    loadGeneratedSound (lane, frames, rate, [] (int i) { return i == 0 ? 1.0f : 0.0f; });
}

/** Neutral lane settings for measuring: full volume, centre, no attack, long hold, no sends. */
inline void makeLaneNeutral (DrumLane& lane)
{
    lane.volume = 1.0f;
    lane.pan = 0.0f;
    lane.attackMs = 0.0f;
    lane.holdMs = 5000.0f;
    lane.decayMs = 15000.0f;
    lane.reverbSend = 0.0f;
    lane.delaySend = 0.0f;
    lane.loudnessGain = 1.0f;
}
} // namespace deze::drums::test
