#include "loops/engine/lane/Lane.h"

#include "loops/engine/lane/Lagrange.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
namespace
{
constexpr double halfPi = 1.5707963267948966;

// Seam widths are clamped into the edges' reach.
int seamWidth (int seamSamples) noexcept
{
    return std::clamp (seamSamples, 1, maxLoopSeamSamples);
}

// Regions shorter than this (400 samples at the 96-sample width of 48 kHz) play their wrap as
// it stands.
int minimumCrossfadeRegion (int seamSamples) noexcept
{
    return (400 * seamSamples + loopSeamSamples - 1) / loopSeamSamples;
}

// A region without edges of its own blends only with its own samples.
const LoopSeamEdges noEdges{};
} // namespace

void Lane::readLoopFrame (int startSample, int endSample, double phase, bool looping, bool reverse, float& left,
                          float& right) const noexcept
{
    readLoopFrameFrom (audio, startSample, endSample, phase, looping, reverse, left, right, seamEdgesForAudio(),
                       loopSeamSamplesAt (audioSampleRate.load()));
}

const LoopSeamEdges* Lane::seamEdgesForAudio() const noexcept
{
    return seamEdges.matches (audio) ? &seamEdges : nullptr;
}

void Lane::refreshSeamEdges() noexcept
{
    if (!seamEdges.matches (audio))
        computeLoopSeamEdges (audio, seamEdges, &leadIn);
}

void readLoopFrameFrom (const juce::AudioBuffer<float>& audio, int startSample, int endSample, double phase,
                        bool looping, bool reverse, float& left, float& right, const LoopSeamEdges* edges,
                        int seamSamples) noexcept
{
    seamSamples = seamWidth (seamSamples);
    left = right = 0.0f;
    const int n = audio.getNumSamples();
    const int len = endSample - startSample;
    if (n <= 0 || len <= 0 || audio.getNumChannels() <= 0 || !std::isfinite (phase))
        return;

    // What a resampled sound rings into just before its first sample (see LoopLeadIn), at
    // `index` < 0 of the buffer; 0 elsewhere and without it.
    auto leadInAt = [edges, reverse] (long long index, int ch) -> float
    {
        if (edges == nullptr || reverse || index >= 0 || -1 - index >= edges->leadIn.length)
            return 0.0f;
        return edges->leadIn.samples[ch][-1 - index];
    };

    auto c = static_cast<long long> (std::floor (phase));
    if (looping && (c < 0 || c >= len)) // the divisions only when the phase is outside the region
        c = ((c % len) + len) % len;
    else if (c < 0 || c >= len)
    {
        // Before the start of a sound that is not looping: its lead-in, then silence.
        if (c < 0)
        {
            left = leadInAt (startSample + c, 0);
            right = leadInAt (startSample + c, 1);
        }
        return;
    }

    const auto* l = audio.getReadPointer (0);
    const auto* r = audio.getNumChannels() > 1 ? audio.getReadPointer (1) : l;

    const long long index = std::clamp<long long> (reverse ? endSample - c - 1 : startSample + c, 0, n - 1);
    left = l[index];
    right = r[index];

    if (!looping || len < minimumCrossfadeRegion (seamSamples) || (c >= seamSamples && c < len - seamSamples))
        return;

    // A loop whose end already runs into its start plays through the wrap as it is. A quiet
    // end before a hit on the loop's start fades out just before the wrap, so the hit stays
    // exactly as it was, and the hit's lead-in (what a resampled hit rings into ahead of it)
    // plays over the faded end, as it does ahead of the same hit anywhere else in the loop.
    // Any other seam is crossfaded with equal power: the sound that led into the loop start
    // fades in before the wrap and the sound that followed the loop end fades out after it,
    // both taken from the buffer or, past its ends, from its predicted continuation.
    const auto seam = loopSeamKind (audio, std::max (0, startSample), std::min (n, endSample), reverse);
    if (seam == LoopSeam::meets)
        return;
    if (seam == LoopSeam::onset)
    {
        if (c >= len - seamSamples)
        {
            const auto g =
                static_cast<float> (std::cos (static_cast<double> (c - len + seamSamples + 1) / seamSamples * halfPi));
            left *= g;
            right *= g;
            const long long before = startSample - (len - c);
            left += leadInAt (before, 0);
            right += leadInAt (before, 1);
        }
        return;
    }

    const LoopSeamEdges& extension = edges != nullptr ? *edges : noEdges;
    float partnerLeft = 0.0f, partnerRight = 0.0f;
    auto partnerAt = [&] (long long partner) {
        return extension.sampleAt (audio, 0, partner, partnerLeft) &&
               extension.sampleAt (audio, 1, partner, partnerRight);
    };

    if (c >= len - seamSamples)
    {
        // End zone: blend towards the samples that lead into the loop start.
        const long long partner = reverse ? endSample + (len - c) - 1 : startSample - (len - c);
        if (partnerAt (partner))
        {
            const double a = static_cast<double> (c - len + seamSamples) / (2.0 * seamSamples) * halfPi;
            left = static_cast<float> (std::cos (a) * left + std::sin (a) * partnerLeft);
            right = static_cast<float> (std::cos (a) * right + std::sin (a) * partnerRight);
        }
    }
    else
    {
        // Start zone: blend from the natural continuation past the seam into the loop.
        const long long partner = reverse ? startSample - c - 1 : endSample + c;
        if (partnerAt (partner))
        {
            const double a = (static_cast<double> (c) / (2.0 * seamSamples) + 0.5) * halfPi;
            left = static_cast<float> (std::sin (a) * left + std::cos (a) * partnerLeft);
            right = static_cast<float> (std::sin (a) * right + std::cos (a) * partnerRight);
        }
    }
}

