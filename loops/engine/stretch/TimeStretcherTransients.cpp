// Blocks that one transient explains: how far to move them so the transient lands where
// the stretch puts it, and the move itself.

#include "loops/engine/stretch/StretchComplex.h"
#include "loops/engine/stretch/TimeStretcher.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
using namespace stretch_complex;

TimeStretcher::ImpulseSums TimeStretcher::impulseSums (std::complex<float> BandState::*spectrum)
{
    // An impulse at n samples from the window's centre turns the phase of band b by
    // -2 pi n (b + 0.5) / fftLength: the same step from each band to the next, all across the
    // spectrum. The sum of X(b) x conj (X(b - 1)) points along that step. The same sums over
    // distances of 3 and 8 bands, wider than a partial's main lobe and with no common
    // divisor (a harmonic comb lines up at one distance, never at both), against the bands'
    // energy tell whether one impulse explains the block: near 1 for a lone click, near 0
    // for noise or steady partials.
    //
    // The sums run in eight lanes (band b adds into lane (b - 8) mod 8) over the spectrum laid
    // out as two plain arrays, so the compiler does eight bands at a time; the lanes are added
    // up in a fixed order at the end.
    constexpr int lanes = 8;
    enum
    {
        stepRe,
        stepIm,
        nearRe,
        nearIm,
        farRe,
        farIm,
        energyOf,
        nearEnergyOf,
        farEnergyOf,
        sumCount
    };
    float lane[sumCount][lanes] = {};
    const int bands = config.bands;
    float* re = impulseScratch.data();
    float* im = re + bands;
    const auto accumulate = [&lane, re, im] (int b, int l)
    {
        const float xr = re[b], xi = im[b];
        const float r1 = re[b - 1], i1 = im[b - 1], r3 = re[b - 3], i3 = im[b - 3], r8 = re[b - 8], i8 = im[b - 8];
        lane[stepRe][l] += xr * r1 + xi * i1;
        lane[stepIm][l] += xi * r1 - xr * i1;
        lane[nearRe][l] += xr * r3 + xi * i3;
        lane[nearIm][l] += xi * r3 - xr * i3;
        lane[farRe][l] += xr * r8 + xi * i8;
        lane[farIm][l] += xi * r8 - xr * i8;
        lane[energyOf][l] += xr * xr + xi * xi;
        lane[nearEnergyOf][l] += r3 * r3 + i3 * i3;
        lane[farEnergyOf][l] += r8 * r8 + i8 * i8;
    };
    for (int channel = 0; channel < config.channels; ++channel)
    {
        const auto* state = states (channel);
        for (int b = 0; b < bands; ++b)
        {
            re[b] = (state[b].*spectrum).real();
            im[b] = (state[b].*spectrum).imag();
        }
        int b = widePaths ? impulseSumsWide (re, im, bands, lane) : 8;
        for (; b + lanes <= bands; b += lanes)
            for (int l = 0; l < lanes; ++l)
                accumulate (b + l, l);
        for (int l = 0; b < bands; ++b, ++l)
            accumulate (b, l);
    }
    float total[sumCount];
    for (int k = 0; k < sumCount; ++k)
    {
        const float* v = lane[k];
        total[k] = ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]));
    }
    const float energy = total[energyOf];
    ImpulseSums sums;
    sums.step = std::atan2 (total[stepIm], total[stepRe]);
    // Each sum against the energy of both bands it joins (the mean of the two sums).
    const float nearLine = std::sqrt (total[nearRe] * total[nearRe] + total[nearIm] * total[nearIm]) /
                           (0.5f * (energy + total[nearEnergyOf]) + 1e-15f);
    const float farLine = std::sqrt (total[farRe] * total[farRe] + total[farIm] * total[farIm]) /
                          (0.5f * (energy + total[farEnergyOf]) + 1e-15f);
    sums.coherence = std::min (nearLine, farLine);
    return sums;
}

