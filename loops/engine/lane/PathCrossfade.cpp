/*
 * Mixes a recorded stereo tail under new output, block by block. The tail must be in the record
 * before the fade starts; the remaining count then carries the position from one apply call to the
 * next.
 */
#include "loops/engine/lane/PathCrossfade.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
void PathCrossfade::start (int newLength) noexcept
{
    length = std::clamp (newLength, 1, maxLength);
    remaining = length;
}

void PathCrossfade::apply (float* left, float* right, int count) noexcept
{
    const int n = std::min (count, remaining);
    for (int i = 0; i < n; ++i)
    {
        // With length 480 and 224 remaining, this block resumes at k = 256.
        const int k = length - remaining + i;
        // Raised cosine from 1 to 0 over the crossfade, sampled half a step in.
        const float fadeOut = 0.5f + 0.5f * std::cos (3.14159265f * ((float) k + 0.5f) / (float) length);
        const float fadeIn = 1.0f - fadeOut;
        left[i] = left[i] * fadeIn + samples[0][(std::size_t) k] * fadeOut;
        right[i] = right[i] * fadeIn + samples[1][(std::size_t) k] * fadeOut;
    }
    remaining -= n;
}
} // namespace deze::loops
