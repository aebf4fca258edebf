// The spectral stages of one stretcher block: phase rotation, the pitch-shift frequency
// map and the vertical (frequency) phase prediction; the horizontal one is in
// TimeStretcherHorizontal.cpp.

#include "loops/engine/stretch/StretchComplex.h"
#include "loops/engine/stretch/TimeStretcher.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace deze::loops
{
namespace
{
using namespace stretch_complex;

// Linear interpolation of a per-band quantity at a fractional band; bands outside
// 0 .. bands - 1 read as zero.
template <typename Value, typename Source>
inline Value interpolate (const Source* source, int bands, float position, Value Source::*field)
{
    // floor() without SSE4.1 is a library call; truncate and step down for negatives.
    int index = (int) position;
    if ((float) index > position)
        --index;
    const float fraction = position - (float) index;
    const Value low = (index >= 0 && index < bands) ? source[index].*field : Value{};
    const Value high = (index + 1 >= 0 && index + 1 < bands) ? source[index + 1].*field : Value{};
    return low + (high - low) * fraction;
}

// e^(i angle). Short series for the angles a hop's advance over one band takes (at most a
// quarter turn with a quarter-window hop); the library otherwise.
inline Complex unitPhasor (float angle)
{
    if (std::fabs (angle) > 1.5708f)
        return {std::cos (angle), std::sin (angle)};
    const float a2 = angle * angle;
    const float c =
        1.0f +
        a2 * (-0.5f + a2 * (1.0f / 24.0f + a2 * (-1.0f / 720.0f + a2 * (1.0f / 40320.0f + a2 * (-1.0f / 3628800.0f)))));
    const float s =
        angle * (1.0f + a2 * (-1.0f / 6.0f +
                              a2 * (1.0f / 120.0f +
                                    a2 * (-1.0f / 5040.0f + a2 * (1.0f / 362880.0f + a2 * (-1.0f / 39916800.0f))))));
    return {c, s};
}
} // namespace

float TimeStretcher::drawTimeOffset (bool random, float lower, float upper)
{
    if (!random)
        return upper;
    const auto value = (std::uint32_t) randomGenerator() >> 8;
    return lower + ((float) value * 5.9604645e-8f) * (upper - lower);
}

void TimeStretcher::runSpectralStep (std::uint64_t step)
{
    if (schedule.newSpectrum)
    {
        if (step < 2)
            return rotateChannel ((int) step);
        step -= 2;
    }

    if (schedule.frequencyMapped)
    {
        if (step < 4)
        {
            if (step == 0)
            {
                measureEnergy (true);
            }
            else if (step < 3)
            {
                const float smoothing = (float) config.fftLength / (float) config.hopLength;
                smoothEnergy (smoothedEnergy.data(), config.bands, 1.0f / (smoothing * 0.5f + 1.0f), smoothingState);
            }
            else
            {
                findPeaks();
            }
            return;
        }
        step -= 4;
    }

    if (step == 0)
        return buildMap();
    step -= 1;

    if (step < 2)
        return predictHorizontally ((int) step);
    step -= 2;

    if (step < 8)
        return predictVertically ((int) step);

    if (schedule.newSpectrum)
        previousPending = true;
}

void TimeStretcher::rotateChannel (int channel)
{
    // Advance the output spectrum by the phase a steady partial at each band's centre gains
    // over one hop (the factors are worked out once by configure). The previous spectrum
    // stays as analysed: the horizontal prediction removes the advance at the position it
    // reads, which for a pitch shift lies between bands.
    auto* state = states (channel);
    const float* rotation = reinterpret_cast<const float*> (bandRotation.data());
    for (int b = 0; b < config.bands; ++b)
    {
        const float wr = rotation[2 * b], wi = rotation[2 * b + 1];
        auto* output = reinterpret_cast<float*> (&state[b].output);
        const float outR = output[0], outI = output[1];
        output[0] = outR * wr - outI * wi;
        output[1] = outR * wi + outI * wr;
    }
}

void TimeStretcher::measureEnergy (bool intoBandEnergy)
{
    const int bands = config.bands;
    if (intoBandEnergy)
        std::fill (bandEnergy.begin(), bandEnergy.end(), 0.0f);

    for (int channel = 0; channel < config.channels; ++channel)
    {
        auto* state = states (channel);
        for (int b = 0; b < bands; ++b)
        {
            state[b].energy = squaredMagnitude (state[b].current);
            if (intoBandEnergy)
                bandEnergy[(std::size_t) b] += state[b].energy;
        }
    }

    if (intoBandEnergy)
    {
        std::copy (bandEnergy.begin(), bandEnergy.end(), smoothedEnergy.begin());
        smoothingState = 0.0f;
    }
}

void TimeStretcher::findPeaks()
{
    findSpectralPeaks (bandEnergy.data(), smoothedEnergy.data(), config.bands, config.fftLength, pitch.pitchRatio,
                       pitch.toneLimit, spectralPeaks);
    if (!schedule.newSpectrum || analysisDistance <= 0)
        return;

    // An energy centroid sits up to a few tenths of a band off its partial (the run of
    // bands it covers is rarely symmetric, and low partials lean on their mirror image),
    // and the map moves the partial by (ratio - 1) x that error. The phase advance of the
    // band nearest the centroid between the two analyses gives the partial's frequency
    // directly; it replaces the centroid when the two agree to within a band, which steady
    // partials do and noise or a transient need not.
    const int bands = config.bands;
    const float bandAdvance = 6.2831855f * (float) analysisDistance / (float) config.fftLength;
    const auto length = (float) config.fftLength;
    for (std::size_t k = 0; k < spectralPeaks.size(); ++k)
    {
        auto& peak = spectralPeaks[k];
        const int band = std::clamp ((int) (peak.sourceBin + 0.5f), 0, bands - 1);
        float re = 0.0f, im = 0.0f;
        for (int channel = 0; channel < config.channels; ++channel)
        {
            const auto& state = states (channel)[band];
            const auto d = multiplyConjugate (state.current, state.previous);
            re += d.real();
            im += d.imag();
        }
        if (re == 0.0f && im == 0.0f)
            continue;
        // The advance beyond the band centre's, wrapped to (-pi, pi].
        const float centre = bandAdvance * ((float) band + 0.5f);
        const float raw = angleOf (im, re) - (centre - 6.2831855f * std::floor (centre / 6.2831855f));
        const float excess = raw - (raw > 3.1415927f ? 6.2831855f : 0.0f) + (raw <= -3.1415927f ? 6.2831855f : 0.0f);
        const float measured = (float) band + excess / bandAdvance;
        // The peaks stay in increasing order, as the map's segments need. Noise makes the
        // choice a coin toss, so it is taken by selection rather than by a branch.
        const float below = k == 0 ? -std::numeric_limits<float>::infinity() : spectralPeaks[k - 1].sourceBin;
        const float above =
            k + 1 == spectralPeaks.size() ? std::numeric_limits<float>::infinity() : spectralPeaks[k + 1].sourceBin;
        const bool agrees = (std::fabs (measured - peak.sourceBin) < 1.0f) & (measured > below) & (measured < above);
        const float target = mapPitch ((measured + 0.5f) / length, pitch.pitchRatio, pitch.toneLimit) * length - 0.5f;
        peak.sourceBin = agrees ? measured : peak.sourceBin;
        peak.targetBin = agrees ? target : peak.targetBin;
        peak.steady = agrees;
    }
}

void TimeStretcher::buildMap()
{
    linksGated = false;
    crowdedEnd = 0;
    emptyFrom = config.bands;
    if (!schedule.frequencyMapped)
    {
        measureEnergy (false);
        if (!identityMap)
            setIdentityMap (frequencyMap.data(), config.bands);
        identityMap = true;
        return;
    }
    // A partial's main lobe (to its first zeros) spans about two of the window's own bands
    // either side; holding three keeps its skirts on the same shift too.
    buildFrequencyMap (spectralPeaks, frequencyMap.data(), config.bands,
                       3.0f * (float) config.fftLength / (float) config.blockLength);
    identityMap = spectralPeaks.empty();
    if (identityMap)
    {
        crowdedEnd = 0;
        crowdedPrevious.clear();
        steadyTargets.clear();
        return;
    }
    // Above the last peak the map is a constant shift; moved down, its top reads past the
    // highest source band, where both bands it would interpolate lie outside the spectrum.
    const int bands = config.bands;
    const auto* map = frequencyMap.data();
    while (emptyFrom > 0 && map[emptyFrom - 1].sourceBin >= (float) bands)
        --emptyFrom;

    weighLinks();
    synthesiseCrowdedPartials();

    // The advance of one hop at each band's fractional source position: the band rotation
    // of the nearest band in range, carried on by the remaining fraction of a band.
    const float bandAdvance = 6.2831855f * (float) config.hopLength / (float) config.fftLength;
    for (int b = widePaths ? mapRotationsWide (bandAdvance, emptyFrom) : 0; b < emptyFrom; ++b)
    {
        const float x = frequencyMap[(std::size_t) b].sourceBin;
        const int nearest = x <= 0.0f ? 0 : (x >= (float) (bands - 1) ? bands - 1 : (int) x);
        const float fraction = std::clamp (x - (float) nearest, -2.0f, 2.0f);
        mapRotation[(std::size_t) b] =
            multiply (bandRotation[(std::size_t) nearest], unitPhasor (bandAdvance * fraction));
    }
}

void TimeStretcher::weighLinks()
{
    // A vertical link carries the output phase of one band to another through the source
    // phase difference between their positions. Within one partial's held region both bands
    // move by the same shift and the link keeps the partial's phases coherent; across the
    // blend between two partials it would hand one partial's phase, which turns at another
    // rate once transposed, to the other and pull it off its frequency. Low partials shifted
    // down stand only a few bands apart, so the long link spans that blend.
    const int bands = config.bands;
    const int longStep = config.longStep;
    const auto* map = frequencyMap.data();
    // 1 up to a difference of 0.05 bands, falling to 0 at 0.5, by minimum and maximum: the
    // differences of noise fall on either side at random, where branches would be mispredicted.
    auto weight = [map] (int b, int k)
    {
        const float difference = std::fabs (map[b].sourceBin - map[b - k].sourceBin - (float) k);
        return std::min (std::max ((0.5f - difference) * (1.0f / 0.45f), 0.0f), 1.0f);
    };
    linkWeights[0] = linkWeights[1] = 0.0f;
    // The serial pass reads the weights of bands up to longStep above the last one it links.
    const int end = std::min (bands, emptyFrom + longStep);
    for (int b = 1; b < end; ++b)
    {
        linkWeights[(std::size_t) (2 * b)] = weight (b, 1);
        linkWeights[(std::size_t) (2 * b + 1)] = b >= longStep ? weight (b, longStep) : 0.0f;
    }
    linksGated = true;
}

void TimeStretcher::verticalTermsAt (int b, bool random, float lower, float upper)
{
    // The neighbour terms read the source spectrum `upper` bands off each band's own source
    // position, and the far ones link bands longStep apart. The partials of a tone below
    // about 40 Hz stand only three to five bands apart: once transposed, a read two bands
    // off lands on the neighbouring partial, and a far link joins two partials, whose phases
    // then pull each other off their new frequencies (by up to 17 cents at a stretch of 2, 12
    // cents an octave up). Through a frequency map, the lowest bands hold the offset to half
    // a band and have no far links.
    const bool closePartials = b < closePartialBands && schedule.frequencyMapped;
    if (!random && closePartials)
        upper = std::min (upper, 0.5f);
    const int bands = config.bands;
    const int longStep = config.longStep;
    const auto* map = frequencyMap.data();

    // The loudest channel takes its phase from its neighbours; the others follow it.
    int m = 0;
    for (int c = 1; c < config.channels; ++c)
        if (predictionsOf (c)[b].energy > predictionsOf (m)[b].energy)
            m = c;

    const auto* state = states (m);
    const auto* prediction = predictionsOf (m);
    auto& T = verticalTerms[(std::size_t) b];
    T.loudest = m;

    // The other channel's turn from the loudest one and its scale: the lead's magnitude is
    // sqrt (P.energy), so neither needs anything of the lead and the serial pass is left with
    // one product.
    const auto& P = prediction[b];
    const auto& C = predictionsOf (m ^ 1)[b];
    const Complex turn = multiplyConjugate (C.spectrum, P.spectrum);
    const float n = P.energy * squaredMagnitude (turn);
    T.followDirect = n > 1e-15f ? 0 : 1;
    if (n > 1e-15f)
    {
        T.followTurn = turn;
        T.followScale = std::sqrt (C.energy / n);
    }
    else
    {
        T.followTurn = C.spectrum * std::sqrt (C.energy / (squaredMagnitude (C.spectrum) + 1e-15f));
    }

    if (b >= 1)
    {
        const float t = drawTimeOffset (random, lower, upper);
        const float x = map[b].sourceBin;
        const Complex u = interpolate (state, bands, x - t, &BandState::current);
        T.below = multiplyConjugate (prediction[b].spectrum, u);
        if (b >= longStep)
        {
            const Complex u2 = interpolate (state, bands, x - (float) longStep * t, &BandState::current);
            T.belowFar = multiplyConjugate (prediction[b].spectrum, u2);
        }
    }
    if (b < bands - 1)
    {
        const float t = drawTimeOffset (random, lower, upper);
        const Complex u = interpolate (state, bands, map[b + 1].sourceBin - t, &BandState::current);
        T.above = conjugate (multiplyConjugate (prediction[b + 1].spectrum, u));
        if (b < bands - longStep)
        {
            const Complex u2 =
                interpolate (state, bands, map[b + longStep].sourceBin - (float) longStep * t, &BandState::current);
            T.aboveFar = conjugate (multiplyConjugate (prediction[b + longStep].spectrum, u2));
        }
    }
    if (closePartials)
        T.belowFar = T.aboveFar = {};
}

TimeStretcher::TermsCursor TimeStretcher::startVerticalTerms (int part, float t)
{
    // Bands with every neighbour term go eight at a time; the few others one by one, here
    // (those before the groups) or by finishVerticalTerms (those after them).
    const int bands = config.bands;
    const int longStep = config.longStep;
    TermsCursor cursor;
    cursor.offset = t;
    cursor.next = (int) ((long long) part * bands / 8);
    cursor.end = std::max (cursor.next, std::min ((int) ((long long) (part + 1) * bands / 8), emptyFrom));
    cursor.groupsEnd = cursor.next;
    const int wideStart = std::max ({cursor.next, longStep, 1, closePartialBands});
    const int wideEnd = std::min (cursor.end, bands - longStep);
    if (wideEnd - wideStart >= 8)
    {
        for (; cursor.next < wideStart; ++cursor.next)
            verticalTermsAt (cursor.next, false, 0.0f, t);
        cursor.groupsEnd = wideEnd;
    }
    return cursor;
}

void TimeStretcher::finishVerticalTerms (TermsCursor& cursor)
{
    if (cursor.groupsEnd - cursor.next >= 8)
        cursor.next = verticalTermsWide (cursor.next, cursor.groupsEnd, cursor.offset);
    for (; cursor.next < cursor.end; ++cursor.next)
        verticalTermsAt (cursor.next, false, 0.0f, cursor.offset);
}

void TimeStretcher::predictVertically (int part)
{
    static_assert (StftFramer::channels == 2, "the other channel is the loudest one's m ^ 1");
    const int bands = config.bands;
    const int longStep = config.longStep;
    const int channels = config.channels;
    const int first = (int) ((long long) part * bands / 8);
    const int end = (int) ((long long) (part + 1) * bands / 8);

    // Time offsets, in bands: the stretch factor itself (a sound at time t from the window's
    // centre is placed at H x t), or for stretches above 2, where that would carry sound past
    // the window and wrap it around, a random value in [4 - H, H) that spreads the phase of
    // smeared material. A block that one sharp transient explains is moved as a whole instead
    // (transientOffset, placeTransient): the phase chains place a transient far from the
    // window's centre only roughly, and the random offsets not at all.
    const float stretch = std::max (0.25f, schedule.stretchFactor);
    const bool random = stretch > 2.0f;
    const float upper = stretch;
    if (part == 0)
    {
        blockOutputGain = 1.0f;
        blockTransientOffset = schedule.newSpectrum ? transientOffset (stretch) : 0.0f;
    }
    if (blockTransientOffset > 0.0f)
    {
        // The crowded partials' phases were not heard; the next block starts them afresh.
        crowdedPrevious.clear();
        return placeTransient (first, end, blockTransientOffset);
    }
    const float lower = random ? 4.0f - stretch : -upper;

    // First pass: everything that does not depend on the outputs written below (the
    // loudest channel, the random offsets in their order, the interpolated spectra and their
    // products), so the serial pass is left with one short chain per band. On the wide
    // path the offsets are all `upper`, no draw fixes an order, and the next part's first
    // pass runs group by group inside this part's serial pass: its independent work fills
    // the time each band's chain (a division and a square root) leaves the core idle.
    const bool wide = widePaths && !random && channels == 2;
    TermsCursor next;
    if (wide)
    {
        if (termsReadyPart != part)
        {
            auto current = startVerticalTerms (part, upper);
            finishVerticalTerms (current);
        }
        termsReadyPart = -1;
        if (part + 1 < 8)
            next = startVerticalTerms (part + 1, upper);
    }
    else
    {
        termsReadyPart = -1;
        const int termsEnd = std::max (first, std::min (end, emptyFrom));
        for (int b = first; b < termsEnd; ++b)
            verticalTermsAt (b, random, lower, upper);
        // The empty bands' offsets are drawn all the same, so that the ones that follow
        // stay where they were.
        if (random)
            for (int b = termsEnd; b < end; ++b)
                randomGenerator.discard ((b >= 1 ? 1u : 0u) + (b < bands - 1 ? 1u : 0u));
    }

    // The crowded low bands were synthesised whole; the chain starts above them.
    const int chainStart = std::clamp (crowdedEnd, first, end);
    for (int c = 0; c < channels; ++c)
    {
        auto* state = states (c);
        const auto* crowded = crowdedOutput.data() + (std::size_t) (c * closePartialBands);
        for (int b = first; b < chainStart; ++b)
            state[b].output = crowded[b];
    }

    // The empty bands above the spectrum's top have nothing to link: silent.
    const int chainEnd = std::max (chainStart, std::min (end, emptyFrom));
    for (int c = 0; c < channels; ++c)
    {
        auto* state = states (c);
        for (int b = chainEnd; b < end; ++b)
            state[b].output = {};
    }

    auto* channel0 = states (0);
    const auto* terms = verticalTerms.data();
    for (int b = chainStart; b < chainEnd; ++b)
    {
        if (((b - first) & 7) == 0 && next.groupsEnd - next.next >= 8)
            next.next = verticalTermsWide (next.next, next.next + 8, next.offset);

        const auto& T = terms[b];
        const int m = T.loudest;
        auto* state = channel0 + (std::size_t) m * (std::size_t) bands;
        const auto& P = predictionsOf (m)[b];

        // Only the term of the band just below waits on the output written one band ago; the
        // others (whose outputs were written longStep bands ago or are the previous block's)
        // are summed first, so the chain from band to band is one product and one sum.
        Complex others{0.0f, 0.0f}, below{0.0f, 0.0f};
        if (linksGated)
        {
            const float* w = linkWeights.data();
            if (b >= 1)
            {
                below = T.below * w[2 * b];
                if (b >= longStep)
                    others += multiply (state[b - longStep].output, T.belowFar) * w[2 * b + 1];
            }
            if (b < bands - 1)
            {
                others += multiply (state[b + 1].output, T.above) * w[2 * b + 2];
                if (b < bands - longStep)
                    others += multiply (state[b + longStep].output, T.aboveFar) * w[2 * (b + longStep) + 1];
            }
        }
        else
        {
            if (b >= 1)
            {
                below = T.below;
                if (b >= longStep)
                    others += multiply (state[b - longStep].output, T.belowFar);
            }
            if (b < bands - 1)
            {
                others += multiply (state[b + 1].output, T.above);
                if (b < bands - longStep)
                    others += multiply (state[b + longStep].output, T.aboveFar);
            }
        }
        Complex phase = b >= 1 ? others + multiply (state[b - 1].output, below) : others;

        float norm = squaredMagnitude (phase);
        if (norm <= 1e-15f && linksGated)
        {
            // Every link cut: the band's own prediction from the previous block carries on.
            phase = state[b].output;
            norm = squaredMagnitude (phase);
        }
        if (norm <= 1e-15f)
        {
            phase = P.spectrum;
            norm = squaredMagnitude (P.spectrum) + 1e-15f;
        }
        const Complex lead = phase * std::sqrt (P.energy / norm);
        state[b].output = lead;

        // The other channel keeps its phase difference to the loudest one (worked out with
        // the terms).
        auto& other = states (m ^ 1)[b].output;
        other = T.followDirect != 0 ? T.followTurn : multiply (lead, T.followTurn) * T.followScale;
    }

    if (wide && part + 1 < 8)
    {
        finishVerticalTerms (next);
        termsReadyPart = part + 1;
    }
}

void TimeStretcher::storePrevious()
{
    for (auto& state : bandStates)
        state.previous = state.current;
}
} // namespace deze::loops
