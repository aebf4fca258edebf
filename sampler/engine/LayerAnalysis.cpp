/*
 * Prepares a decoded sound for playback and display: it cuts silence at the start, measures level
 * and peak, derives a playback gain from them and reduces the waveform to bins. The functions
 * share no state. Only trimLeadingSilence changes the audio, so measurements taken before it
 * describe the untrimmed sound. The results of measureLoudnessDb and measurePeakLevel are the
 * inputs computeLoudnessGain expects.
 */
#include "sampler/engine/LayerAnalysis.h"

#include <algorithm>
#include <cmath>

namespace deze::sampler
{
void trimLeadingSilence (juce::AudioBuffer<float>& sample, double sampleRate)
{
    const int frames = sample.getNumSamples();
    const int channels = sample.getNumChannels();
    if (channels < 1)
        return;
    // Looks at no more than the first 45 ms or a quarter of the sound, whichever is shorter. A
    // sound that stays quiet for longer than this window is left untrimmed.
    const int window = std::min ((int) (0.045 * sampleRate), frames / 4);
    int firstLoud = -1;
    for (int i = 0; i < window && firstLoud < 0; ++i)
        for (int channel = 0; channel < channels; ++channel)
            if (std::abs (sample.getSample (channel, i)) > 0.0025f)
            {
                firstLoud = i;
                break;
            }
    if (firstLoud < 0)
        return;
    // Four frames before the onset are kept. An onset at frame 20 gives start 16 and no cut, while
    // frame 21 gives 17 and is cut, provided at least 129 frames remain.
    const int start = std::max (0, firstLoud - 4);
    if (start < 17 || frames - start < 129)
        return;

    juce::AudioBuffer<float> trimmed;
    try
    {
        // The sample is replaced only after the copy is complete, so a failed allocation leaves it
        // intact.
        trimmed.setSize (channels, frames - start);
    }
    catch (const std::bad_alloc&)
    {
        return; // keep the sound as read rather than lose it
    }
    for (int channel = 0; channel < channels; ++channel)
        trimmed.copyFrom (channel, 0, sample, channel, start, frames - start);
    sample = std::move (trimmed);
}

float measureLoudnessDb (const juce::AudioBuffer<float>& sample, double sampleRate)
{
    const int frames = sample.getNumSamples();
    const int channels = sample.getNumChannels();
    // The mean square does not depend on the rate: a sound at 8 kHz or below is measured like
    // any other (taking such a sound as -18 dB played it up to 8 dB off its level).
    if (frames < 64 || channels < 1 || !(sampleRate > 0.0))
        return -18.0f;
    // Long sounds are sampled sparsely to bound the work: 100000 frames give a step of 12, so
    // about 8300 frames are read. Below 16384 frames every frame counts.
    int step = frames / 8192;
    if (step < 2)
        step = 1;
    double sum = 0.0;
    long counted = 0;
    for (int i = 0; i < frames; i += step)
    {
        double meanSquare = 0.0;
        for (int channel = 0; channel < channels; ++channel)
        {
            const double x = sample.getSample (channel, i);
            meanSquare += x * x;
        }
        meanSquare /= channels;
        // Near-silent frames (mean square at or below -70 dB) are left out of both sum and count,
        // so pauses and long tails do not pull the level down.
        if (meanSquare > 1.0e-7)
        {
            sum += meanSquare;
            ++counted;
        }
    }
    if (counted == 0)
        return -40.0f;
    return (float) std::clamp (10.0 * std::log10 (sum / (double) counted) - 0.691, -50.0, 0.0);
}

float measurePeakLevel (const juce::AudioBuffer<float>& sample)
{
    float peak = 0.0f;
    for (int channel = 0; channel < sample.getNumChannels(); ++channel)
        peak = std::max (peak, sample.getMagnitude (channel, 0, sample.getNumSamples()));
    // Silence or an empty buffer yields 0.001, never 0.
    return std::max (0.001f, peak);
}

double computeSamplePeaks (const juce::AudioBuffer<float>& sample, double sampleRate, SamplePeaks& peaks)
{
    constexpr int bins = SamplePeaks::binCount;
    const int n = sample.getNumSamples();
    const int channels = sample.getNumChannels();
    const double duration = sampleRate > 1000.0 && n >= 1 ? (double) n / sampleRate : 0.0;
    // Sized and zeroed before the early return, so an empty sound still leaves full-length arrays
    // and no values from an earlier call.
    peaks.peaks.assign ((size_t) bins, 0.0f);
    peaks.peaksMin.assign ((size_t) bins, 0.0f);
    peaks.peaksMax.assign ((size_t) bins, 0.0f);
    peaks.peaksRms.assign ((size_t) bins, 0.0f);
    if (n < 1 || channels < 1)
        return duration;

    const float* left = sample.getReadPointer (0);
    const float* right = channels > 1 ? sample.getReadPointer (1) : nullptr;
    // The floor prevents a division by zero and keeps near-silence from being stretched to full
    // height.
    float norm = 1.0e-4f;
    for (int k = 0; k < bins; ++k)
    {
        // The product is 64-bit because bin times frame count can exceed an int. With fewer frames
        // than bins, neighbouring bins share a frame.
        const int begin = (int) ((juce::int64) k * n / bins);
        const int end = std::min (n, std::max (begin + 1, (int) ((juce::int64) (k + 1) * n / bins)));
        if (begin >= end)
            continue; // a bin without frames stays 0
        float low = 1.0f, high = -1.0f, peak = 0.0f;
        double squares = 0.0;
        for (int i = begin; i < end; ++i)
        {
            if (right == nullptr)
            {
                const float x = left[i];
                low = std::min (low, x);
                high = std::max (high, x);
                peak = std::max (peak, std::abs (x));
                squares += (double) x * x;
            }
            else
            {
                const float l = left[i], r = right[i];
                const float mid = 0.5f * (l + r);
                const float louder = std::max (std::abs (l), std::abs (r));
                // Channels of opposite sign would cancel in the plain average, so the louder one
                // sets a minimum size: 0.8 and -0.6 average 0.1 but draw as 0.736.
                const float value = mid >= 0.0f ? std::max (mid, 0.92f * louder) : std::min (mid, -0.92f * louder);
                low = std::min (low, value);
                high = std::max (high, value);
                peak = std::max (peak, louder);
                squares += 0.5 * ((double) l * l + (double) r * r);
            }
        }
        peaks.peaksMin[(size_t) k] = low;
        peaks.peaksMax[(size_t) k] = high;
        peaks.peaks[(size_t) k] = peak;
        peaks.peaksRms[(size_t) k] = (float) std::sqrt (squares / (end - begin));
        norm = std::max ({norm, std::abs (low), std::abs (high), peak});
    }

    // One scale for all four arrays keeps peak, RMS and extremes in proportion to each other.
    const float scale = 1.0f / norm;
    for (int k = 0; k < bins; ++k)
    {
        peaks.peaks[(size_t) k] = std::clamp (peaks.peaks[(size_t) k] * scale, 0.0f, 1.0f);
        peaks.peaksRms[(size_t) k] = std::clamp (peaks.peaksRms[(size_t) k] * scale, 0.0f, 1.0f);
        peaks.peaksMin[(size_t) k] = std::clamp (peaks.peaksMin[(size_t) k] * scale, -1.0f, 1.0f);
        peaks.peaksMax[(size_t) k] = std::clamp (peaks.peaksMax[(size_t) k] * scale, -1.0f, 1.0f);
    }
    return duration;
}

float computeLoudnessGain (int luftsMode, float loudnessDb, float peakLevel)
{
    // The negated comparison also sends a NaN loudness to unity gain.
    if (luftsMode == 0 || !(loudnessDb > -65.0f))
        return 1.0f;
    const float target = luftsMode == 2 ? -18.0f : -14.0f;
    const float db = std::clamp (target - loudnessDb, -14.0f, 10.0f);
    // The limit holds back boosts only and never drops below 1. In mode 1, -20 dB asks for +6 dB,
    // a gain of about 2, but a peak of 0.7 caps it at 1.4.
    const float limit = std::max (1.0f, 0.98f / std::max (peakLevel, 0.05f));
    return std::min (limit, std::pow (10.0f, db / 20.0f));
}

std::vector<float> reducePeaks (const std::vector<float>& peaks, int count)
{
    const int n = (int) peaks.size();
    if (n == 0 || count <= 0)
        return {};
    std::vector<float> reduced ((size_t) count, 0.0f);
    for (int k = 0; k < count; ++k)
    {
        // Ten peaks reduced to four cover 0-1, 2-4, 5-6 and 7-9. Asking for more values than there
        // are repeats some.
        const int begin = (int) ((juce::int64) k * n / count);
        const int end = std::min (n, std::max (begin + 1, (int) ((juce::int64) (k + 1) * n / count)));
        float largest = 0.0f;
        for (int i = begin; i < end; ++i)
            largest = std::max (largest, peaks[(size_t) i]);
        reduced[(size_t) k] = largest;
    }
    return reduced;
}

juce::String layerRootNoteName (int midiNote)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int note = std::clamp (midiNote, 0, 127);
    // Octaves are numbered so that note 60 is C3; 0 is C-2 and 127 is G8.
    return juce::String (names[note % 12]) + juce::String (note / 12 - 2);
}
} // namespace deze::sampler
