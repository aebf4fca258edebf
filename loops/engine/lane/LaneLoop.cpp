#include "loops/engine/lane/Lane.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
namespace
{
constexpr int seamSamples = 96;      // crossfade half-width on each side of the seam
constexpr int wholeFadeSamples = 64; // fade-out of a whole forward buffer without a partner
constexpr int minCrossfadeRegion = 400;
constexpr double halfPi = 1.5707963267948966;
} // namespace

void Lane::readLoopFrame (int startSample, int endSample, double phase, bool looping, bool reverse, float& left,
                          float& right) const noexcept
{
    readLoopFrameFrom (audio, startSample, endSample, phase, looping, reverse, left, right);
}

void readLoopFrameFrom (const juce::AudioBuffer<float>& audio, int startSample, int endSample, double phase,
                        bool looping, bool reverse, float& left, float& right) noexcept
{
    left = right = 0.0f;
    const int n = audio.getNumSamples();
    const int len = endSample - startSample;
    if (n <= 0 || len <= 0 || audio.getNumChannels() <= 0 || !std::isfinite (phase))
        return;

    auto c = static_cast<long long> (std::floor (phase));
    if (looping && (c < 0 || c >= len)) // the divisions only when the phase is outside the region
        c = ((c % len) + len) % len;
    else if (c < 0 || c >= len)
        return;

    const auto* l = audio.getReadPointer (0);
    const auto* r = audio.getNumChannels() > 1 ? audio.getReadPointer (1) : l;
    auto inBuffer = [n] (long long index) { return index >= 0 && index < n; };

    const long long index = std::clamp<long long> (reverse ? endSample - c - 1 : startSample + c, 0, n - 1);
    left = l[index];
    right = r[index];

    if (!looping || len < minCrossfadeRegion)
        return;

    const bool partial = startSample != 0 || endSample < n || reverse;

    if (c >= len - seamSamples)
    {
        // End zone: blend towards the samples that lead into the loop start.
        const long long partner = reverse ? endSample + (len - c) - 1 : startSample - (len - c);
        if (inBuffer (partner))
        {
            const double a = static_cast<double> (c - len + seamSamples) / (2.0 * seamSamples) * halfPi;
            left = static_cast<float> (std::cos (a) * left + std::sin (a) * l[partner]);
            right = static_cast<float> (std::cos (a) * right + std::sin (a) * r[partner]);
        }
        else if (partial)
        {
            const auto g =
                static_cast<float> (std::cos (static_cast<double> (c - len + seamSamples) / seamSamples * halfPi));
            left *= g;
            right *= g;
        }
        else if (c >= len - wholeFadeSamples)
        {
            const auto g = static_cast<float> (
                std::cos (static_cast<double> (c - len + wholeFadeSamples) / wholeFadeSamples * halfPi));
            left *= g;
            right *= g;
        }
    }
    else if (c < seamSamples)
    {
        // Start zone: blend from the natural continuation past the seam into the loop.
        const long long partner = reverse ? startSample - c - 1 : endSample + c;
        if (partial && inBuffer (partner))
        {
            const double a = (static_cast<double> (c) / (2.0 * seamSamples) + 0.5) * halfPi;
            left = static_cast<float> (std::sin (a) * left + std::cos (a) * l[partner]);
            right = static_cast<float> (std::sin (a) * right + std::cos (a) * r[partner]);
        }
        else if (reverse)
        {
            const auto g = static_cast<float> (std::sin (static_cast<double> (c) / seamSamples * halfPi));
            left *= g;
            right *= g;
        }
    }
}

void readLoopFramesFrom (const juce::AudioBuffer<float>& audio, int startSample, int endSample, double first, int count,
                         bool looping, bool reverse, float* left, float* right) noexcept
{
    const int n = audio.getNumSamples();
    const int len = endSample - startSample;
    const bool plainCopies = !reverse && n > 0 && len > 0 && audio.getNumChannels() > 0 && std::isfinite (first) &&
                             first == std::floor (first) && std::fabs (first) < 1.0e15;
    // The part of the region where readLoopFrameFrom takes the sample as it stands.
    const bool seams = looping && len >= minCrossfadeRegion;
    const long long plainStart = seams ? seamSamples : 0;
    const long long plainEnd = seams ? len - seamSamples : len;

    int i = 0;
    while (i < count)
    {
        if (plainCopies)
        {
            const auto c = (long long) first + i;
            const long long index = startSample + c;
            if (c >= plainStart && c < plainEnd && index >= 0 && index < n)
            {
                const auto run = (int) std::min<long long> ({(long long) (count - i), plainEnd - c, n - index});
                const auto* l = audio.getReadPointer (0) + index;
                const auto* r =
                    (audio.getNumChannels() > 1 ? audio.getReadPointer (1) : audio.getReadPointer (0)) + index;
                std::copy (l, l + run, left + i);
                std::copy (r, r + run, right + i);
                i += run;
                continue;
            }
        }
        readLoopFrameFrom (audio, startSample, endSample, first + i, looping, reverse, left[i], right[i]);
        ++i;
    }
}

void Lane::describeLoop (bool smartLoop, double referenceBpm, double& beats, double& lengthSamples,
                         double& loopBpm) const noexcept
{
    const int samples = audio.getNumSamples();
    if (samples <= 0 || isOneShot || !isLoop.load())
    {
        beats = 4.0;
        lengthSamples = samples;
        loopBpm = 0.0;
        return;
    }

    if (smartLoop)
    {
        const double analysed = loopLengthSamples.load();
        lengthSamples = analysed > 1000.0 && analysed <= samples ? analysed : static_cast<double> (samples);
        const double analysedBeats = loopBeats.load();
        beats = analysedBeats < 1.0 ? 4.0 : analysedBeats;
        const double inferred = inferredBpm.load();
        loopBpm = inferred > 20.0 ? inferred : (referenceBpm > 20.0 ? referenceBpm : 120.0);
        return;
    }

    lengthSamples = samples;
    beats = std::max (1.0, taggedBeats.load());
    loopBpm = taggedBpm;
}
} // namespace deze::loops
