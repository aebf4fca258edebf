/*
 * Cheap polynomial curves for fades and a sine, and the snapping of notes to a scale. One even
 * polynomial close to a quarter cosine serves both fades and the sine; the snapping searches a
 * root-relative mask outwards from the note. Nothing here keeps state.
 */
#include "sampler/engine/SamplePlayback.h"

#include <algorithm>
#include <cmath>

namespace deze::sampler
{
namespace
{
/** Integer remainder folded into 0..11. */
int pitchClass (int value) noexcept
{
    // The remainder keeps the sign in C++: -1 gives -1, then 11.
    return ((value % 12) + 12) % 12;
}
} // namespace

float fadeOutCurve (float x) noexcept
{
    const float t = std::clamp (x, 0.0f, 1.0f);
    const float a = t * t;
    return 1.0f - 1.2337005f * a + 0.2536695f * a * a - 0.01996896f * a * a * a;
}

float fadeInCurve (float x) noexcept
{
    // Mirrored, the two gains' squares sum to about 1, so a crossfade holds its power.
    return fadeOutCurve (1.0f - std::clamp (x, 0.0f, 1.0f));
}

float fastSine (float x) noexcept
{
    const float u = x - std::floor (x);
    const bool secondHalf = u >= 0.5f;
    // Maps either half cycle to -1..1: x = 0.25 gives a = 0, the peak.
    const float a = 4.0f * (secondHalf ? u - 0.5f : u) - 1.0f;
    const float a2 = a * a;
    const float value = 1.0f - 1.2337005f * a2 + 0.2536695f * a2 * a2 - 0.01996896f * a2 * a2 * a2;
    return secondHalf ? -value : value;
}

//==============================================================================
const std::int32_t scaleMaskTable[numScaleModes][12] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, // chromatic
    {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1}, // major
    {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0}, // natural minor
    {1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0}, // dorian
    {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0}, // minor pentatonic
    {1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0}, // major pentatonic
};

int quantizeToScale (int note, int scaleMode, int scaleRoot) noexcept
{
    const int n = std::clamp (note, 0, 127);
    if (scaleMode < 1 || scaleMode >= numScaleModes)
        return n;

    const auto& mask = scaleMaskTable[scaleMode];
    const int index = pitchClass (n - pitchClass (scaleRoot));
    if (mask[index] == 1)
        return n;

    for (int i = 1; i <= 6; ++i)
    {
        // Down goes first, so ties fall: in major on root 0, 66 becomes 65, not 67.
        if (mask[pitchClass (index - i)] == 1)
            return std::clamp (n - i, 0, 127);
        if (mask[pitchClass (index + i)] == 1)
            return std::clamp (n + i, 0, 127);
    }
    return n;
}
} // namespace deze::sampler
