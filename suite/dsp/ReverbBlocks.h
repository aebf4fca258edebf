#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace deze
{
/** The rule every reverb stage applies to the values it stores: NaN, infinity and
    magnitudes below 1e-18 (denormal territory) become 0, anything else passes. */
inline float sanitizeSample (float x) noexcept
{
    if (!std::isfinite (x) || std::fabs (x) < 1.0e-18f)
        return 0.0f;
    return x;
}

/** Smallest power of two (counting up from 1) that is at least minimum. */
int nextPowerOfTwoAtLeast (int minimum) noexcept;

/** A power-of-two delay line. The newest sample sits at writeIndex - 1; a delay of d
    samples addresses (writeIndex - d - 1) & mask. Owners size it with setMinimumLength
    on their preparing thread; write and the reads never allocate. */
struct DelayLine
{
    std::vector<float> buffer;
    std::int32_t mask = 0;
    std::int32_t writeIndex = 0;

    /** Sizes the buffer to the smallest power of two of at least minimumLength samples
        (and at least 4), zero-filled, writeIndex 0. Allocates: preparation only. */
    void setMinimumLength (int minimumLength);

    /** Zeroes the buffer and rewinds the write position. */
    void clear() noexcept;

    void write (float x) noexcept
    {
        buffer[(size_t) writeIndex] = x;
        writeIndex = (writeIndex + 1) & mask;
    }

    /** Value delay samples behind the newest one; the delay is clamped to 0..mask. */
    float readInteger (int delay) const noexcept
    {
        if (delay < 0)
            delay = 0;
        else if (delay > mask)
            delay = mask;
        return buffer[(size_t) ((writeIndex - delay - 1) & mask)];
    }

    /** Four-point Catmull-Rom read at a fractional delay clamped to 1..mask - 2. */
    float readCubic (float delay) const noexcept
    {
        const float maxDelay = (float) (mask - 2);
        if (!(delay >= 1.0f)) // also catches NaN
            delay = 1.0f;
        else if (delay > maxDelay)
            delay = maxDelay;

        const int i = (int) delay;
        const float f = delay - (float) i;
        const int base = writeIndex - i - 1;
        const float y0 = buffer[(size_t) ((base + 1) & mask)];
        const float y1 = buffer[(size_t) (base & mask)];
        const float y2 = buffer[(size_t) ((base - 1) & mask)];
        const float y3 = buffer[(size_t) ((base - 2) & mask)];
        return catmullRom (y0, y1, y2, y3, f);
    }

    /** Catmull-Rom interpolation from y1 (f = 0) towards y2 (f = 1). */
    static float catmullRom (float y0, float y1, float y2, float y3, float f) noexcept
    {
        const float c0 = y1;
        const float c1 = 0.5f * (y2 - y0);
        const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
        return ((c3 * f + c2) * f + c1) * f + c0;
    }
};

/** A delay line used as a Schroeder allpass: v = x - g e goes into the line, g v + e
    comes out, where e is the line's value at the delay. */
struct AllpassLine : DelayLine
{
    float processAllpass (float x, int delay, float gain) noexcept
    {
        const float e = readInteger (delay);
        const float v = sanitizeSample (x - gain * e);
        write (v);
        return gain * v + e;
    }

    float processModulatedAllpass (float x, float delay, float gain) noexcept
    {
        const float e = readCubic (delay);
        const float v = sanitizeSample (x - gain * e);
        write (v);
        return gain * v + e;
    }
};

/** One-pole low-pass step on a caller-held state; k in 0..1 is the smoothing factor. */
inline float onePoleLowpass (float& state, float x, float k) noexcept
{
    state = sanitizeSample (state + (x - state) * k);
    return state;
}

/** One-pole high-pass: the low-pass update, returning what the low-pass removed. */
inline float onePoleHighpass (float& state, float x, float k) noexcept
{
    state = sanitizeSample (state + (x - state) * k);
    return x - state;
}

/** Second-order Butterworth low-pass in transposed direct form II. A fresh instance
    passes the signal unchanged. */
struct LowpassBiquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    /** Coefficients for cutoffHz at sampleRate; rates below 8000 Hz count as 8000 and
        the cutoff is kept within 80 Hz..0.45 of the rate. The state is left alone. */
    void setCutoff (double sampleRate, double cutoffHz) noexcept;

    /** Zeroes the filter state; the coefficients stay. */
    void reset() noexcept { z1 = z2 = 0.0f; }

    float process (float x) noexcept
    {
        const float y = sanitizeSample (b0 * x + z1);
        z1 = sanitizeSample (b1 * x - a1 * y + z2);
        z2 = sanitizeSample (b2 * x - a2 * y);
        return y;
    }
};

/** A rotating phasor used as a low-frequency sine/cosine oscillator: one complex
    multiply per sample, renormalised now and then against rounding drift. */
struct Phasor
{
    double c = 1.0, s = 0.0;         // cosine and sine parts
    double stepC = 1.0, stepS = 0.0; // rotation per sample

    void setFrequency (double hz, double sampleRate) noexcept;
    void setAngle (double radians) noexcept
    {
        c = std::cos (radians);
        s = std::sin (radians);
    }

    void advance() noexcept
    {
        const double nc = c * stepC - s * stepS;
        const double ns = c * stepS + s * stepC;
        c = nc;
        s = ns;
    }

    /** Pulls the magnitude back towards 1 (first-order Newton step). */
    void renormalise() noexcept
    {
        const double g = (3.0 - (c * c + s * s)) * 0.5;
        c *= g;
        s *= g;
    }
};

/** Nearest integer with halves rounded away from zero. */
inline int roundHalfAway (double x) noexcept
{
    return (int) std::lround (x);
}

constexpr double kTwoPi = 6.283185307179586476925286766559;

/** Every this many samples the tanks renormalise their phasors. */
constexpr std::uint32_t kPhasorRenormaliseInterval = 1024;
} // namespace deze
