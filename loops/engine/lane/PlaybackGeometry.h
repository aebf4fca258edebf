#pragma once

#include "loops/engine/lane/Lane.h"

#include <cstdint>

namespace deze::loops
{
/** Where and how fast a lane plays: its loop region in samples of `audio`, the loop's
    length and beats, its tempo, the source rate against the output and the transposition.
*/
struct PlaybackGeometry
{
    std::int32_t startSample = 0;
    std::int32_t endSample = 0;
    double regionLength = 0.0;
    double sourceLength = 0.0;
    double sourceBeats = 4.0;
    double regionBeats = 4.0;
    double bpm = 0.0;
    bool bpmMissing = false;
    double rate = 1.0;
    float speed = 1.0f;
    float pitch = 0.0f;
    bool reverse = false;
};

/** The geometry of a lane for the current host tempo and output rate.

    The loop is the analysed loop with smart loop (its tempo falling back to the host tempo)
    or the whole buffer at the tagged tempo without it; one-shots are 4 beats with no tempo.
    The region starts at most a quarter beat before the loop's end, lasts at least a quarter
    beat and 64 samples. With `bpmSync` the tempo ratio folds by octaves into half an octave
    around 1 (then 0.5..2); speed and ratio give the rate (0.25..4), corrected by the buffer's
    rate against `sampleRate`. `globalPitch` adds to the lane's transposition (-24..24).
    Any thread; pure, never allocates.
*/
PlaybackGeometry computePlaybackGeometry (const Lane& lane, bool smartLoop, bool bpmSync, double hostBpm,
                                          double sampleRate, float globalPitch) noexcept;
} // namespace deze::loops
