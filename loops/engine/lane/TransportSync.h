#pragma once

#include "loops/engine/lane/PlaybackGeometry.h"

namespace deze::loops
{
/** Keeping lanes in step with the host: quantize grid and boundaries, anchored phases and
    the loudness estimate of the master meter. All pure; any thread; never allocate.
*/

/** One bar in quarter notes (4 / denominator x numerator), halved for division 1 and
    quartered for division 2; any other division counts as a bar. */
double quantizeGridBeats (int numerator, int denominator, int division) noexcept;

struct QuantizeRequest
{
    double ppq = 0.0;             // host position at the block start
    double blockBeats = 0.0;      // length of this block in quarter notes
    double lateWindowBeats = 0.0; // how far behind a boundary the block may start and still fire at it
    double samplesPerBeat = 22050.0;
    int numSamples = 0;
    double gridBeats = 4.0;
    double queuedAtPpq = -1.0; // host position when the start was queued; below 0 = unknown
    bool jumped = false;
};

struct QuantizeStart
{
    bool fires = false;
    double boundaryPpq = 0.0;
    int offset = 0; // sample of this block at which the start sounds
};

/** Whether a queued start fires in this block: at the next boundary when it lies before
    the block's end (at its sample), else at offset 0 for a boundary the block starts just
    behind, when the host jumped or the start was queued before that boundary. */
QuantizeStart findQuantizedStart (const QuantizeRequest& request) noexcept;

/** The phase of the region that `phaseOffsetBeats` points at. */
double phaseFromOffset (const PlaybackGeometry& g, double phaseOffsetBeats) noexcept;

/** Where a lane anchored at `anchorPpq` should be at `ppq`, in samples of its region. */
double anchoredPhase (const PlaybackGeometry& g, double ppq, double anchorPpq, double speed,
                      double phaseOffsetBeats) noexcept;

/** An anchor after a host jump by `drift` quarter notes: moved by the drift rounded to whole
    beats, or `ppq` when there was none (below -1e8). */
double movedAnchor (double anchorPpq, double ppq, double drift) noexcept;

/** Distance of two phases on a loop of `length` samples. */
double circularDistance (double a, double b, double length) noexcept;

/** Short-term loudness in LUFS from a smoothed stereo mean square: -70 for silence, at
    most 6; no K-weighting, no gating. */
float loudnessEstimateFromMeanSquare (double meanSquare) noexcept;
} // namespace deze::loops
