#pragma once

#include "suite/dsp/KWeightedLoudness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <functional>
#include <limits>
#include <vector>

namespace deze::ambience
{
/** Building blocks shared by the layer engines, the effect units and the master chain.
    Everything here except `measureLoudnessBs1770` and `findLoudestWindow` runs per sample on
    the audio thread (or on a stem render's thread): no allocation, no lock, no I/O. */

/** Magnitude below which a filter or delay state is flushed to 0. */
constexpr double stateFlushThreshold = 1.0e-20;

/** A state that is not finite or smaller than 1e-20 in magnitude becomes 0. */
inline double flushState (double state) noexcept
{
    // Two comparisons of the magnitude: a NaN fails both, an infinity the second.
    const double magnitude = std::abs (state);
    return (magnitude >= stateFlushThreshold && magnitude <= std::numeric_limits<double>::max()) ? state : 0.0;
}

inline float flushState (float state) noexcept
{
    const float magnitude = std::abs (state);
    return (magnitude >= (float) stateFlushThreshold && magnitude <= std::numeric_limits<float>::max()) ? state : 0.0f;
}

/** flushState of two doubles at once, lane by lane (a NaN fails both comparisons). */
inline __m128d flushStatePair (__m128d state) noexcept
{
    const __m128d magnitude = _mm_and_pd (state, _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL)));
    const __m128d keep = _mm_and_pd (_mm_cmpge_pd (magnitude, _mm_set1_pd (stateFlushThreshold)),
                                     _mm_cmple_pd (magnitude, _mm_set1_pd (std::numeric_limits<double>::max())));
    return _mm_and_pd (state, keep);
}

namespace detail
{
/** 2^(j/32) for j = 0..31, each the double nearest to it. */
inline constexpr double expTable[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0, 0x1.172b83c7d517bp+0,
    0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0, 0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0,
    0x1.3dea64c123422p+0, 0x1.44e086061892dp+0, 0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0,
    0x1.6247eb03a5585p+0, 0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0, 0x1.ae89f995ad3adp+0,
    0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0, 0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0,
    0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};
} // namespace detail

/** e^x for x in -60..60, within about one double ulp of std::exp, inline and without its
    call: x = (32 m + j) ln 2 / 32 + r with |r| <= ln 2 / 64 (ln 2 / 32 split in two so that r
    is exact to the last bits), e^r - 1 by its Taylor series to the 6th power (truncation
    below 4e-18), times 2^(j/32) from a table, with 2^m put into the exponent. Outside
    -60..60 (and for NaN) it is std::exp. */
inline double expNear (double x) noexcept
{
    if (!(std::abs (x) <= 60.0))
        return std::exp (x);
    constexpr double thirtyTwoOverLn2 = 46.16624130844683;
    constexpr double ln2Over32High = 0x1.62e42fee00000p-6; // 32 bits: n * ln2Over32High is exact
    constexpr double ln2Over32Low = 0x1.a39ef35793c76p-38;
    const auto n = static_cast<std::int64_t> (x * thirtyTwoOverLn2 + (x >= 0.0 ? 0.5 : -0.5)); // nearest
    const double r = (x - (double) n * ln2Over32High) - (double) n * ln2Over32Low;
    const double p = r + r * r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0 + r * (1.0 / 720.0)))));
    const double t = detail::expTable[n & 31];
    const auto bits = static_cast<std::uint64_t> ((n >> 5) + 1023) << 52; // n >> 5 rounds down
    double scale = 0.0;
    std::memcpy (&scale, &bits, sizeof scale);
    return (t + t * p) * scale;
}

