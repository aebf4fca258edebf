#pragma once

#include "loops/engine/lane/Lane.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <utility>

namespace deze::bench
{
/** One voice of a loop-player benchmark scene: its loop's tempo and its transposition. */
struct Voice
{
    double bpm;
    float semitones;
};

/** Puts a synthesised four-beat loop at `bpm` into a lane as a loaded, analysed sound at
    `rate`, the way a load would leave it. */
inline void placeLoop (deze::loops::Lane& lane, juce::AudioBuffer<float> loop, double bpm, double rate)
{
    lane.audio = std::move (loop);
    lane.audioSampleRate = rate;
    lane.isLoop = true;
    lane.isOneShot = false;
    lane.inferredBpm = bpm;
    lane.taggedBpm = bpm;
    lane.loopBeats = 4.0;
    lane.taggedBeats = 4.0;
    lane.loopLengthSamples = lane.audio.getNumSamples();
    lane.playableLength = lane.audio.getNumSamples();
    lane.isLoaded = true;
}
} // namespace deze::bench
