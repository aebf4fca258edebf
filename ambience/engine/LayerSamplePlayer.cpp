/*
 * Produces one output sample per call from a trimmed loop, with position as the state carried
 * between calls. Each call derives the region, crossfade length and loop length afresh, folds
 * position into that loop, then reads one point or, near the loop's end, blends two. Changed trims
 * or pitch therefore take effect on the next sample.
 */
#include "ambience/engine/LayerSamplePlayer.h"

#include "ambience/engine/AmbienceDsp.h"

#include <algorithm>
#include <cmath>

namespace deze::ambience
{
void LayerSamplePlayer::process (const juce::AudioBuffer<float>& buffer, double sourceRate, double hostRate,
                                 double trimStart, double trimEnd, double pitchSemitones, bool reverse, float& outLeft,
                                 float& outRight) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples < 64 || buffer.getNumChannels() < 1)
    {
        outLeft = 0.0f;
        outRight = 0.0f;
        return;
    }

    // With s held to 0.88, s + 0.08 is at most 0.96, so the raised end cannot pass the last
    // sample.
    const double s = std::clamp (trimStart, 0.0, 0.88);
    const double last = static_cast<double> (numSamples - 1);
    const double start = last * s;
    const double end = last * std::max (s + 0.08, std::min (trimEnd, 1.0));
    const double region = std::max (end - start, 32.0);

    double step = std::pow (2.0, std::clamp (pitchSemitones, -36.0, 36.0) / 12.0);
    if (sourceRate > 0.0)
        step *= sourceRate / std::max (hostRate, 8000.0);

    const double quarterSecond = 0.25 * sourceRate;
    // A 100000-sample region at 48000 Hz gives xf = 12000 and loopLength = 88000, so the blend
    // starts at position 76000.
    const double xf = quarterSecond < 16.0 ? 16.0 : std::min (0.4 * region, quarterSecond);
    const double loopLength = std::max (region - xf, 16.0);

    // A position that is not finite (std::max keeps a NaN) restarts the loop at its beginning.
    if (!std::isfinite (position))
        position = 0.0;
    else if (position >= loopLength || position < 0.0)
        position = std::fmod (std::max (position, 0.0), loopLength);

    const auto mirrored = [&] (double point) { return reverse ? end + start - point : point; };
    const double forward = start + xf + position;

    if (position < loopLength - xf)
    {
        const double readPoint = mirrored (forward);
        readCatmullRomStereo (buffer, readPoint, outLeft, outRight);
        playhead = static_cast<float> (readPoint / last);
    }
    else
    {
        const double x = std::clamp ((position - (loopLength - xf)) / xf, 0.0, 1.0);
        const double tail = mirrored (forward);
        // head moves at the same pace as tail and reaches start + xf when x is 1, which is the
        // point position 0 reads after the wrap.
        const double head = mirrored (start + xf * x);
        float tailLeft = 0.0f, tailRight = 0.0f, headLeft = 0.0f, headRight = 0.0f;
        readCatmullRomStereo (buffer, tail, tailLeft, tailRight);
        readCatmullRomStereo (buffer, head, headLeft, headRight);
        const auto fadeOut = static_cast<float> (std::cos (x * juce::MathConstants<double>::halfPi));
        const auto fadeIn = static_cast<float> (std::sin (x * juce::MathConstants<double>::halfPi));
        outLeft = tailLeft * fadeOut + headLeft * fadeIn;
        outRight = tailRight * fadeOut + headRight * fadeIn;
        playhead = static_cast<float> ((x < 0.5 ? tail : head) / last);
    }

    position += step;
    // Subtracting keeps the fractional overshoot; a step longer than the loop is folded by the
    // fmod of the next call.
    if (position >= loopLength)
        position -= loopLength;
}
} // namespace deze::ambience