void readLoopFramesFrom (const juce::AudioBuffer<float>& audio, int startSample, int endSample, double first, int count,
                         bool looping, bool reverse, float* left, float* right, const LoopSeamEdges* edges,
                         int seamSamples) noexcept
{
    seamSamples = seamWidth (seamSamples);
    const int n = audio.getNumSamples();
    const int len = endSample - startSample;
    const bool plainCopies = !reverse && n > 0 && len > 0 && audio.getNumChannels() > 0 && std::isfinite (first) &&
                             first == std::floor (first) && std::fabs (first) < 1.0e15;
    // The part of the region where readLoopFrameFrom takes the sample as it stands.
    const bool seams = looping && len >= minimumCrossfadeRegion (seamSamples);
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
        readLoopFrameFrom (audio, startSample, endSample, first + i, looping, reverse, left[i], right[i], edges,
                           seamSamples);
        ++i;
    }
}

int interpolationSpan (double first, double step, int count) noexcept
{
    if (count <= 0)
        return 0;
    return (int) (std::floor (first + (count - 1) * step) - std::floor (first)) + 6;
}

void readInterpolatedFramesFrom (const juce::AudioBuffer<float>& audio, int startSample, int endSample, double first,
                                 double step, int count, bool looping, bool reverse, const LoopSeamEdges* edges,
                                 float* scratchLeft, float* scratchRight, int scratchSize, float* left, float* right,
                                 int seamSamples) noexcept
{
    if (count <= 0)
        return;
    if (step == 1.0 && first == std::floor (first))
    {
        readLoopFramesFrom (audio, startSample, endSample, first, count, looping, reverse, left, right, edges,
                            seamSamples);
        return;
    }

    // In pieces whose source frames fit the scratch (a step near 1 needs one piece).
    const int perPiece = std::max (1, (int) ((scratchSize - 7) / std::max (std::abs (step), 1.0e-6)));
    for (int done = 0; done < count;)
    {
        const int k = std::min (count - done, perPiece);
        const double p0 = first + done * step;
        const double base = std::floor (p0);
        const int span = std::min (scratchSize, interpolationSpan (p0, step, k));
        readLoopFramesFrom (audio, startSample, endSample, base - 2.0, span, looping, reverse, scratchLeft,
                            scratchRight, edges, seamSamples);
        for (int i = 0; i < k; ++i)
        {
            const double p = p0 + i * step - base;
            const double whole = std::floor (p);
            const int at = std::clamp ((int) whole, 0, span - 6);
            const auto w = lagrangeWeights (p - whole);
            double l = 0.0, r = 0.0;
            for (int j = 0; j < 6; ++j)
            {
                l += w[(size_t) j] * scratchLeft[at + j];
                r += w[(size_t) j] * scratchRight[at + j];
            }
            left[done + i] = (float) l;
            right[done + i] = (float) r;
        }
        done += k;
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
