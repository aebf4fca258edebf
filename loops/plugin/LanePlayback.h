#pragma once

// Lane position helpers of the audio thread, shared by the block's host sync and the lane
// renderer: whether a lane loops, where a phase of its region reads, seeks and silent
// advances, and the meter and gain constants both use.

#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace deze::loops::lane_playback
{
inline constexpr float meterDecayStopped = 0.72f;
inline constexpr float silentGain = 0.0001f;

inline bool playsAsLoop (const Lane& lane) noexcept
{
    return lane.isLoop.load() && !lane.isOneShot;
}

// Absolute read position for a phase within the region, in playback direction.
inline double readPositionFor (const PlaybackGeometry& g, bool reverse, double phase) noexcept
{
    const double position = reverse ? g.endSample - phase : g.startSample + phase;
    return juce::jlimit (0.0, std::max (0.0, g.sourceLength),
                         juce::jlimit ((double) g.startSample, (double) g.endSample, position));
}

inline void seekLane (Lane& lane, const PlaybackGeometry& g, double phase) noexcept
{
    lane.regionPhase = phase;
    lane.readPosition = readPositionFor (g, lane.reversePlayback.load(), phase);
    lane.hasWrapped = false;
    lane.needsReset = true;
}

// Moves a playing lane `outputSamples` further without audio: a loop wraps, a one-shot
// that passes its end stops.
inline void advancePhase (Lane& lane, const PlaybackGeometry& g, double outputSamples) noexcept
{
    double phase = lane.regionPhase.load() + outputSamples * g.rate;
    if (phase >= g.regionLength)
    {
        if (playsAsLoop (lane))
        {
            phase = std::fmod (phase, g.regionLength);
            lane.hasWrapped = true;
        }
        else
        {
            lane.isPlaying = false;
            phase = 0.0;
            lane.readPosition = 0.0;
        }
    }
    lane.regionPhase = phase;
}

inline float stripTail (const Lane& lane) noexcept
{
    return std::max (lane.strip.smoothedGainLeft, lane.strip.smoothedGainRight);
}
} // namespace deze::loops::lane_playback
