#pragma once

#include <cstdint>
#include <vector>

namespace deze::sampler
{
/** The three units of the sampler's master chain, run once per output sample in the order
    colour, chorus, delay. Each works in place on one stereo sample and keeps all its state
    inside itself. `prepare` runs on the message thread (the processor's prepareToPlay, under
    its engine spin lock) or on an offline render's thread and may allocate; `process` runs on
    the audio thread (or that render's thread) and never allocates, locks or waits. */

/** Beats of one delay step for "delayDivision": 0 quarter (1), 1 eighth (0.5), 2 dotted eighth
    (0.75), 3 sixteenth (0.25), 4 quarter triplet (0.66667); any other value 0.75. */
double delayDivisionToBeats (int division) noexcept;

/** Tube drive with a DC blocker, lo-fi crush (sample-and-hold with rounding), tilt tone and
    stereo width. Drive, tone and width are smoothed per sample (12 ms); crush is not. */
struct ColourStage
{
    float tiltCoef = 0.12f;    ///< one-pole low-pass at 900 Hz
    float dcCoef = 0.997f;     ///< DC blocker pole at 18 Hz
    float smoothCoef = 0.002f; ///< 12 ms smoothing
    float drive = 0.0f;        ///< smoothed drive 0..1
    float tone = 0.0f;         ///< smoothed tone -1..1
    float width = 1.0f;        ///< smoothed width 0..2
    bool prepared = false;
    float crushCounter = 0.0f;
    float cachedCrush = -1.0f;
    float holdLength = 1.0f;
    float levels = 16384.0f;
    float levelsInv = 1.0f / 16384.0f;
    float heldLeft = 0.0f, heldRight = 0.0f;
    float tiltLowLeft = 0.0f, tiltLowRight = 0.0f;
    float dcInLeft = 0.0f, dcInRight = 0.0f, dcOutLeft = 0.0f, dcOutRight = 0.0f;

    /** Sets the coefficients for sampleRate (taken as at least 8000), zeroes the crush counter
        and every hold, tilt and DC state, and marks the stage unprepared (the next process
        jumps to its targets). Allocates nothing. */
    void prepare (double sampleRate) noexcept;

    /** Sets the smoothed values directly to the present settings (drive clamped 0..1, tone
        -1..1, width 0..2) and marks the stage prepared, so smoothing starts from them. */
    void setCurrentValues (float newDrive, float newTone, float newWidth) noexcept;

    /** One stereo sample in place. drive 0..1, crush 0..1 (off at 0.001 or below), tone -1 dark
        .. +1 bright, width 0..2 (1 leaves the image alone). With drive 0, crush 0, tone 0 and
        width 1 the signal passes bit-identical. */
    void process (float& left, float& right, float targetDrive, float crush, float targetTone,
                  float targetWidth) noexcept;
};

/** Stereo chorus: four taps (two per side, 14 ms and 17.5 ms base) modulated by a rotating
    sine/cosine phasor, crossed between the two lines. */
struct StereoChorus
{
    double sampleRate = 44100.0;
    std::vector<float> leftLine, rightLine; ///< 16 + floor(0.06 sampleRate) samples after prepare
    std::int32_t writeIndex = 0;
    double lfoCos = 1.0, lfoSin = 0.0;
    float cachedRateHz = -1.0f;
    double stepCos = 1.0, stepSin = 0.0;
    std::int32_t sampleCounter = 0;
    float baseDelay = 617.4f;  ///< 14 ms in samples
    float depthSpan = 242.55f; ///< 5.5 ms in samples
    /** Samples written since the unit last came back from a mix of 0 (up to the line length);
        older line contents read as silence, so audio from before a pause is never heard. */
    std::int32_t writtenSinceResume = 0;
    bool paused = false;

    /** Sizes both lines for sampleRate (at least 8000), zero-fills them and resets every state.
        Message thread (or an offline render's thread); allocates when the lines grow. */
    void prepare (double newSampleRate);

    /** One stereo sample in place: out = (1 - 0.45 mix) dry + mix wet. mix 0..1 (0.001 or below
        leaves the signal bit-identical and writes nothing), rateHz of the phasor, depth 0..1
        of the 5.5 ms modulation span. Unprepared (empty lines): no change. */
    void process (float& left, float& right, float mix, float rateHz, float depth) noexcept;
};

/** Tempo-synced ping-pong delay: the input enters the left line as mono, each line feeds the
    other through a damped, soft-clipped feedback path, so echoes alternate left, right, left.
    A change of delay time crossfades from the old tap to the new one over 30 ms. */
struct SyncedDelay
{
    double sampleRate = 44100.0;
    std::vector<float> leftLine, rightLine; ///< 16 + floor(2.5 sampleRate) samples after prepare
    float dampLeft = 0.0f;
    std::int32_t writeIndex = 0;
    float dampRight = 0.0f;
    double cachedBpm = -1.0;
    std::int32_t cachedDivision = -1;
    std::int32_t currentDelay = 1024, previousDelay = 1024, targetDelay = 1024; ///< samples
    std::int32_t fadeCounter = 0;
    std::int32_t fadeLength = 1323;
    float fadeLengthInv = 1.0f / 1323.0f;
    bool initialised = false;
    /** Samples written since the unit last came back from a mix of 0 (up to the line length);
        older line contents read as silence, so audio from before a pause is never heard. */
    std::int32_t writtenSinceResume = 0;
    bool paused = false;

    /** Sizes both lines for sampleRate (at least 8000), zero-fills them and resets every state;
        the delay time is derived again on the next processed sample. Message thread (or an
        offline render's thread); allocates when the lines grow. */
    void prepare (double newSampleRate);

    /** One stereo sample in place: left += mix * left echo, right += mix * right echo.
        bpm is clamped to 40..260, division per `delayDivisionToBeats`, feedback to 0..0.88;
        mix 0.001 or below leaves the signal unchanged and writes nothing. The delay time is
        derived again only when the tempo moves by more than 0.001 BPM or the division
        changes; a new time waits for a running crossfade to end. Unprepared: no change. */
    void process (float& left, float& right, double bpm, int division, float feedback, float mix) noexcept;
};
} // namespace deze::sampler
