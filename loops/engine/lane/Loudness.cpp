/*
 * Measures a whole sound's loudness and peak and turns the two numbers into one playback gain. The
 * loudness path designs two filters for the sample rate, runs up to two channels through both in
 * series, and converts the summed mean squares to decibels. Both measures walk the samples in
 * pieces and ask the cancel callback before each piece. Nothing is kept between calls: the caller
 * carries the two results into the gain function.
 */
#include "loops/engine/lane/Loudness.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
namespace
{
// Samples measured between two looks at a cancel: a few milliseconds of work.
constexpr int workSamples = 1 << 18;

// Coefficients only, already divided by a0. The filter memory lives in weightedSquareSum, so one
// pair of filters serves both channels.
struct Biquad
{
    double b0, b1, b2, a1, a2;
};

// The two K-weighting stages, from their analogue prototypes by the bilinear transform.
void kWeightingFor (double fs, Biquad& shelf, Biquad& highpass)
{
    {
        const double k = std::tan (5284.078578647619 / fs); // f0 = 1681.97445095553 Hz
        const double q = 0.707175236955419;
        const double vh = std::pow (10.0, 0.1999921926985);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double a0 = k * k + k / q + 1.0;
        // The gain is 1 at 0 Hz and rises to vh, about 1.585 or +4 dB, at half the sample rate.
        shelf = {(k * k + vb * k / q + vh) / a0, 2.0 * (k * k - vh) / a0, (k * k - vb * k / q + vh) / a0,
                 2.0 * (k * k - 1.0) / a0, (k * k - k / q + 1.0) / a0};
    }
    {
        const double k = std::tan (119.8061151453059 / fs); // f0 = 38.13547087602444 Hz
        const double q = 0.5003270373238773;
        const double a0 = k * k + k / q + 1.0;
        // The numerator terms 1, -2, 1 add up to zero, so a constant offset in the sound settles
        // to nothing.
        highpass = {1.0 / a0, -2.0 / a0, 1.0 / a0, 2.0 * (k * k - 1.0) / a0, (k * k - k / q + 1.0) / a0};
    }
}

// The K-weighted sum of squares of `data`, in pieces of `workSamples` with `cancelled` asked
// between them (the filters carry on from one piece to the next); false once it says so.
bool weightedSquareSum (const float* data, int samples, const Biquad& shelf, const Biquad& highpass,
                        const std::function<bool()>& cancelled, double& sum)
{
    double s1 = 0.0, s2 = 0.0, h1 = 0.0, h2 = 0.0; // transposed direct form II, from rest
    for (int first = 0; first < samples; first += workSamples)
    {
        if (cancelled && cancelled())
            return false;
        const int end = std::min (samples, first + workSamples);
        for (int i = first; i < end; ++i)
        {
            const double x = data[i];
            const double y = shelf.b0 * x + s1;
            s1 = shelf.b1 * x - shelf.a1 * y + s2;
            s2 = shelf.b2 * x - shelf.a2 * y;
            const double z = highpass.b0 * y + h1;
            h1 = highpass.b1 * y - highpass.a1 * z + h2;
            h2 = highpass.b2 * y - highpass.a2 * z;
            // Adds to the caller's value, which therefore has to start at zero.
            sum += z * z;
        }
    }
    return true;
}
} // namespace

float measureLoudnessLufs (const juce::AudioBuffer<float>& audio, double sampleRate,
                           const std::function<bool()>& cancelled)
{
    const int samples = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    if (samples <= 0 || channels <= 0)
        return -70.0f;

    // This also keeps a rate of 0 out of the divisions in kWeightingFor.
    const double fs = sampleRate < 8000.0 ? 44100.0 : sampleRate;
    Biquad shelf{}, highpass{};
    kWeightingFor (fs, shelf, highpass);

    double left = 0.0, right = 0.0;
    if (!weightedSquareSum (audio.getReadPointer (0), samples, shelf, highpass, cancelled, left))
        return -70.0f;
    if (channels > 1 && !weightedSquareSum (audio.getReadPointer (1), samples, shelf, highpass, cancelled, right))
        return -70.0f;
    double sum = left / samples;
    // The mono case adds the sum to itself, so a mono sound measures the same as a stereo one with
    // that signal in both channels.
    sum += channels > 1 ? right / samples : sum;

    // Written as a negation so that a NaN sum also ends here.
    if (!(sum >= 1.0e-12))
        return -70.0f;
    return static_cast<float> (10.0 * std::log10 (sum) - 0.691);
}

float measurePeakLevel (const juce::AudioBuffer<float>& audio, const std::function<bool()>& cancelled)
{
    float peak = 0.0f;
    const int samples = audio.getNumSamples();
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int first = 0; first < samples; first += workSamples)
        {
            // A cancelled measure returns the peak of the pieces finished so far.
            if (cancelled && cancelled())
                return peak;
            peak = std::max (peak, audio.getMagnitude (ch, first, std::min (workSamples, samples - first)));
        }
    return peak;
}

float normalisationGainFor (int loudnessMode, float loudnessLufs, float peakLevel)
{
    // The -69 limit also catches the -70 returned for silence or a cancelled measure.
    if ((loudnessMode != 1 && loudnessMode != 2) || loudnessLufs <= -69.0f)
        return 1.0f;

    const float target = loudnessMode == 1 ? -14.0f : -18.0f;
    // In mode 1 a sound at -20 LUFS gets +6 dB, a gain of about 2. With a peak of 0.8 that would
    // reach 1.6, so the gain drops to 0.95 / 0.8 = 1.19.
    const float changeDb = std::clamp (target - loudnessLufs, -24.0f, 10.0f);
    float gain = std::pow (10.0f, changeDb / 20.0f);
    if (peakLevel > 0.001f && gain * peakLevel > 0.95f)
        gain = 0.95f / peakLevel;
    // +10 dB is a gain of 3.16 and -24 dB one of 0.063, so the lower bound acts only when the peak
    // limit goes below it, for peaks above 95.
    return std::clamp (gain, 0.01f, 4.0f);
}
} // namespace deze::loops