namespace detail
{
inline float catmullRom (float p0, float p1, float p2, float p3, float t) noexcept
{
    const float a1 = 0.5f * (p2 - p0);
    const float a2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    const float a3 = 1.5f * (p1 - p2) + 0.5f * (p3 - p0);
    return ((a3 * t + a2) * t + a1) * t + p1;
}

/** Integer part and fraction of a position clamped to [0, count - 1]; a position that is not
    a number reads as 0 so that it can never index outside the buffer. */
inline void splitClampedPosition (double position, int count, int& index, float& fraction) noexcept
{
    const double last = (double) (count - 1);
    const double p = std::isnan (position) ? 0.0 : std::clamp (position, 0.0, last);
    index = std::min ((int) p, count - 1);
    fraction = (float) (p - (double) index);
}
} // namespace detail

namespace detail
{
/** readCatmullRom near the ends, where neighbours are clamped, and for a null buffer. */
float readCatmullRomAtEdge (const float* values, int count, double position) noexcept;
} // namespace detail

/** Catmull-Rom read of one channel at a fractional position, clamped to [0, count - 1] (the
    end samples repeat as neighbours). 0 when `values` is null or count < 2. */
forcedinline float readCatmullRom (const float* values, int count, double position) noexcept
{
    // Inside the buffer every neighbour exists: no clamping (a NaN fails the test).
    if (position >= 1.0 && position < (double) count - 2.0 && values != nullptr)
    {
        const int j = (int) position;
        return detail::catmullRom (values[j - 1], values[j], values[j + 1], values[j + 2],
                                   (float) (position - (double) j));
    }
    return detail::readCatmullRomAtEdge (values, count, position);
}

/** Catmull-Rom read of both channels of a buffer; a one-channel buffer gives the same value
    on both sides; 0 on both when the buffer has fewer than 2 samples or no channels. */
inline void readCatmullRomStereo (const juce::AudioBuffer<float>& buffer, double position, float& left,
                                  float& right) noexcept
{
    const int count = buffer.getNumSamples();
    if (count < 2 || buffer.getNumChannels() < 1)
    {
        left = right = 0.0f;
        return;
    }

    left = readCatmullRom (buffer.getReadPointer (0), count, position);
    right = buffer.getNumChannels() > 1 ? readCatmullRom (buffer.getReadPointer (1), count, position) : left;
}

namespace detail
{
/** Where a circular line of n samples is read `delay` samples behind `writeIndex`: the
    position in [0, n). */
inline double circularPosition (int writeIndex, double delay, double n) noexcept
{
    const double behind = (double) writeIndex - delay;
    // Within one length of the origin the remainder is the value itself (fmod is exact).
    double p = (behind > -n && behind < n) ? behind : std::fmod (behind, n);
    if (p < 0.0)
        p += n;
    return p < n ? p : 0.0; // a tiny negative remainder plus n can round to n
}
} // namespace detail

/** Linear read of a circular delay line of `size` floats, `delay` samples behind
    `writeIndex`. 0 for an empty line or a delay that is not finite. */
inline float readLinearCircular (const float* line, int size, int writeIndex, double delay) noexcept
{
    if (line == nullptr || size < 1 || !std::isfinite (delay))
        return 0.0f;

    const double p = detail::circularPosition (writeIndex, delay, (double) size);
    const int i = (int) p;
    const float frac = (float) (p - (double) i);
    return line[i] + frac * (line[i + 1 < size ? i + 1 : 0] - line[i]);
}

inline float readLinearCircular (const std::vector<float>& line, int writeIndex, double delay) noexcept
{
    return readLinearCircular (line.data(), (int) line.size(), writeIndex, delay);
}

/** Catmull-Rom read of a circular delay line of `size` floats, `delay` samples behind
    `writeIndex`, the delay clamped to [1, size - 3]. 0 for a line shorter than 8 samples or
    a delay that is not finite. */
inline float readCatmullRomCircular (const float* line, int size, int writeIndex, double delay) noexcept
{
    if (line == nullptr || size < 8 || !std::isfinite (delay))
        return 0.0f;

    const double n = (double) size;
    const double p = detail::circularPosition (writeIndex, std::clamp (delay, 1.0, n - 3.0), n);
    const int i = std::min ((int) p, size - 1);
    const float t = (float) (p - (double) i);
    const int before = i > 0 ? i - 1 : size - 1;
    const int after = i + 1 < size ? i + 1 : i + 1 - size;
    const int afterNext = i + 2 < size ? i + 2 : i + 2 - size;
    return detail::catmullRom (line[before], line[i], line[after], line[afterNext], t);
}

