#pragma once

#include "loops/engine/strip/DriveStage.h"
#include "loops/engine/strip/PunchStage.h"
#include "loops/engine/strip/SvfSection.h"

namespace deze::loops
{
/** The effect chain of one loop lane, one stereo frame at a time: high-pass, low-pass, low
    shelf (110 Hz), high shelf (6500 Hz), drive, punch, equal-power pan and a smoothed gain.
    A stage whose control is neutral is skipped and keeps its memories.

    Threads: the audio thread while processing, an offline render's worker for its own
    strip, and the preparing or loading thread for reset while the audio thread does not
    touch this lane. Never allocates. */
struct LaneStrip
{
    SvfSection highpass;
    SvfSection lowpass;
    SvfSection lowShelf;
    SvfSection highShelf;
    DriveStage drive;
    PunchStage punch;
    float cachedPan = -999.0f;
    float panGainLeft = 1.0f, panGainRight = 1.0f;
    double cachedSmoothingRate = -1.0;
    float smoothingCoefficient = 0.00283f;
    float smoothedGainLeft = 0.0f, smoothedGainRight = 0.0f;
    bool smootherStarted = false;

    /** One frame in place. hpfHz engages above 22 Hz (20..2000 Hz), lpfHz below 19800 Hz
        (200..20000 Hz), lowDb and highDb at 0.02 dB or more (-12..12 dB), drive above 0.005
        (0..1), punch at 0.005 or more in magnitude (-1..1); pan -1..1; gain 0..2.5. */
    void process (float& left, float& right, double rate, float hpfHz, float lpfHz, float lowDb, float highDb,
                  float driveAmount, float punchAmount, float pan, float gain) noexcept;

    /** The chain over `count` frames in place, controls held for the block: identical to
        calling process frame by frame, each stage running over the whole block in turn. */
    void processBlock (float* left, float* right, int count, double rate, float hpfHz, float lpfHz, float lowDb,
                       float highDb, float driveAmount, float punchAmount, float pan, float gain) noexcept;

    /** Clears every filter, drive and punch memory and the gain smoother, so the next frame
        takes the gain without a fade. Cached coefficients and pan gains stay. */
    void reset() noexcept;
};
} // namespace deze::loops
