/*
 * Reduces a sound to a fixed number of bins in two passes. The first gathers extremes and energy
 * across the channels of each bin while tracking the loudest peak; the second divides everything
 * by that one peak, so bins keep their relative levels. A stop request ends the first pass early,
 * leaving raw, unscaled values in the finished bins and zeros in the rest.
 */
#include "ambience/engine/WaveformOverview.h"

#include <algorithm>
#include <cmath>

namespace deze::ambience
{
double computeWaveformOverview (const juce::AudioBuffer<float>& buffer, double sampleRate, WaveformOverview& overview,
                                const std::function<bool()>& stopped)
{
    constexpr int bins = WaveformOverview::numBins;
    // Sized and zeroed before any return, so an empty buffer or an early stop still leaves four
    // full-length vectors.
    for (auto* vector : {&overview.peaks, &overview.peaksMin, &overview.peaksMax, &overview.peaksRms})
        vector->assign ((size_t) bins, 0.0f);

    const auto total = (std::int64_t) buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (total <= 0 || channels <= 0)
        return 0.0;

    // The floor keeps silence from dividing by zero below.
    float largestPeak = 1.0e-4f;
    for (int bin = 0; bin < bins; ++bin)
    {
        if (stopped && stopped())
            return 0.0;
        // The product is taken in 64 bits because bin * total can exceed 32 bits for long sounds.
        // With 320 samples, bins 0 and 1 both cover sample 0.
        const auto start = std::min (total, (std::int64_t) bin * total / bins);
        const auto end = std::min (total, std::max (start + 1, (std::int64_t) (bin + 1) * total / bins));
        double sumOfSquares = 0.0;
        std::int64_t count = 0;
        // Starting from zero keeps lowest <= 0 <= highest, even in a bin whose samples share one
        // sign.
        float lowest = 0.0f, highest = 0.0f;
        for (int channel = 0; channel < channels; ++channel)
        {
            const float* samples = buffer.getReadPointer (channel);
            for (auto i = start; i < end; ++i)
            {
                const float value = samples[i];
                sumOfSquares += (double) value * (double) value;
                lowest = std::min (lowest, value);
                highest = std::max (highest, value);
            }
            // Counts samples of every channel, making the RMS a mean over channels rather than a
            // sum.
            count += end - start;
        }
        const float peak = std::max (std::abs (highest), std::abs (lowest));
        overview.peaks[(size_t) bin] = peak;
        overview.peaksMin[(size_t) bin] = lowest;
        overview.peaksMax[(size_t) bin] = highest;
        overview.peaksRms[(size_t) bin] = count > 0 ? (float) std::sqrt (sumOfSquares / (double) count) : 0.0f;
        largestPeak = std::max (largestPeak, peak);
    }

    const float scale = 1.0f / largestPeak;
    for (int bin = 0; bin < bins; ++bin)
    {
        const auto k = (size_t) bin;
        overview.peaks[k] = std::clamp (overview.peaks[k] * scale, 0.0f, 1.0f);
        overview.peaksMax[k] = std::clamp (overview.peaksMax[k] * scale, 0.0f, 1.0f);
        overview.peaksRms[k] = std::clamp (overview.peaksRms[k] * scale, 0.0f, 1.0f);
        overview.peaksMin[k] = std::clamp (overview.peaksMin[k] * scale, -1.0f, 0.0f);
    }
    return sampleRate > 1000.0 ? (double) total / sampleRate : 0.0;
}
} // namespace deze::ambience
