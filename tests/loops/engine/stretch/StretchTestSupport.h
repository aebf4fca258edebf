#pragma once

// Signals, the lane renderers' way of driving a stretcher, and a fine partial-frequency
// measurement, shared by the stretcher tests.

#include "loops/engine/stretch/TimeStretcher.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace deze::test::stretch
{
using deze::loops::TimeStretcher;

constexpr double twoPi = 6.283185307179586476925286766559;

struct Stereo
{
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

/** Feeds `source` from `start` at `speed` source samples per output sample, in calls of
    `callLength` output samples, and returns `outputLength` output samples. */
inline Stereo render (TimeStretcher& stretcher, const Stereo& source, std::size_t start, double speed, int outputLength,
                      int callLength = 512)
{
    Stereo out;
    out.left.resize ((std::size_t) outputLength);
    out.right.resize ((std::size_t) outputLength);
    std::size_t consumed = start;
    for (int done = 0; done < outputLength;)
    {
        const int n = std::min (callLength, outputLength - done);
        const auto end = start + (std::size_t) std::llround ((done + n) * speed);
        const float* in[] = {source.left.data() + consumed, source.right.data() + consumed};
        float* o[] = {out.left.data() + done, out.right.data() + done};
        stretcher.process (in, (int) (end - consumed), o, n);
        consumed = end;
        done += n;
    }
    return out;
}

/** Resets and primes with the history before `start`, as the lane renderers do. */
inline void resetAndPrime (TimeStretcher& stretcher, const Stereo& source, std::size_t start, double speed)
{
    stretcher.reset();
    const auto history = std::min (start, (std::size_t) (stretcher.blockLength() + stretcher.hopLength()));
    const float* in[] = {source.left.data() + start - history, source.right.data() + start - history};
    stretcher.prime (in, (int) history, speed);
}

/** A harmonic tone: partials 1 .. count of f0 with amplitudes 1 / k, peak below 0.6. */
inline Stereo harmonicTone (double f0, int count, double sampleRate, std::size_t length)
{
    Stereo s;
    s.left.assign (length, 0.0f);
    s.right.assign (length, 0.0f);
    for (int k = 1; k <= count; ++k)
        for (std::size_t i = 0; i < length; ++i)
        {
            const auto v = (float) (0.2 / k * std::sin (twoPi * f0 * k * (double) i / sampleRate + 0.7 * k));
            s.left[i] += v;
            s.right[i] += 0.8f * v;
        }
    return s;
}

/** Blackman-Harris windowed DFT of x[from .. from + length) at `frequency`, with the phase
    referred to sample 0 so that segments can be compared. */
inline std::complex<double> windowedDft (const std::vector<float>& x, std::size_t from, std::size_t length,
                                         double frequency, double sampleRate)
{
    const double w = twoPi * frequency / sampleRate, a = twoPi / (double) (length - 1);
    const std::complex<double> step (std::cos (-w), std::sin (-w)), windowStep (std::cos (a), std::sin (a));
    std::complex<double> phasor = std::polar (1.0, -w * (double) from), windowPhasor (1.0, 0.0), sum;
    for (std::size_t n = 0; n < length; ++n)
    {
        // cos (k a n) from the powers of one phasor
        const auto p2 = windowPhasor * windowPhasor, p3 = p2 * windowPhasor;
        const double window = 0.35875 - 0.48829 * windowPhasor.real() + 0.14128 * p2.real() - 0.01168 * p3.real();
        sum += (double) x[from + n] * window * phasor;
        phasor *= step;
        windowPhasor *= windowStep;
    }
    return sum;
}

/** The frequency of the strongest partial within a semitone of `guess` in x[from, to): the
    largest windowed DFT magnitude of a short segment on a fine grid, then refined twice by
    the phase advance between the two halves of ever longer segments (each refinement
    resolves an error of less than half a cycle over the halves' distance). With `spacing`,
    the distance in Hz to the nearest other partial, the segments are long enough that the
    window's main lobe (four of its bins either side) stays within half of it. */
inline double measurePartial (const std::vector<float>& x, std::size_t from, std::size_t to, double guess,
                              double sampleRate, double spacing = 0.0)
{
    std::size_t coarse = 8192;
    while (4.0 * sampleRate / (double) coarse > 0.5 * spacing && 4 * coarse <= to - from)
        coarse *= 2;
    double best = guess, bestMagnitude = -1.0;
    for (double f = guess * 0.9439; f <= guess * 1.0595; f += sampleRate / (double) coarse / 4.0)
    {
        const double magnitude = std::abs (windowedDft (x, from, coarse, f, sampleRate));
        if (magnitude > bestMagnitude)
        {
            bestMagnitude = magnitude;
            best = f;
        }
    }
    for (const std::size_t length : {2 * coarse, to - from})
    {
        const std::size_t half = length / 2;
        const auto first = windowedDft (x, from, half, best, sampleRate);
        const auto second = windowedDft (x, from + half, half, best, sampleRate);
        best += std::arg (second * std::conj (first)) * sampleRate / (twoPi * (double) half);
    }
    return best;
}

inline double cents (double measured, double expected)
{
    return 1200.0 * std::log2 (measured / expected);
}
} // namespace deze::test::stretch
