#pragma once

#include "loops/engine/lane/EngineSnapshot.h"

#include <juce_core/juce_core.h>

#include <array>

namespace deze::loops
{
/** Event ids of the two state pushes to the page. */
namespace HostStateEventIds
{
inline const juce::Identifier hostStateChange{"hostStateChange"};
inline const juce::Identifier hostRealtimeTick{"hostRealtimeTick"};
} // namespace HostStateEventIds

/** What the editor sent with its last full push: the values the timer compares each new
    snapshot with to tell whether another full push is due. All zero and false at first,
    so the first comparison always finds a change (no host tempo is 0 BPM).
*/
struct LastPushedState
{
    double bpm = 0.0;
    bool isPlaying = false;
    bool auditionPlaying = false;
    bool auditionQueued = false;
    std::array<bool, 4> laneIsPlaying{};
    std::array<bool, 4> laneIsQueued{};

    static LastPushedState fromSnapshot (const EngineSnapshot& snapshot);
};

/** The payload of "hostStateChange": every value of the snapshot at full precision
    (single-precision values widened to double), keys in the page's order, the four lane
    objects under "tracks", and `hostParams` under "hostParams" unless it is void.
    Any thread; allocates.
*/
juce::var makeHostStatePayload (const EngineSnapshot& snapshot, const juce::var& hostParams);

/** The payload of "hostRealtimeTick": tempo, transport and audition flags, positions,
    meters and loudness under short keys, each rounded to a few decimals, per-lane arrays,
    and `hostParams` unless it is void. Any thread; allocates.
*/
juce::var makeRealtimeTickPayload (const EngineSnapshot& snapshot, const juce::var& hostParams);

/** round (value x 10^decimals) / 10^decimals in double precision, halves away from zero. */
double roundToDecimals (double value, int decimals);

/** A peak meter as the tick sends it: 0 unless the single-precision peak is above 0.002
    (a NaN is not), otherwise rounded to 3 decimals. */
double tickPeak (float peak);
} // namespace deze::loops
