#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace deze::drums
{
/** The signal units inside every drum voice: the state-variable filter, the drive, the
    modulation source and the envelope. They are plain records: the per-sample steps take one
    stereo pair by reference, never allocate, take no lock and do no I/O. Only the thread that
    renders touches an instance (the audio thread for the processor's voices, the message
    thread for an offline render's own instances). */

constexpr double unitPi = 3.14159265358979323846;

/** A filter state that is not finite or smaller than 1e-20 in magnitude is stored as 0. */
inline double flushVoiceState (double state) noexcept
{
    return (std::isfinite (state) && std::abs (state) >= 1.0e-20) ? state : 0.0;
}

/** Trapezoidal state-variable filter in 64-bit arithmetic. The coefficients (tangent
    included) are computed on every call because voices modulate the cutoff per sample. */
struct StereoSvf
{
    double s1Left = 0.0;
    double s1Right = 0.0;
    double s2Left = 0.0;
    double s2Right = 0.0;

    enum Mode
    {
        lowPass = 0,
        bandPass = 1,
        highPass = 2
    };

    /** Filters the pair in place. Mode 1 band-pass, 2 high-pass, any other low-pass; the cutoff
        is held to 20 Hz .. min(0.47 x rate, 20 kHz), the resonance to 0..0.96. Rendering
        thread, per sample. */
    void process (float& left, float& right, double sampleRate, int mode, float cutoffHz, float resonance) noexcept
    {
        const double rate = std::max (sampleRate, 8000.0);
        const double upper = std::min (0.47 * rate, 20000.0);
        const double requested = (double) cutoffHz;
        const double fc = requested >= 20.0 ? std::min (requested, upper) : 20.0;
        const double r = resonance > 0.0f ? std::min ((double) resonance, 0.96) : 0.0;
        const double k = 2.0 * (1.0 - 0.92 * r);

        const double g = std::tan (unitPi * fc / rate);
        const double a1 = 1.0 / (1.0 + g * (g + k));
        const double a2 = g * a1;
        const double a3 = g * a2;

        left = (float) step ((double) left, s1Left, s2Left, a1, a2, a3, k, mode);
        right = (float) step ((double) right, s1Right, s2Right, a1, a2, a3, k, mode);
    }

    /** Clears both integrator states (a voice trigger, a reset). */
    void reset() noexcept { s1Left = s1Right = s2Left = s2Right = 0.0; }

private:
    static double step (double u, double& s1, double& s2, double a1, double a2, double a3, double k, int mode) noexcept
    {
        const double t = u - s2;
        const double bp = a1 * s1 + a2 * t;
        const double lp = s2 + a2 * s1 + a3 * t;
        s1 = flushVoiceState (2.0 * bp - s1);
        s2 = flushVoiceState (2.0 * lp - s2);

        if (mode == bandPass)
            return bp;
        if (mode == highPass)
            return u - k * bp - lp;
        return lp;
    }
};

/** The voice drive: tanh, asymmetric soft clip, hard clip and a sample-holding bit crusher. */
struct VoiceDrive
{
    std::int32_t holdCounter = 0;
    float heldLeft = 0.0f;
    float heldRight = 0.0f;

    /** Drives the pair in place: mode 0..4, amount and mix 0..1. Mode 0, an amount or a mix of
        0.001 or less leave the pair untouched. Rendering thread, per sample. */
    void process (float& left, float& right, int mode, float amount, float mix) noexcept;

    /** Clears the hold counter and the held values (a voice trigger). */
    void reset() noexcept
    {
        holdCounter = 0;
        heldLeft = heldRight = 0.0f;
    }
};

/** The voice modulation source: sine, triangle, falling saw, sample-and-hold and an envelope
    follower of the voice's own output. */
struct ModLfo
{
    static constexpr std::uint32_t initialRandomState = 0x12345678u;

    double phase = 0.0;
    float heldValue = 0.0f;
    float followerLevel = 0.0f;
    std::uint32_t randomState = initialRandomState;

    /** The next modulation value: shapes 0 sine, 1 triangle, 2 falling saw, 3 sample-and-hold
        (all -1..1), 4 follower of `followerInput` (0..1), any other 0. The generator advances
        on every phase wrap, whatever the shape. Rendering thread, per sample. */
    float next (double sampleRate, int shape, float rateHz, float followerInput) noexcept;

    /** A voice trigger: phase and follower level return to 0; the generator and its held value
        carry over so sample-and-hold sequences continue from note to note. */
    void resetForTrigger() noexcept
    {
        phase = 0.0;
        followerLevel = 0.0f;
    }
};

/** Attack, hold and exponential decay envelope with a short linear release. */
struct AhdEnvelope
{
    enum Stage
    {
        stageIdle = 0,
        stageAttack = 1,
        stageHold = 2,
        stageDecay = 3,
        stageRelease = 4
    };

    std::int32_t stage = stageIdle;
    double level = 0.0;
    double attackIncrement = 0.0;
    std::int32_t holdCounter = 0;
    double decayCoefficient = 0.0;
    double releaseStep = 0.0;

    /** Starts the envelope. A rate below 8000 Hz is taken as 44100 Hz; the decay falls 60 dB
        over max(decay, 5 ms, 64 samples). Rendering thread (or the thread that starts a voice
        under the engine lock). */
    void trigger (double sampleRate, float attackMs, float holdMs, float decayMs) noexcept;

    /** The next level (0 while idle). Rendering thread, per sample. */
    float next() noexcept;

    /** Fades from the current level to 0 linearly over 2.5 ms (at least 16 samples); an idle
        or nearly silent envelope goes idle at once. Rendering thread. */
    void release (double sampleRate) noexcept;

    bool isActive() const noexcept { return stage != stageIdle; }
};
} // namespace deze::drums
