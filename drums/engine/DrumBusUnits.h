#pragma once

#include "drums/engine/DrumVoiceUnits.h"

#include <vector>

namespace deze::drums
{
/** The units of the drum master chain: ping-pong delay, transient shaper, bus equaliser with a
    mono-sub crossover, lo-fi crusher, saturator and bus compressor. Plain records like the
    voice units: `prepare` (which may allocate: message thread under the engine lock, or an
    offline render's thread) sets them up for a rate; `reset` clears what a stop of all sounds
    clears; the per-sample steps never allocate, lock or do I/O and are called only by the
    thread that renders. */

/** One wet stereo sample. */
struct StereoSample
{
    float left = 0.0f;
    float right = 0.0f;
};

/** Tempo-synced ping-pong delay with a band-limited feedback path (three seconds of buffer). */
struct TempoDelay
{
    double sampleRate = 0.0;
    std::int32_t size = 0;
    std::vector<float> leftBuffer;
    std::vector<float> rightBuffer;
    std::int32_t writeIndex = 0;
    float fastLeft = 0.0f;
    float fastRight = 0.0f;
    float slowLeft = 0.0f;
    float slowRight = 0.0f;

    /** Sizes the buffers for max(rate, 8000) and clears them. Allocates: not the audio thread. */
    void prepare (double rate);

    /** Zeroes buffers, write index and filter states; keeps rate and size. Rendering thread
        (writes the prepared buffers only). */
    void reset() noexcept;

    /** Feeds the send pair and returns the wet pair for division 0 (1/16), 1 (1/8), 3 (1/4) or
        any other (dotted 1/8), feedback 0..0.85 and a tempo held to 40..260 BPM. A return of
        5e-4 or less gives silence and leaves the buffers untouched. Rendering thread. */
    StereoSample process (float sendLeft, float sendRight, int division, float feedback, float returnLevel,
                          double tempoBpm) noexcept;
};

/** Transient shaper: a fast and a slow peak follower whose difference raises onsets (attack)
    and raises or lowers tails (sustain). */
struct PunchShaper
{
    double sampleRate = 0.0;
    float fastAttack = 0.0f;
    float fastRelease = 0.0f;
    float slowAttack = 0.0f;
    float slowRelease = 0.0f;
    float gainSmoothing = 0.0f;
    float fastEnvelope = 0.0f;
    float slowEnvelope = 0.0f;
    float gain = 1.0f;

    /** Sets the coefficients for max(rate, 8000) and clears the state. Any thread that owns it. */
    void prepare (double rate) noexcept;

    /** Envelopes 0, gain 1. Rendering thread. */
    void reset() noexcept;

    /** Shapes the pair in place: attack and sustain -1..1, mix 0..1. Rendering thread. */
    void process (float& left, float& right, float attack, float sustain, float mix) noexcept;
};

/** One biquad in transposed direct form II on a stereo pair, 64-bit. */
struct BiquadSection
{
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double s1Left = 0.0;
    double s1Right = 0.0;
    double s2Left = 0.0;
    double s2Right = 0.0;

    /** Filters the pair in place; a state that is not finite or below 1e-24 in magnitude is
        stored as 0. Rendering thread, per sample. */
    void process (double& left, double& right) noexcept;

    /** Makes the section pass its input unchanged (b0 = 1, every other coefficient 0). */
    void setIdentity() noexcept;

    void clearState() noexcept { s1Left = s1Right = s2Left = s2Right = 0.0; }
};

/** Three-band bus equaliser (low shelf 65 Hz, peak 950 Hz, high shelf 9.5 kHz) with an
    optional mono-sub: below a 120 Hz Linkwitz-Riley crossover both channels carry their mean. */
struct BusEq
{
    enum Section
    {
        lowShelf = 0,
        midPeak,
        highShelf,
        crossoverLow1,
        crossoverLow2,
        crossoverHigh1,
        crossoverHigh2,
        sectionCount
    };

    double sampleRate = 0.0;
    float cachedLowDb = 999.0f;
    float cachedMidDb = 999.0f;
    float cachedHighDb = 999.0f;
    BiquadSection sections[sectionCount];

    /** Sets the crossover for max(rate, 8000), forces the band coefficients to be computed
        again, resets the states. Any thread that owns it. */
    void prepare (double rate) noexcept;

    /** Zeroes the states of all seven sections (coefficients and cached gains stay). */
    void reset() noexcept;

    /** Equalises the pair in place: gains -12..12 dB (a band within 0.02 dB of 0 is bypassed),
        coefficients computed again only when a gain moves by more than 0.005 dB. Rendering
        thread, per sample. */
    void process (float& left, float& right, float lowDb, float midDb, float highDb, bool monoSub) noexcept;

private:
    void updateBand (int section, float& cachedDb, float gainDb) noexcept;
};

/** Sample-rate and bit reduction followed by a low-pass tone filter. */
struct LofiCrusher
{
    double sampleRate = 0.0;
    double holdPhase = 0.0;
    float heldLeft = 0.0f;
    float heldRight = 0.0f;
    StereoSvf toneFilter;

    /** Stores max(rate, 8000) and clears the state. Any thread that owns it. */
    void prepare (double rate) noexcept;

    /** Phase, held pair and tone filter 0. Rendering thread. */
    void reset() noexcept;

    /** Degrades the pair in place: bits 4..16, rate 0..1 (full rate .. about 2800 Hz), tone 0..1
        (1200 Hz .. 18 kHz low-pass; 1 bypasses it), mix 0..1. Rendering thread, per sample. */
    void process (float& left, float& right, bool enabled, float bits, float rate, float tone, float mix) noexcept;
};

/** Stateless saturator: mode 1 tanh, 2 asymmetric soft clip, 3 hard clip; drive and mix 0..1.
    Rendering thread, per sample. */
void saturateStereo (float& left, float& right, int mode, float drive, float mix) noexcept;

/** Bus compressor: 4:1 above a threshold of -2 .. -24 dB with up to 4.8 dB make-up, 10 ms
    attack and 90 ms release on the peak level in dB. */
struct GlueCompressor
{
    double sampleRate = 0.0;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float envelopeDb = -60.0f;
    float gain = 1.0f;

    /** Sets the coefficients for max(rate, 8000) and clears the state. Any thread that owns it. */
    void prepare (double rate) noexcept;

    /** Envelope -60 dB, gain 1. Rendering thread. */
    void reset() noexcept;

    /** Compresses the pair in place: amount and mix 0..1. Rendering thread, per sample. */
    void process (float& left, float& right, float amount, float mix) noexcept;
};
} // namespace deze::drums