inline float readCatmullRomCircular (const std::vector<float>& line, int writeIndex, double delay) noexcept
{
    return readCatmullRomCircular (line.data(), (int) line.size(), writeIndex, delay);
}

/** tanh of a float, correctly rounded to float (std::tanh's float version is off by an ulp
    in about a third of its results) and several times faster: one double exp (expNear), as
    (e^(2|x|) - 1) / (e^(2|x|) + 1), whose cancellation costs nothing at float precision once
    |x| is above 2^-12; below that tanh x rounds to x, above 10 to 1. A NaN stays NaN. */
inline float floatTanh (float x) noexcept
{
    const double magnitude = std::abs ((double) x);
    if (!(magnitude < 10.0))
        return std::isnan (x) ? x : std::copysign (1.0f, x);
    if (magnitude < 2.44e-4)
        return x;
    const double e = expNear (2.0 * magnitude);
    return (float) std::copysign ((e - 1.0) / (e + 1.0), (double) x);
}

namespace detail
{
/** A phase of sinCosTwoPi reduced to the nearest quarter turn: `quarters` whole quarters and
    x = 2 pi times what is left (-pi/4..pi/4), exactly as both functions below reduce it. */
inline double reduceToQuarter (double phase, std::int64_t& quarters) noexcept
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    const double scaled = 4.0 * phase; // exact
    quarters = (std::int64_t) (scaled + (scaled >= 0.0 ? 0.5 : -0.5));
    return twoPi * (phase - 0.25 * (double) quarters);
}

/** The coefficients of sinSeries and cosSeries in powers of x^2, highest first (the vector
    form in AmbienceDsp.cpp runs the same ones in the same order). */
inline constexpr double sinSeriesTerms[]{-1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0,
                                         -1.0 / 5040.0,          1.0 / 120.0,        -1.0 / 6.0,        1.0};
inline constexpr double cosSeriesTerms[]{1.0 / 20922789888000.0,
                                         -1.0 / 87178291200.0,
                                         1.0 / 479001600.0,
                                         -1.0 / 3628800.0,
                                         1.0 / 40320.0,
                                         -1.0 / 720.0,
                                         1.0 / 24.0,
                                         -0.5,
                                         1.0};

/** Taylor series of sin x, |x| <= pi/4, in powers of x^2 to x^15 (Horner). */
inline double sinSeries (double x) noexcept
{
    const double x2 = x * x;
    double s = 0.0;
    for (const double term : sinSeriesTerms)
        s = s * x2 + term;
    return s * x;
}

/** Taylor series of cos x, |x| <= pi/4, to x^16 (Horner). */
inline double cosSeries (double x) noexcept
{
    const double x2 = x * x;
    double c = 0.0;
    for (const double term : cosSeriesTerms)
        c = c * x2 + term;
    return c;
}
} // namespace detail

/** sin and cos of 2 pi phase, within a few double ulps of std::sin and std::cos of the
    rounded product and several times faster: the phase is reduced to a quarter turn exactly,
    then Taylor series to the 16th power cover the remaining eighth of a turn. Phases beyond
    2^40 turns (and non-finite ones) go to the library functions. */
inline void sinCosTwoPi (double phase, double& sine, double& cosine) noexcept
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    if (!(std::abs (phase) < 1.0e12))
    {
        sine = std::sin (twoPi * phase);
        cosine = std::cos (twoPi * phase);
        return;
    }
    std::int64_t quarters = 0;
    const double x = detail::reduceToQuarter (phase, quarters);
    const double s = detail::sinSeries (x);
    const double c = detail::cosSeries (x);
    switch (quarters & 3)
    {
        case 0:
            sine = s;
            cosine = c;
            break;
        case 1:
            sine = c;
            cosine = -s;
            break;
        case 2:
            sine = -s;
            cosine = -c;
            break;
        default:
            sine = -c;
            cosine = s;
            break;
    }
}

