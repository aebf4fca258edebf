// The spectral stages of one stretcher block: phase rotation, the pitch-shift frequency
// map, and the horizontal (time) and vertical (frequency) phase predictions.

#include "loops/engine/stretch/TimeStretcher.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
namespace
{
using Complex = std::complex<float>;

// Plain products: std::complex's operator* guards against infinities through a library
// call, which costs more than the whole band update here.
inline Complex multiply (Complex a, Complex b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// a x conj (b)
inline Complex multiplyConjugate (Complex a, Complex b)
{
    return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}

inline Complex conjugate (Complex a)
{
    return {a.real(), -a.imag()};
}

inline float squaredMagnitude (Complex a)
{
    return a.real() * a.real() + a.imag() * a.imag();
}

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
        storePrevious();
}

void TimeStretcher::rotateChannel (int channel)
{
    // Advance output and previous spectrum by the phase a steady partial at each band's
    // centre gains over one hop (the factors are worked out once by configure).
    auto* state = states (channel);
    const float* rotation = reinterpret_cast<const float*> (bandRotation.data());
    for (int b = 0; b < config.bands; ++b)
    {
        const float wr = rotation[2 * b], wi = rotation[2 * b + 1];
        auto* output = reinterpret_cast<float*> (&state[b].output);
        auto* previous = reinterpret_cast<float*> (&state[b].previous);
        const float outR = output[0], outI = output[1], prevR = previous[0], prevI = previous[1];
        output[0] = outR * wr - outI * wi;
        output[1] = outR * wi + outI * wr;
        previous[0] = prevR * wr - prevI * wi;
        previous[1] = prevR * wi + prevI * wr;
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
}

void TimeStretcher::buildMap()
{
    if (!schedule.frequencyMapped)
    {
        measureEnergy (false);
        if (!identityMap)
            setIdentityMap (frequencyMap.data(), config.bands);
        identityMap = true;
        return;
    }
    buildFrequencyMap (spectralPeaks, frequencyMap.data(), config.bands);
    identityMap = spectralPeaks.empty();
}

void TimeStretcher::predictHorizontally (int channel)
{
    const int bands = config.bands;
    auto* state = states (channel);
    auto* prediction = predictionsOf (channel);
    const auto* map = frequencyMap.data();
    static const BandState outside{};

    for (int b = 0; b < bands; ++b)
    {
        auto& p = prediction[b];
        const float previousEnergy = p.energy;
        float energy, sr, si, qr, qi;
        if (identityMap)
        {
            // Every band reads itself: interpolation at a whole band is the band's value.
            energy = state[b].energy;
            sr = state[b].current.real();
            si = state[b].current.imag();
            qr = state[b].previous.real();
            qi = state[b].previous.imag();
        }
        else
        {
            // Linear interpolation of energy, current and previous at the source band;
            // bands outside the spectrum read as zero.
            const float x = map[b].sourceBin;
            int index = (int) x;
            if ((float) index > x)
                --index;
            const float f = x - (float) index;
            const auto& low = (index >= 0 && index < bands) ? state[index] : outside;
            const auto& high = (index + 1 >= 0 && index + 1 < bands) ? state[index + 1] : outside;
            energy = (low.energy + (high.energy - low.energy) * f) * std::max (0.0f, map[b].gradient);
            sr = low.current.real() + (high.current.real() - low.current.real()) * f;
            si = low.current.imag() + (high.current.imag() - low.current.imag()) * f;
            qr = low.previous.real() + (high.previous.real() - low.previous.real()) * f;
            qi = low.previous.imag() + (high.previous.imag() - low.previous.imag()) * f;
        }
        p.energy = energy;
        p.spectrum = {sr, si};

        // output x (spectrum x conj (q)) / norm
        const float norm = std::max (energy, previousEnergy) + 1e-15f;
        const float dr = sr * qr + si * qi, di = si * qr - sr * qi;
        auto* output = reinterpret_cast<float*> (&state[b].output);
        const float outR = output[0], outI = output[1];
        output[0] = (outR * dr - outI * di) / norm;
        output[1] = (outR * di + outI * dr) / norm;
    }
}

void TimeStretcher::predictVertically (int part)
{
    const int bands = config.bands;
    const int longStep = config.longStep;
    const int channels = config.channels;
    const int first = (int) ((long long) part * bands / 8);
    const int end = (int) ((long long) (part + 1) * bands / 8);

    // Time offsets, in bands: the stretch factor itself, or for stretches above 2 a random
    // value in [4 - H, H) that spreads the phase of smeared transients.
    const float upper = std::max (0.5f, schedule.stretchFactor);
    const bool random = upper > 2.0f;
    const float lower = 4.0f * (random ? 1.0f : 0.0f) - upper;

    const auto* map = frequencyMap.data();
    auto* channel0 = states (0);

    for (int b = first; b < end; ++b)
    {
        // The loudest channel takes its phase from its neighbours; the others follow it.
        int m = 0;
        for (int c = 1; c < channels; ++c)
            if (predictionsOf (c)[b].energy > predictionsOf (m)[b].energy)
                m = c;

        auto* state = channel0 + (std::size_t) m * (std::size_t) bands;
        const auto* prediction = predictionsOf (m);
        const auto& P = prediction[b];
        Complex phase{0.0f, 0.0f};

        if (b >= 1)
        {
            const float t = drawTimeOffset (random, lower, upper);
            const float x = map[b].sourceBin;
            const Complex u = interpolate (state, bands, x - t, &BandState::current);
            phase += multiply (state[b - 1].output, multiplyConjugate (P.spectrum, u));
            if (b >= longStep)
            {
                const Complex u2 = interpolate (state, bands, x - (float) longStep * t, &BandState::current);
                phase += multiply (state[b - longStep].output, multiplyConjugate (P.spectrum, u2));
            }
        }
        if (b < bands - 1)
        {
            const float t = drawTimeOffset (random, lower, upper);
            const Complex u = interpolate (state, bands, map[b + 1].sourceBin - t, &BandState::current);
            phase += multiply (state[b + 1].output, conjugate (multiplyConjugate (prediction[b + 1].spectrum, u)));
            if (b < bands - longStep)
            {
                const Complex u2 =
                    interpolate (state, bands, map[b + longStep].sourceBin - (float) longStep * t, &BandState::current);
                phase += multiply (state[b + longStep].output,
                                   conjugate (multiplyConjugate (prediction[b + longStep].spectrum, u2)));
            }
        }

        float norm = squaredMagnitude (phase);
        if (norm <= 1e-15f)
        {
            phase = P.spectrum;
            norm = squaredMagnitude (P.spectrum) + 1e-15f;
        }
        const Complex lead = phase * std::sqrt (P.energy / norm);
        state[b].output = lead;

        for (int c = 0; c < channels; ++c)
        {
            if (c == m)
                continue;
            const auto& C = predictionsOf (c)[b];
            Complex v = multiply (lead, multiplyConjugate (C.spectrum, P.spectrum));
            float n = squaredMagnitude (v);
            if (n <= 1e-15f)
            {
                v = C.spectrum;
                n = squaredMagnitude (C.spectrum) + 1e-15f;
            }
            states (c)[b].output = v * std::sqrt (C.energy / n);
        }
    }
}

void TimeStretcher::storePrevious()
{
    for (auto& state : bandStates)
        state.previous = state.current;
}
} // namespace deze::loops
