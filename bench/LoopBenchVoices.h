#pragma once

#include "loops/engine/lane/Lane.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>

namespace deze::bench
{
/** One voice of a loop-player benchmark scene: its loop's tempo and its transposition. */
struct Voice
{
    double bpm;
    float semitones;
};

/** A playing 4/4 host at tempo `bpm`: the position follows the tempo of
    each block as it passes (`advance` after every block). */
class HostPlayHead : public juce::AudioPlayHead
{
public:
    explicit HostPlayHead (double rate)
        : sampleRate (rate)
    {
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature{4, 4});
        info.setPpqPosition (ppq);
        info.setIsPlaying (true);
        return info;
    }
    void advance (int samples) { ppq += samples / sampleRate * bpm / 60.0; }

    double sampleRate;
    double bpm = 120.0;
    double ppq = 0.0;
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
