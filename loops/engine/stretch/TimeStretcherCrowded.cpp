// The lowest bands of a block whose transposed partials crowd together: synthesised as the
// sum of the partials' own window spectra instead of one phase per band.

#include "loops/engine/stretch/StretchComplex.h"
#include "loops/engine/stretch/TimeStretcher.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
using namespace stretch_complex;

float TimeStretcher::windowKernel (float distance) const
{
    const float x = std::fabs (distance) * (float) kernelSteps;
    if (!(x < (float) (kernelRadius * kernelSteps)))
        return 0.0f;
    const int i = (int) x;
    const float f = x - (float) i;
    return kernelTable[(std::size_t) i] + (kernelTable[(std::size_t) i + 1] - kernelTable[(std::size_t) i]) * f;
}

void TimeStretcher::synthesiseCrowdedPartials()
{
    // A partial's main lobe spans about two bands either side of it. Moved down far enough,
    // the partials of a low tone stand less than four bands apart (one and a half for 25 Hz
    // an octave down) and the bands between hold two of them at once: a phase per band then
    // turns at one partial's rate or the other's, and the sum drifts off both (up to 200
    // cents at the lowest). There the partials are instead measured one by one (amplitude
    // and phase at their source position, frequency from the peak), each carried on at its
    // own transposed frequency and written into the output as the window's spectrum centred
    // on its target, which overlap-adds to exactly the partial.
    crowdedEnd = 0;
    const auto& peaks = spectralPeaks;
    const int count = (int) peaks.size();
    const float limit = (float) closePartialBands;
    if (!schedule.newSpectrum || count < 2 || !(peaks[0].targetBin < limit))
    {
        crowdedPrevious.clear();
        steadyTargets.clear();
        return;
    }

    const int bands = config.bands;
    const auto nearestBand = [bands] (float bin) { return std::clamp ((int) std::lround (bin), 0, bands - 1); };
    float loudest = 0.0f;
    for (const auto& peak : peaks)
        loudest = std::max (loudest, bandEnergy[(std::size_t) nearestBand (peak.sourceBin)]);
    const float floor = loudest * 1e-4f;
    // A partial counts where it is steady, within 40 dB of the loudest (a window's side lobes
    // are not) and was there in the last block too (the splatter of an onset is not).
    std::size_t before = 0;
    const auto counts = [&] (int k)
    {
        const auto& peak = peaks[(std::size_t) k];
        if (!peak.steady || !(bandEnergy[(std::size_t) nearestBand (peak.sourceBin)] > floor))
            return false;
        while (before + 1 < steadyTargets.size() && steadyTargets[before + 1] <= peak.targetBin)
            ++before;
        const auto near = [&peak] (float target) { return std::fabs (target - peak.targetBin) < 0.2f; };
        return (before < steadyTargets.size() && near (steadyTargets[before])) ||
               (before + 1 < steadyTargets.size() && near (steadyTargets[before + 1]));
    };

    int last = -1;
    bool previousCounts = false;
    for (int k = 0; k < count && peaks[(std::size_t) k].targetBin < limit; ++k)
    {
        const bool thisCounts = counts (k);
        if (k > 0 && thisCounts && previousCounts &&
            peaks[(std::size_t) k].targetBin - peaks[(std::size_t) k - 1].targetBin < crowdedSpacing)
            last = k;
        previousCounts = thisCounts;
    }
    steadyTargets.clear();
    for (int k = 0; k < count && peaks[(std::size_t) k].targetBin < limit && k < closePartialBands; ++k)
        if (peaks[(std::size_t) k].steady)
            steadyTargets.push_back (peaks[(std::size_t) k].targetBin);
    if (last < 0 || last >= closePartialBands)
    {
        crowdedPrevious.clear();
        return;
    }
    // The region ends in the first gap where main lobes no longer meet, or before the limit.
    while (last + 1 < std::min (count, closePartialBands) &&
           peaks[(std::size_t) last + 1].targetBin - peaks[(std::size_t) last].targetBin < crowdedGap &&
           peaks[(std::size_t) last + 1].targetBin < limit - 1.0f)
        ++last;
    float boundary = peaks[(std::size_t) last].targetBin + 0.5f * (float) kernelRadius + 0.5f;
    if (last + 1 < count)
        boundary =
            std::min (boundary, 0.5f * (peaks[(std::size_t) last].targetBin + peaks[(std::size_t) last + 1].targetBin));
    crowdedEnd = std::clamp ((int) std::ceil (boundary), 0, closePartialBands);

    const int channels = config.channels;
    const int partials = last + 1;
    const float hopAdvance = 6.2831855f * (float) config.hopLength / (float) config.fftLength;
    crowdedPartials.clear();
    std::size_t previous = 0;
    for (int k = 0; k < partials; ++k)
    {
        const auto& peak = peaks[(std::size_t) k];
        const int band = nearestBand (peak.sourceBin);
        const float gain = 1.0f / std::max (windowKernel ((float) band - peak.sourceBin), 1e-6f);
        // The partial's phase is that of the channels' sum, or of their difference where they
        // stand more than a quarter turn apart (a sum that could cancel would leave no phase).
        Complex sum{0.0f, 0.0f}, first{0.0f, 0.0f};
        for (int c = 0; c < channels; ++c)
        {
            const Complex a = states (c)[band].current * gain;
            crowdedAmplitude[(std::size_t) (c * closePartialBands + k)] = a;
            if (c == 0)
                first = a;
            sum += multiplyConjugate (a, first).real() >= 0.0f ? a : -a;
        }
        const float sumNorm = std::sqrt (squaredMagnitude (sum));
        const Complex sourcePhase = sumNorm > 0.0f ? sum / sumNorm : Complex{1.0f, 0.0f};

        // The last block's partial nearest this target, if within half a band, carries its
        // phase on over the hop at the mean of the two targets' frequencies.
        while (previous + 1 < crowdedPrevious.size() &&
               std::fabs (crowdedPrevious[previous + 1].targetBin - peak.targetBin) <=
                   std::fabs (crowdedPrevious[previous].targetBin - peak.targetBin))
            ++previous;
        Complex phase = sourcePhase;
        if (previous < crowdedPrevious.size() &&
            std::fabs (crowdedPrevious[previous].targetBin - peak.targetBin) < 0.5f)
        {
            const float mean = 0.5f * (crowdedPrevious[previous].targetBin + peak.targetBin) + 0.5f;
            const float angle = hopAdvance * mean;
            phase = multiply (crowdedPrevious[previous].phase, {std::cos (angle), std::sin (angle)});
            phase /= std::sqrt (squaredMagnitude (phase));
        }
        crowdedPartials.push_back ({peak.targetBin, phase});

        // Each channel keeps its phase difference to the sum.
        const Complex turn = multiplyConjugate (phase, sourcePhase);
        for (int c = 0; c < channels; ++c)
        {
            auto& a = crowdedAmplitude[(std::size_t) (c * closePartialBands + k)];
            a = multiply (a, turn);
        }
    }
    std::swap (crowdedPartials, crowdedPrevious);

    // The window's spectrum around each target, and around its mirror image below band 0
    // (a real partial at band t also stands, conjugated, at -t - 1).
    for (int c = 0; c < channels; ++c)
    {
        Complex* out = crowdedOutput.data() + (std::size_t) (c * closePartialBands);
        std::fill (out, out + crowdedEnd, Complex{});
        for (int k = 0; k < partials; ++k)
        {
            const float t = peaks[(std::size_t) k].targetBin;
            const Complex a = crowdedAmplitude[(std::size_t) (c * closePartialBands + k)];
            const int from = std::max (0, (int) std::ceil (t - (float) kernelRadius));
            const int to = std::min (crowdedEnd - 1, (int) std::floor (t + (float) kernelRadius));
            for (int b = from; b <= to; ++b)
                out[b] += a * windowKernel ((float) b - t);
            const int mirrorTo = std::min (crowdedEnd - 1, (int) std::floor ((float) kernelRadius - t - 1.0f));
            for (int b = 0; b <= mirrorTo; ++b)
                out[b] += conjugate (a) * windowKernel ((float) b + t + 1.0f);
        }
    }
}
} // namespace deze::loops