float TimeStretcher::transientOffset (float stretch)
{
    const auto current = impulseSums (&BandState::current);

    // Sped up (a stretch below 1), the vertical prediction moves the block's sound from n to
    // stretch x n samples off the window's centre: the analysis window weighed it at n, while
    // the output's window sums expect its weight at stretch x n. The analyses lie further
    // apart than the output blocks, so a hit that falls between two of them would come out
    // up to 14 dB quieter than the same hit on one (at a rate of 2.8). The block is scaled
    // by the ratio of the two weights at its energy's centre in time, which the phase step
    // from band to band gives (1 for steady sound, whose energy centres on the window).
    transientShift = 0.0f;
    if (stretch < 1.0f)
    {
        blockOutputGain = compressionGain (current.step, stretch);
        if (followPlacedTransient (stretch))
            return stretch;
    }
    placedValid = false;

    if (!(current.coherence >= transientCoherence))
        return 0.0f;

    // A lone transient was heard in the previous analysis too, if at all, where it stood
    // then: analysisDistance samples further from that window's centre. A low tone's partials,
    // three or four bands apart, sum to a train of pulses a period apart that also looks like
    // one impulse in a window, but a different pulse dominates each analysis: such a block is
    // a tone to transpose (its pulses would otherwise keep their old rate, its old pitch).
    if (analysisDistance > 0)
    {
        const auto previous = impulseSums (&BandState::previous);
        const float expected = current.step - 6.2831855f * (float) analysisDistance / (float) config.fftLength;
        const float moved =
            std::fabs (std::remainder (previous.step - expected, 6.2831855f)) * (float) config.fftLength / 6.2831855f;
        if (previous.coherence >= transientCoherence && moved > 0.02f * (float) config.fftLength)
            return 0.0f;
    }

    // The same train can keep one pulse dominant in both analyses (when the distance between
    // them brings the same pulse nearer the centre). What tells it from a hit is where the
    // energy of the block's samples lies: a hit holds most of it near its centre, while every
    // period of a tone holds its share, and a window holds three periods of 25 Hz or more.
    if (energyNear (-current.step * (float) config.fftLength / 6.2831855f) < 0.5f)
        return 0.0f;

    // The phase step gives the centre of the windowed block's energy, which the window pulls
    // towards its middle: sped up, two analyses of one hit would place it a little apart, and
    // the sum of a noisy hit placed twice at different times loses up to 3 dB. There, where
    // the hit stands in the source, whichever window sees it, is found from the samples.
    const float windowed = -current.step * (float) config.fftLength / 6.2831855f;
    const float centre = stretch < 1.0f ? transientCentre (windowed) : windowed;
    const float step = stretch < 1.0f ? -6.2831855f * centre / (float) config.fftLength : current.step;
    const float coherence = current.coherence;
    // Sped up, the hit is placed by the start of its attack, not by its centre: the attack
    // lands where the stretch puts the source's attack, and the hit keeps its own shape after
    // it. Placed by its centre, the attack of a 30 ms burst came (1 - stretch) x 4 ms early,
    // and on the first beat of a playback that part fell before the output began (the hit
    // came out up to 1.9 dB quieter than the others). The shift is the same for every block
    // that holds the hit, so their copies still add up in phase. Slowed down, a hit stays
    // placed by its centre (from the windowed spectrum alone).
    // Sped up, the blocks that hold this transient are fewer than the output's overlap
    // expects: the window ratio alone leaves a hit that only one block holds up to 3 dB
    // quieter than one that two hold. The block is scaled so that all of them together would
    // give the transient the level of steady sound; the next blocks that hold it follow this
    // one (followPlacedTransient).
    if (stretch < 1.0f)
    {
        transientShift = (1.0f - stretch) * std::max (0.0f, centre - transientOnset (centre));
        blockOutputGain = placedTransientGain (centre, stretch, transientShift);
        placedCentre = centre;
        placedShift = transientShift;
        placedGain = blockOutputGain;
        placedValid = true;
    }

    // The offset that puts the transient at H x n. Where that lies beyond the window's edge
    // the transient belongs to other blocks, whose windows cover its place: this one places it
    // at its edge and drops the transient's share of its sound, rather than let the transform
    // wrap it around to a wrong time.
    transientStep = step;
    const float samples = std::fabs (transientStep) * (float) config.fftLength / 6.2831855f;
    const float edge = 0.5f * (float) config.blockLength;
    if (std::fabs (stretch * centre + transientShift) > edge)
    {
        transientShift = 0.0f;
        blockOutputGain = std::max (0.0f, 1.0f - coherence);
        return std::min (stretch, edge / samples);
    }
    return stretch;
}

float TimeStretcher::compressionGain (float bandStep, float stretch) const
{
    // The energy's centre lies -bandStep x fftLength / 2 pi samples from the window's peak.
    const auto& window = framer.analysisWindowValues();
    const int last = config.blockLength - 1;
    auto weightAt = [&] (float offset)
    {
        const float position = std::clamp ((float) framer.analysisOffset + offset, 0.0f, (float) last);
        const int index = std::min ((int) position, last - 1);
        const float fraction = position - (float) index;
        return window[(std::size_t) index] + fraction * (window[(std::size_t) index + 1] - window[(std::size_t) index]);
    };
    const float centre = -bandStep * (float) config.fftLength / 6.2831855f;
    const float heard = weightAt (stretch * centre), analysed = weightAt (centre);
    // Bounded: a centre at the window's very edge carries almost nothing of the block.
    return analysed > heard * (1.0f / maxCompressionGain) ? heard / analysed : maxCompressionGain;
}