/** sinCosTwoPi of four phases at once: sines[k] and cosines[k] are its values for phases[k],
    to the bit. With AVX the four run side by side (the same operations, lane by lane), while
    every phase lies within 2^28 turns; otherwise one by one. Any thread; no allocation. */
void sinCosTwoPiFour (const double* phases, double* sines, double* cosines) noexcept;

/** sin(2 pi phase) as sinCosTwoPi gives it, to the bit, with only the one series the
    quarter needs (the units that want the sine alone call this every sample). */
inline double sinTwoPi (double phase) noexcept
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    if (!(std::abs (phase) < 1.0e12))
        return std::sin (twoPi * phase);
    std::int64_t quarters = 0;
    const double x = detail::reduceToQuarter (phase, quarters);
    const double value = (quarters & 1) == 0 ? detail::sinSeries (x) : detail::cosSeries (x);
    return (quarters & 2) == 0 ? value : -value;
}

/** Stereo state-variable filter with trapezoidal integration. Coefficients are set by the
    caller every 8, 16 or 32 samples; `processStereo` runs per sample. A plain record of the
    audio thread (or a render's thread). */
struct SvfCoefficients
{
    enum Mode : int
    {
        lowpass = 0,
        highpass = 1,
        highShelf = 2 // any mode other than 0 and 1
    };

    double ic1Left = 0.0, ic1Right = 0.0, ic2Left = 0.0, ic2Right = 0.0;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double m0 = 1.0, m1 = 0.0, m2 = 0.0; // passes the input through until set
    bool saturate = false;

    /** cutoffHz is kept within 18 Hz..0.465 of the rate (the rate is at least 8000), q within
        0.35..28 and a shelf's gainDb within -24..18 dB. The states saturate when Q > 6 or
        gainDb > 9. The integrator states are kept. */
    void set (int mode, double sampleRate, double cutoffHz, double q, double gainDb) noexcept;

    /** As set(), but keeps the coefficients when the arguments are those of the previous
        update() (a filter whose corner stands still costs no tan or pow per refresh). */
    void update (int mode, double sampleRate, double cutoffHz, double q, double gainDb) noexcept
    {
        if (updated && mode == updatedMode && sampleRate == updatedRate && cutoffHz == updatedCutoffHz &&
            q == updatedQ && gainDb == updatedGainDb)
            return;
        set (mode, sampleRate, cutoffHz, q, gainDb);
        updated = true;
        updatedMode = mode;
        updatedRate = sampleRate;
        updatedCutoffHz = cutoffHz;
        updatedQ = q;
        updatedGainDb = gainDb;
    }

