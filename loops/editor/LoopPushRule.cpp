/*
 * Compares the engine's current snapshot with the record of the last full push, or with fixed
 * thresholds, to tell whether there is news worth sending; nothing is stored here.
 */
#include "loops/editor/LoopPushRule.h"

#include <cmath>

namespace deze::loops
{
namespace
{
constexpr double tempoThresholdBpm = 0.05;
constexpr float activePeak = 0.002f;
} // namespace

bool playStateChanged (const LastPushedState& last, const EngineSnapshot& s)
{
    if (last.isPlaying != s.isPlaying || last.auditionPlaying != s.auditionPlaying ||
        last.auditionQueued != s.auditionQueued)
        return true;
    // Walks s.tracks, so the record needs at least as many lane entries.
    for (size_t i = 0; i < s.tracks.size(); ++i)
        if (last.laneIsPlaying[i] != s.tracks[i].isPlaying || last.laneIsQueued[i] != s.tracks[i].isQueued)
            return true;
    return false;
}

bool tempoMoved (const LastPushedState& last, const EngineSnapshot& s)
{
    // Measured from the last pushed tempo, so slow drift adds up: after 120.00, steps of 0.02 pass
    // at 120.06.
    return std::abs (s.bpm - last.bpm) > tempoThresholdBpm;
}

bool isActive (const EngineSnapshot& s)
{
    if (s.auditionPlaying || s.auditionQueued || s.masterPeakL > activePeak || s.masterPeakR > activePeak)
        return true;
    for (const auto& lane : s.tracks)
        if (lane.isPlaying || lane.isQueued || lane.peakL > activePeak || lane.peakR > activePeak)
            return true;
    return false;
}
} // namespace deze::loops
