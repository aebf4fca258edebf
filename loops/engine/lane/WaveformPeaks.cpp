/*
 * Reduces a sound to a short row of peak values for drawing, in one pass over the samples and a
 * second over the points to scale them. The scaling has to wait for the first pass because it
 * divides by the largest peak found there.
 */
#include "loops/engine/lane/WaveformPeaks.h"

#include <algorithm>

namespace deze::loops
{
int clampWaveformPointCount (int pointCount) noexcept
{
    return std::clamp (pointCount, 10, 1000);
}

juce::Array<float> computePeakPoints (const juce::AudioBuffer<float>& audio, int pointCount,
                                      const std::function<bool()>& cancelled)
{
    juce::Array<float> points;
    const auto length = static_cast<juce::int64> (audio.getNumSamples());
    if (length <= 0 || audio.getNumChannels() <= 0)
        return points;

    const int n = clampWaveformPointCount (pointCount);
    points.resize (n);
    float largest = 0.0f;
    juce::int64 sinceLook = 0;
    for (int i = 0; i < n; ++i)
    {
        // A look at the cancel every million samples or so: a few milliseconds of work.
        if (cancelled && sinceLook >= (1 << 20))
        {
            sinceLook = 0;
            if (cancelled())
                return {};
        }
        // The products are 64-bit because length is, so long sounds do not overflow them. With
        // fewer samples than points the ranges repeat: 5 samples on 10 points give points 2 and 3
        // both sample 1, since the inner maximum keeps each range at least one sample long.
        const auto from = std::min (length - 1, i * length / n);
        const auto to = std::min (length, std::max (from + 1, (i + 1) * length / n));
        float peak = 0.0f;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            peak = std::max (peak, audio.getMagnitude (ch, static_cast<int> (from), static_cast<int> (to - from)));
        points.setUnchecked (i, peak);
        // Counts samples across channels, so the interval between looks follows the work done
        // rather than the length in time.
        sinceLook += (to - from) * audio.getNumChannels();
        largest = std::max (largest, peak);
    }

    if (largest > 0.0001f)
        for (auto& p : points)
            p = std::clamp (p / largest, 0.0f, 1.0f);
    return points;
}
} // namespace deze::loops