    /** Filters one stereo sample in place: both channels side by side in the two lanes of
        SSE2 registers, lane by lane the operations of tick() (the integrator states of a
        channel pair lie next to each other). A saturating filter settles each state as
        settle() does. */
    inline void processStereo (float& left, float& right) noexcept
    {
        const __m128d x = _mm_cvtps_pd (_mm_setr_ps (left, right, 0.0f, 0.0f));
        const __m128d ic1 = _mm_loadu_pd (&ic1Left), ic2 = _mm_loadu_pd (&ic2Left);
        const __m128d c1 = _mm_set1_pd (a1), c2 = _mm_set1_pd (a2), c3 = _mm_set1_pd (a3);
        const __m128d h = _mm_sub_pd (x, ic2);
        const __m128d band = _mm_add_pd (_mm_mul_pd (c1, ic1), _mm_mul_pd (c2, h));
        const __m128d low = _mm_add_pd (_mm_add_pd (ic2, _mm_mul_pd (c2, ic1)), _mm_mul_pd (c3, h));
        const __m128d two = _mm_set1_pd (2.0);
        const __m128d next1 = _mm_sub_pd (_mm_mul_pd (two, band), ic1);
        const __m128d next2 = _mm_sub_pd (_mm_mul_pd (two, low), ic2);
        if (saturate)
        {
            _mm_storeu_pd (&ic1Left, next1);
            _mm_storeu_pd (&ic2Left, next2);
            for (double* state : {&ic1Left, &ic1Right, &ic2Left, &ic2Right})
                *state = settle (*state);
        }
        else
        {
            _mm_storeu_pd (&ic1Left, flushStatePair (next1));
            _mm_storeu_pd (&ic2Left, flushStatePair (next2));
        }
        const __m128d y =
            _mm_add_pd (_mm_add_pd (_mm_mul_pd (_mm_set1_pd (m0), x), _mm_mul_pd (_mm_set1_pd (m1), band)),
                        _mm_mul_pd (_mm_set1_pd (m2), low));
        alignas (16) float out[4];
        _mm_store_ps (out, _mm_cvtpd_ps (y));
        left = out[0];
        right = out[1];
    }

    /** Zeroes the integrator states; the coefficients stay. */
    void clearStates() noexcept { ic1Left = ic1Right = ic2Left = ic2Right = 0.0; }

private:
    // The arguments of the last update(); set() clears `updated`.
    bool updated = false;
    int updatedMode = 0;
    double updatedRate = 0.0, updatedCutoffHz = 0.0, updatedQ = 0.0, updatedGainDb = 0.0;

    inline double tick (double x, double& ic1, double& ic2) const noexcept
    {
        const double h = x - ic2;
        const double band = a1 * ic1 + a2 * h;
        const double low = ic2 + a2 * ic1 + a3 * h;
        ic1 = settle (2.0 * band - ic1);
        ic2 = settle (2.0 * low - ic2);
        return m0 * x + m1 * band + m2 * low;
    }

    inline double settle (double state) const noexcept
    {
        if (saturate && std::abs (state) > 2.2)
            state = 3.0 * std::tanh (state / 3.0);
        return flushState (state);
    }
};

/** Two cascaded first-order all-pass sections for one channel: one branch of a polyphase IIR
    half-band filter. */
struct AllpassPair
{
    float c0 = 0.0f, c1 = 0.0f;
    float in1 = 0.0f, out1 = 0.0f; // first section: previous input and output
    float in2 = 0.0f, out2 = 0.0f; // second section: previous input and output

    /** Returns the output of the two sections for input x. Audio thread, per sample. */
    inline float process (float x) noexcept
    {
        const float y1 = flushState (c0 * (x - out1) + in1);
        const float y2 = flushState (c1 * (y1 - out2) + in2);
        in1 = x;
        out1 = y1;
        in2 = y1;
        out2 = y2;
        return y2;
    }

    void clearStates() noexcept { in1 = out1 = in2 = out2 = 0.0f; }
};

/** Coefficient sets of the two branches of the 2x oversampling half-band filter. */
constexpr float halfBandCoefficientsA[2]{0.079866424f, 0.545353651f};
constexpr float halfBandCoefficientsB[2]{0.283829331f, 0.834411919f};

/** State of `tanhAdaa`: the previous (clamped) input and its log-cosh, kept so that each
    sample computes the antiderivative of its own input only. */
struct TanhAdaaState
{
    double input = 0.0;
    double logCoshInput = 0.0;   // ln(cosh(input)); 0 for the input 0
    bool logCoshPending = false; // tanhAdaaSkip left logCoshInput for the next tanhAdaa

    void reset() noexcept
    {
        input = logCoshInput = 0.0;
        logCoshPending = false;
    }
};

/** tanh saturation with first-order antiderivative anti-aliasing over the previous (clamped)
    input in `state`. A non-finite input resets the state and gives 0. */
float tanhAdaa (TanhAdaaState& state, float x) noexcept;