float* TimeStretcher::historyEnergies (int from, int to)
{
    // The ring in at most two runs that do not wrap, so no sample needs a modulo.
    const auto& history = config.spreadComputation ? stashedInput : framer.input;
    const int length = config.inputLength;
    const int start = (int) (((long long) history.writePosition + 2LL * length - config.blockLength + from) % length);
    float* energies = scratch.data();
    std::fill (energies, energies + (to - from), 0.0f);
    for (int channel = 0; channel < config.channels; ++channel)
    {
        const float* ring = history.ring.data() + (std::size_t) channel * (std::size_t) length;
        for (int i = 0, position = start; i < to - from; position = 0)
        {
            const int run = std::min (to - from - i, length - position);
            for (int k = 0; k < run; ++k)
                energies[i + k] += ring[position + k] * ring[position + k];
            i += run;
        }
    }
    return energies;
}

float TimeStretcher::transientOnset (float centre)
{
    // The energies from blockLength / 8 before the centre up to it, summed over runs of about
    // half a millisecond (centred on each sample) so that a noisy attack does not read as
    // quiet between two of its samples.
    const int radius = std::max (1, config.blockLength / 8);
    const int middle = framer.analysisOffset + (int) std::lround (centre);
    const int from = std::max (-config.hopLength, middle - radius);
    const int to = std::min (config.blockLength, middle + 1);
    const int count = to - from;
    if (count < 2)
        return centre;
    const float* energies = historyEnergies (from, to);
    float* runs = scratch.data() + count;
    const int half = std::max (1, config.blockLength / 512);
    double sum = 0.0;
    for (int k = 0; k < std::min (half, count); ++k)
        sum += (double) energies[k];
    int loudest = 0;
    for (int k = 0; k < count; ++k)
    {
        if (k + half < count)
            sum += (double) energies[k + half];
        if (k - half - 1 >= 0)
            sum -= (double) energies[k - half - 1];
        runs[k] = (float) std::max (0.0, sum);
        if (runs[k] > runs[loudest])
            loudest = k;
    }
    const float quiet = runs[loudest] * (1.0f / 16.0f);
    for (int k = loudest; k >= 0; --k)
        if (runs[k] < quiet)
            return (float) (from + k + 1 - framer.analysisOffset);
    return centre;
}

float TimeStretcher::energyNear (float centre)
{
    const int radius = std::max (1, config.blockLength / 8);
    const int middle = framer.analysisOffset + (int) std::lround (centre);
    const int from = std::max (0, middle - radius), to = std::min (config.blockLength, middle + radius);
    const float* energies = historyEnergies (0, config.blockLength);
    double near = 0.0, all = 0.0;
    for (int i = 0; i < config.blockLength; ++i)
        all += (double) energies[i];
    for (int i = from; i < to; ++i)
        near += (double) energies[i];
    return all > 1e-20 ? (float) (near / all) : 0.0f;
}

float TimeStretcher::transientCentre (float windowedCentre)
{
    const int radius = std::max (1, config.blockLength / 8);
    float centre = windowedCentre;
    // Twice: the energy centre of the unwindowed samples near the last estimate.
    for (int pass = 0; pass < 2; ++pass)
    {
        const int middle = framer.analysisOffset + (int) std::lround (centre);
        const int from = std::max (-config.hopLength, middle - radius);
        const int to = std::min (config.blockLength, middle + radius);
        if (from >= to)
            break;
        const float* energies = historyEnergies (from, to);
        double energy = 0.0, moment = 0.0;
        for (int i = from; i < to; ++i)
        {
            const auto e = (double) energies[i - from];
            energy += e;
            moment += e * (double) i;
        }
        if (!(energy > 1e-20))
            break;
        centre = (float) (moment / energy) - (float) framer.analysisOffset;
    }
    return centre;
}

