#pragma once

#include <array>

namespace deze::loops
{
/** The last output of a lane's previous playback path, faded out under the new one.

    When a lane's stretcher is re-primed because its delay changed (another rate, or a move
    between the direct and the stretched path), the old path's next few milliseconds are
    rendered once into this record and faded out while the new path fades in over the
    following blocks, so the change neither leaves a gap nor clicks. The storage is part of
    the lane: nothing is allocated after construction.

    Audio thread only (under the engine spin lock); never allocates, locks or throws.
*/
class PathCrossfade
{
public:
    /** The longest crossfade in samples (5 ms up to a rate of 204.8 kHz). */
    static constexpr int maxLength = 1024;

    /** Storage for the old path's output: `maxLength` samples of one channel (0 or 1). */
    float* oldOutput (int channel) noexcept { return samples[(std::size_t) (channel & 1)].data(); }

    /** Starts fading out the first `length` samples written to `oldOutput` (clamped to
        1 .. maxLength). */
    void start (int length) noexcept;

    /** Forgets a crossfade in progress (the position jumped). */
    void cancel() noexcept { remaining = 0; }

    bool isActive() const noexcept { return remaining > 0; }

    /** Blends the next `count` samples of the new path in place: the old output fades out
        and the new one in with complementary raised-cosine gains (their sum is 1). Samples
        after the end of the crossfade are left alone. */
    void apply (float* left, float* right, int count) noexcept;

private:
    std::array<std::array<float, maxLength>, 2> samples{};
    int length = 0;
    int remaining = 0;
};
} // namespace deze::loops