/** tanhAdaa of two inputs over two states, in place: x0 becomes tanhAdaa (first, x0) and x1
    tanhAdaa (second, x1), to the bit, both log-cosh terms computed side by side in SSE2 lanes.
    The pair of a stereo unit. */
void tanhAdaaPair (TanhAdaaState& first, TanhAdaaState& second, float& x0, float& x1) noexcept;

/** Two tanhAdaaPair calls in a row, to the bit: the pair (x0, x1) and then (y0, y1), all in
    place. Both pairs' log-cosh terms are computed side by side (neither depends on the other's
    output), which halves the wait on them for a unit whose two inputs are known together
    (an oversampled unit's two sub-samples). */
void tanhAdaaPairTwice (TanhAdaaState& first, TanhAdaaState& second, float& x0, float& x1, float& y0,
                        float& y1) noexcept;

/** Moves `state` on by x exactly as tanhAdaa would, for a caller that does not use this
    sample's output: the log-cosh of x is only computed if the next call is a tanhAdaa. */
inline void tanhAdaaSkip (TanhAdaaState& state, float x) noexcept
{
    if (!std::isfinite (x))
    {
        state.reset();
        return;
    }
    state.input = std::clamp ((double) x, -24.0, 24.0);
    state.logCoshPending = true;
}

/** Passes |x| up to 0.78 ceiling unchanged and bends larger values smoothly towards the
    ceiling; a non-finite input gives 0. The effect units use a ceiling of 1.15. */
namespace detail
{
/** softClip above the knee (|x| > 0.78 ceiling, x finite). */
float softClipBend (float x, float ceiling) noexcept;
} // namespace detail

inline float softClip (float x, float ceiling) noexcept
{
    // Most samples lie under the knee: that test is inline, the bend a call.
    if (!std::isfinite (x))
        return 0.0f;
    if (std::abs ((double) x) <= 0.78 * (double) ceiling)
        return x;
    return detail::softClipBend (x, ceiling);
}

/** Whether the processor runs AVX2 and FMA: the units' block loops then run their AVX2
    builds (the effect units' with fused multiply-adds, the granular engine's without them, so
    that its blocks keep the bits of its sample-by-sample rendering). */
bool unitsUseAvx2() noexcept;

/** Ceiling of the effect units' soft clip. */
constexpr float effectClipCeiling = 1.15f;

/** 32-bit xorshift generator (shifts 13, 17, 5). Each engine and unit owns one. */
struct XorShift32
{
    static constexpr std::uint32_t zeroSeedReplacement = 2654435769u;

    std::uint32_t state = zeroSeedReplacement;

    XorShift32() = default;
    explicit XorShift32 (std::uint32_t seedValue) noexcept { seed (seedValue); }

    /** A seed of 0 would never leave 0: it starts at 2654435769 instead. */
    void seed (std::uint32_t seedValue) noexcept { state = seedValue != 0 ? seedValue : zeroSeedReplacement; }

    /** Advances and returns the new state. */
    std::uint32_t next() noexcept
    {
        std::uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }

    /** Uniform in [0, 1): the low 24 bits of the new state times 2^-24. */
    float uniform() noexcept { return (float) (next() & 0xFFFFFFu) * (1.0f / 16777216.0f); }

    /** Uniform in [-1, 1). */
    float bipolar() noexcept { return 2.0f * uniform() - 1.0f; }
};

// The K-weighting and the gated loudness measurement are the suite's (suite/dsp).
using deze::KWeightingCoefficients;
using deze::kWeightingCoefficients;
using deze::measureLoudnessBs1770;

/** Centre sample of the first loudest 25 ms window (at least 64 samples, half-window hop,
    energy summed over all channels). 0 for an empty buffer, and once `stopped` (when given,
    asked every 64 windows) answers true. Called on a loading thread. */
int findLoudestWindow (const juce::AudioBuffer<float>& buffer, double sampleRate,
                       const std::function<bool()>& stopped = {}) noexcept;
} // namespace deze::ambience