float TimeStretcher::placedTransientGain (float centre, float stretch, float shift)
{
    // A transient u samples from this block's output centre (stretch x its analysed place)
    // is held by the blocks whose output centres lie a whole number of hops away and whose
    // analyses, stretch times further apart, still cover it. Each of them weighs it by its
    // analysis window where it was analysed and by its synthesis window where it is heard.
    // A hit lasts a while, and over its length those weights change (steeply far from a
    // window's centre): the gain brings the hit's energy, each sample by the sum of the
    // weights it gets, to what the window products' sum of 1 gives steady sound.
    const auto& window = framer.analysisWindowValues();
    const int last = config.blockLength - 1;
    const int peak = framer.analysisOffset;
    const auto weightAt = [&] (float offset)
    {
        const float position = (float) peak + offset;
        if (!(position >= 0.0f && position <= (float) last))
            return 0.0f;
        const int index = std::min ((int) position, last - 1);
        const float fraction = position - (float) index;
        return window[(std::size_t) index] + fraction * (window[(std::size_t) index + 1] - window[(std::size_t) index]);
    };
    const float hop = (float) config.hopLength;
    const float heard = stretch * centre + shift;
    const float reach = (float) config.blockLength;
    const float firstHeard = heard - hop * std::floor ((heard + reach) / hop);

    const int radius = std::max (1, config.blockLength / 8);
    const int middle = peak + (int) std::lround (centre);
    const int from = std::max (-config.hopLength, middle - radius);
    const int to = std::min (config.blockLength, middle + radius);
    const int count = std::max (0, to - from);
    const float* energies = historyEnergies (from, std::max (from, to));

    // Per sample, the sum of the weights over the blocks; each block only over the samples
    // that both of its windows cover.
    float* weights = scratch.data() + count;
    std::fill (weights, weights + count, 0.0f);
    const float firstTau = (float) (from - peak) - centre;
    for (float u = firstHeard; u <= reach; u += hop)
    {
        const float analysed = (u - shift) / stretch;
        const float low = std::max ((float) -peak - analysed, (float) -peak - u);
        const float high = std::min ((float) (last - peak) - analysed, (float) (last - peak) - u);
        const int first = std::max (0, (int) std::ceil (low - firstTau));
        const int end = std::min (count, (int) std::floor (high - firstTau) + 1);
        for (int k = first; k < end; ++k)
        {
            const float tau = firstTau + (float) k;
            weights[k] += weightAt (analysed + tau) * weightAt (u + tau);
        }
    }
    double energy = 0.0, weighted = 0.0;
    for (int k = 0; k < count; ++k)
    {
        const auto e = (double) energies[k], w = (double) weights[k];
        energy += e;
        weighted += e * w * w;
    }
    const auto floor = (double) (1.0f / (maxCompressionGain * maxCompressionGain));
    if (energy > 1e-20)
        return weighted > energy * floor ? (float) std::sqrt (energy / weighted) : maxCompressionGain;
    float sum = 0.0f;
    for (float u = firstHeard; u <= reach; u += hop)
        sum += weightAt ((u - shift) / stretch) * weightAt (u);
    return sum > 1.0f / maxCompressionGain ? 1.0f / sum : maxCompressionGain;
}

bool TimeStretcher::followPlacedTransient (float stretch)
{
    // The previous block placed a transient; the source has moved on by blockDistance since.
    // Where this block's samples around that place still centre there, the transient (or
    // its tail, which alone need not look like one impulse) is the block's: placed anywhere
    // else, or left to the phase chains, its copy here would not add up in phase with the
    // previous one, and a noisy hit would lose up to 3 dB. The tolerance allows for the part
    // of the hit the previous window could not yet see.
    if (!placedValid || blockDistance <= 0)
        return false;
    const float predicted = placedCentre - (float) blockDistance;
    const int radius = std::max (1, config.blockLength / 8);
    if (predicted + (float) radius < -(float) framer.analysisOffset ||
        std::fabs (predicted * stretch + placedShift) > 0.5f * (float) config.blockLength)
        return false;
    if (std::fabs (transientCentre (predicted) - predicted) > (float) config.blockLength / 48.0f)
        return false;
    placedCentre = predicted;
    transientStep = -6.2831855f * predicted / (float) config.fftLength;
    transientShift = placedShift;
    placedGain = placedTransientGain (predicted, stretch, placedShift);
    blockOutputGain = placedGain;
    return true;
}

void TimeStretcher::placeTransient (int first, int end, float offset)
{
    // The block's sound moved as a whole from n to offset x n samples off the window's
    // centre, then on by transientShift: every band turns by the difference between the
    // phase an impulse there has at the band and the one it had at the band's source
    // position. Every block that holds the transient puts it at the same place with the same
    // phase, so their overlaps add up. The phase predictions are not used: the previous
    // block's output carries the transient where that block put it.
    const int channels = config.channels;
    const auto* map = frequencyMap.data();
    const float step = transientStep;
    const float shiftStep = -6.2831855f * transientShift / (float) config.fftLength;
    // Bands whose map reads above the spectrum are silent.
    for (int c = 0; c < channels; ++c)
        for (int b = std::max (first, emptyFrom); b < end; ++b)
            states (c)[b].output = {};
    end = std::max (first, std::min (end, emptyFrom));
    for (int b = first; b < end; ++b)
    {
        const float angle =
            step * (offset * ((float) b + 0.5f) - (map[b].sourceBin + 0.5f)) + shiftStep * ((float) b + 0.5f);
        const Complex turn{std::cos (angle), std::sin (angle)};
        for (int c = 0; c < channels; ++c)
        {
            const auto& C = predictionsOf (c)[b];
            const Complex v = multiply (C.spectrum, turn);
            const float n = squaredMagnitude (v);
            states (c)[b].output = n > 1e-15f ? v * std::sqrt (C.energy / n) : Complex{};
        }
    }
}
} // namespace deze::loops
