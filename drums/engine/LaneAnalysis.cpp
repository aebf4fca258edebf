/*
 * Reduces a decoded sound to small display and editing data: a normalised overview in bins, the
 * fraction where its first attack begins, and a 64-value digest of overview peaks. The functions
 * share no state; the peaks list filled by the first can be passed to the last. Stereo is folded
 * by the louder channel for peaks and attack, and by mean energy for the RMS.
 */
#include "drums/engine/LaneAnalysis.h"

#include <algorithm>
#include <cmath>

namespace deze::drums
{
double computeLanePeaks (const juce::AudioBuffer<float>& sample, double sampleRate, LanePeaks& out)
{
    const int frames = sample.getNumSamples();
    const int channels = sample.getNumChannels();
    const double duration = (sampleRate > 1000.0 && frames > 0) ? (double) frames / sampleRate : 0.0;

    for (auto* list : {&out.peaks, &out.peaksMin, &out.peaksMax, &out.peaksRms})
        list->assign ((size_t) numPeakBins, 0.0f);
    if (frames <= 0 || channels <= 0)
        return duration;

    const float* left = sample.getReadPointer (0);
    const float* right = channels > 1 ? sample.getReadPointer (1) : nullptr;
    float loudest = 0.0f;
    for (int k = 0; k < numPeakBins; ++k)
    {
        // The product is 64-bit because bin 799 of a 10,000,000 frame sound would overflow an int.
        // In a sound of 100 frames, bin 9 starts at 900 / 800 = 1 and ends at 2, so it shows frame
        // 1 as its neighbours do.
        const int begin = (int) ((juce::int64) k * frames / numPeakBins);
        const int end = std::min (frames, std::max (begin + 1, (int) ((juce::int64) (k + 1) * frames / numPeakBins)));
        float minimum = 1.0f, maximum = -1.0f, peak = 0.0f;
        double energy = 0.0;
        for (int i = begin; i < end; ++i)
        {
            float v, a;
            if (right != nullptr)
            {
                const float l = left[i], r = right[i];
                const float mid = (l + r) * 0.5f;
                a = std::max (std::abs (l), std::abs (r));
                // Opposite channels would cancel in the mid: 0.5 and -0.5 give mid 0 but a level
                // of 0.5, so the drawn value is raised to 0.46. The mid supplies the sign.
                v = mid >= 0.0f ? std::max (0.92f * a, mid) : std::min (-0.92f * a, mid);
                energy += ((double) l * l + (double) r * r) * 0.5;
            }
            else
            {
                v = left[i];
                a = std::abs (v);
                energy += (double) v * v;
            }
            minimum = std::min (minimum, v);
            maximum = std::max (maximum, v);
            peak = std::max (peak, a);
        }
        const int count = end - begin;
        if (count <= 0)
            continue;
        out.peaksMin[(size_t) k] = minimum;
        out.peaksMax[(size_t) k] = maximum;
        out.peaks[(size_t) k] = peak;
        out.peaksRms[(size_t) k] = (float) std::sqrt (energy / count);
        loudest = std::max (loudest, peak);
    }

    // The floor keeps a nearly silent sound looking quiet: a loudest peak of 0.005 is drawn at
    // 0.25, not at full height.
    const float norm = std::max (loudest, 0.02f);
    for (int k = 0; k < numPeakBins; ++k)
    {
        out.peaks[(size_t) k] = juce::jlimit (0.0f, 1.0f, out.peaks[(size_t) k] / norm);
        out.peaksRms[(size_t) k] = juce::jlimit (0.0f, 1.0f, out.peaksRms[(size_t) k] / norm);
        out.peaksMin[(size_t) k] = juce::jlimit (-1.0f, 1.0f, out.peaksMin[(size_t) k] / norm);
        out.peaksMax[(size_t) k] = juce::jlimit (-1.0f, 1.0f, out.peaksMax[(size_t) k] / norm);
    }
    return duration;
}

float findLaneAttackStart (const juce::AudioBuffer<float>& sample, double sampleRate) noexcept
{
    const int frames = sample.getNumSamples();
    const int channels = sample.getNumChannels();
    if (frames <= 64 || channels <= 0)
        return 0.0f;

    const float* left = sample.getReadPointer (0);
    const float* right = sample.getReadPointer (channels > 1 ? 1 : 0);
    auto level = [&] (int i) { return std::max (std::abs (left[i]), std::abs (right[i])); };

    float peak = 0.0f;
    for (int i = 0; i < frames; ++i)
        peak = std::max (peak, level (i));
    if (!(peak >= 0.004f))
        return 0.0f;

    // A peak of 0.5 gives a threshold of 0.0075; a peak of 0.1 would give 0.0015 and is raised to
    // 0.004.
    const float threshold = std::max (0.015f * peak, 0.004f);
    int first = 0;
    while (first < frames && level (first) < threshold)
        ++first;
    if (first == 0 || first >= frames)
        return 0.0f;

    const int start = std::max (0, first - (int) (sampleRate * 0.001));
    // At 48000 Hz the start must lie past sample 120. An attack found at frame 1048 of 10000 moves
    // back 48 frames to 1000 and returns 0.1.
    if ((int) (sampleRate * 0.0025) < start && start < (int) (frames * 0.65))
        return std::min (0.65f, (float) start / (float) frames);
    return 0.0f;
}

std::array<float, 64> reduceOverviewTo64 (const std::vector<float>& peaks) noexcept
{
    std::array<float, 64> reduced{};
    const int n = (int) peaks.size();
    if (n == 0)
        return reduced;
    for (int k = 0; k < 64; ++k)
    {
        // With 800 peaks, value 1 covers bins 12 to 24. With fewer than 64 peaks, one peak serves
        // several values.
        const int begin = k * n / 64;
        const int end = std::min (n, std::max (begin + 1, (k + 1) * n / 64));
        float value = 0.0f;
        for (int i = begin; i < end; ++i)
            value = std::max (value, peaks[(size_t) i]);
        reduced[(size_t) k] = value;
    }
    return reduced;
}
} // namespace deze::drums
