#pragma once

#include <cstddef>
#include <vector>

namespace deze::ambience
{
/** One point of the page's custom orbit path, coordinates 0..1. */
struct OrbitPoint
{
    float x = 0.0f;
    float y = 0.0f;
};

/** The most points a custom orbit path keeps; further points are dropped. */
constexpr size_t maxOrbitPathPoints = 512;

/** Number of orbit shapes after "none": 1..5 fixed figures, 6 the custom path. */
constexpr int customOrbitShape = 6;

/** Moves the morph point (x, y) along orbit `shape` at `phase` (in cycles; only its fraction
    counts) and writes the result, each coordinate within 0..1. Shape 0 or less leaves the
    point where the page put it; shape 6 walks the custom `path` as a closed loop of straight
    segments when it holds two or more points, and otherwise moves like shape 5. Audio thread
    (per sample) or a stem render's thread: no allocation; the caller holds the lock that
    guards `path`. */
void orbitPosition (int shape, double phase, float x, float y, const std::vector<OrbitPoint>& path, float& outX,
                    float& outY) noexcept;

/** Equal-power bilinear gains of layers A (0, 0), B (1, 0), C (0, 1) and D (1, 1) for the morph
    point (x, y), each coordinate clamped to 0..1: the squares sum to 1. Returns D's weight.
    Any thread, no allocation. */
float morphWeights (float x, float y, float weights[4]) noexcept;

/** Length in beats of sync division `index`: 32, 16, 8, 4, 2, 1, 2/3, 1/2, 3/4, 1/4 for 0..9;
    a negative index gives 32, one above 9 gives 1/4. Any thread. */
double syncDivisionBeats (int index) noexcept;
} // namespace deze::ambience
