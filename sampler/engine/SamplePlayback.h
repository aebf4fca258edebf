#pragma once

#include <cmath>
#include <cstdint>

namespace deze::sampler
{
/** The sampler's per-voice building blocks: curves, the scale quantiser, the shared
    windowed-sinc table and its 8-tap reader, the sample playhead (one-shot, forward loop,
    ping-pong, grain mode), ADSR envelope coefficients, the per-layer state-variable filter
    and the reset of a voice's DSP state.

    Everything here runs on the audio thread (or on an offline render's own thread over its
    own records): no allocation, no lock, no I/O. The sinc table is the one exception: it is
    built once per module on first use, under the runtime's thread-safe static
    initialisation; the processor touches it at construction so the audio thread never
    builds it. Out-of-range inputs are clamped; nothing reports errors. */

//==============================================================================
// Curves

/** Cubic soft clipper: x (27 + x^2) / (27 + 9 x^2) inside (-3, 3), -1 at or below -3 and +1 at
    or above 3. Continuous, odd, and nearly linear for small x. */
inline float softClip (float x) noexcept
{
    // Clamped first: the curve is exactly -1 and +1 at -3 and 3, so no branch is needed.
    const float c = x < -3.0f ? -3.0f : (x > 3.0f ? 3.0f : x);
    const float c2 = c * c;
    return c * (27.0f + c2) / (27.0f + 9.0f * c2);
}

/** Polynomial close to cos(pi x / 2) on x clamped to 0..1: 1 at 0, 0 at 1. */
float fadeOutCurve (float x) noexcept;

/** fadeOutCurve (1 - x) (close to sin(pi x / 2)): 0 at 0, 1 at 1. With fadeOutCurve it makes an
    equal-power crossfade. */
float fadeInCurve (float x) noexcept;

/** Close to sin(2 pi x) for any x (the fade polynomial on each half period). */
float fastSine (float x) noexcept;

//==============================================================================
// Scales

/** Number of scale modes in `scaleMaskTable` (0 chromatic, 1 major, 2 natural minor,
    3 dorian, 4 minor pentatonic, 5 major pentatonic). */
constexpr int numScaleModes = 6;

/** 1 where a pitch class (relative to the scale root) belongs to the scale; row = scale mode. */
extern const std::int32_t scaleMaskTable[numScaleModes][12];

/** The note clamped to 0..127 and, for scale modes 1..5, moved to the nearest member of that
    scale rooted at scaleRoot (any integer, taken mod 12): one semitone down, one up, two
    down, and so on up to six, so the lower neighbour wins a tie. Other modes return the
    clamped note. */
int quantizeToScale (int note, int scaleMode, int scaleRoot) noexcept;

//==============================================================================
// Sinc interpolation

/** Phases of the sinc table (rows) and taps per row. */
constexpr int sincPhases = 256;
constexpr int sincTaps = 8;

/** The module's shared table of sincPhases x sincTaps floats: row p weights the samples at
    offsets -3..+4 from the integer position for the fraction p / 256 (a Blackman-Harris
    windowed sinc; every row sums to 1). Built on first call, thread-safely; afterwards a
    plain read. */
const float* getSincTable() noexcept;

/** Reads one stereo sample at a fractional position with the 8-tap table. The position is
    clamped to 0..length - 1 (anything not above 0 reads at 0); near either edge the taps
    repeat the end samples. length <= 3 gives silence. left and right may be the same
    channel. */
void interpolateSinc8 (const float* table, const float* left, const float* right, int length, double position,
                       float& outLeft, float& outRight) noexcept;

//==============================================================================
// Sample playhead

/** Loop modes of a layer ("loopMode"). */
enum LoopMode : int
{
    loopOneShot = 0,
    loopForward = 1,
    loopPingPong = 2
};

/** Pitch modes of a layer ("pitchMode"): 0 resampling (pitch by speed), 1 grains (duration
    kept, pitch shifted). */
enum PitchMode : int
{
    pitchBySpeed = 0,
    pitchByGrains = 1
};

/** One grain head of the grain reader. */
struct PlayheadGrain
{
    double position = 0.0; ///< source samples
    double phase = 0.0;    ///< 0 <= phase < 1 through the grain's 56 ms window
    bool active = false;   ///< set at note start; the reader does not consult it
};

/** One reading head over a layer's sample (a voice holds four per layer, one per unison
    slot). The voice start places it (position, direction +1 or -1, finished false, grains at
    the start position with phases 0, 0.25, 0.5, 0.75); the layer loader sets finished on
    every head of a layer before it swaps the sample. All positions are in source samples. */
struct SamplePlayhead
{
    double position = 0.0;
    std::int32_t direction = 1; ///< ping-pong only: +1 forward, -1 backward
    bool finished = false;      ///< a one-shot ran off its region; renders silence
    PlayheadGrain grains[4];

    /** Moves the head by increment with the rules of the loop mode:
        one-shot: position += increment (-= when reverse); reaching end (forward) or start
        (reverse) sets finished and returns false; the position is not clamped.
        forward loop: wraps from loopEnd back by a loop length of max(loopEnd - loopStart, 64)
        (the mirror image when reverse); position clamped to 0..length - 1.
        ping-pong: moves along direction and reflects at loopEnd and loopStart, ignoring
        reverse; position clamped to 0..length - 1.
        Returns true except when a one-shot has just finished. */
    bool advance (double increment, bool reverse, int loopMode, double start, double end, double loopStart,
                  double loopEnd, int length) noexcept;

    /** Writes one stereo sample and advances the head.

        left/right: the layer's sample (may be the same channel for a mono sample), length
        frames at sourceRate; hostRate is the output rate (taken as at least 8000).
        pitchRatio: the caller's playback ratio, already limited to 1/16..16.
        pitchMode 0 reads at the head with the sinc table (an equal-power crossfade of the
        loop end into the material before loopStart in a forward, non-reverse loop whose
        crossfade exceeds 32 samples) and advances by sourceRate / hostRate * pitchRatio.
        pitchMode 1 sums four Hann-windowed 56 ms grains that read at the pitched speed and
        restart near the head in the waveform phase of the loudest other grain (so the grains
        add up in tune), while the head itself moves at the sample's own speed (the note lasts
        as long as the sample).
        A one-shot fades over its last 64 samples before end (forward) or start (reverse).
        A finished head or a sample under 8 frames gives silence and does not move. */
    void render (const float* left, const float* right, int length, double sourceRate, double hostRate,
                 double pitchRatio, int pitchMode, int loopMode, bool reverse, double start, double end,
                 double loopStart, double loopEnd, double crossfade, float& outLeft, float& outRight) noexcept;
};

//==============================================================================
// Envelopes

/** Envelope stages. */
enum EnvelopeStage : std::int32_t
{
    stageIdle = 0,
    stageAttack = 1,
    stageDecay = 2,
    stageSustain = 3,
    stageRelease = 4
};

/** One ADSR envelope (a voice has four: amplitude A, amplitude B, filter A, filter B).
    Start values make the first `computeEnvelopeCoefficients` compute (cached times -1). */
struct EnvelopeState
{
    std::int32_t stage = stageIdle;
    float level = 0.0f;
    float attackCoef = 0.05f;
    float decayCoef = 0.005f;
    float sustain = 0.8f;
    float releaseCoef = 0.005f;
    double cachedSampleRate = 0.0;
    float cachedAttackMs = -1.0f;
    float cachedDecayMs = -1.0f;
    float cachedReleaseMs = -1.0f;
    bool gate = false;      ///< the key is held (voice renderer's flag)
    bool pedalHeld = false; ///< released while the sustain pedal was down (voice renderer's flag)

    /** One output sample's step: attack towards 1.08 (snapping to 1 and decay on reaching
        it), decay towards sustain (snapping within 5e-4), sustain following the sustain
        value with 0.02, release towards 0 (idle with level 0 at or below 2.5e-4); idle holds 0.
        Returns the new level. */
    float next() noexcept;

    /** Stage idle, level 0, both flags cleared; coefficients and caches stay. */
    void clear() noexcept;
};

// Inline: the voices step four envelopes a sample.
inline float EnvelopeState::next() noexcept
{
    switch (stage)
    {
        case stageAttack:
            level += (1.08f - level) * attackCoef;
            if (level >= 1.0f)
            {
                level = 1.0f;
                stage = stageDecay;
            }
            break;
        case stageDecay:
            level += (sustain - level) * decayCoef;
            if (std::abs (level - sustain) <= 0.0005f)
            {
                level = sustain;
                stage = stageSustain;
            }
            break;
        case stageSustain:
            level += (sustain - level) * 0.02f;
            break;
        case stageRelease:
            level += (0.0f - level) * releaseCoef;
            if (level <= 0.00025f)
            {
                level = 0.0f;
                stage = stageIdle;
            }
            break;
        default:
            level = 0.0f;
            break;
    }
    return level;
}

/** Stores sustain (clamped 0..1) and, unless the rate and the floored times (attack 1.5 ms,
    decay 1 ms, release 2 ms) are those already cached (times within 0.01 ms), recomputes the
    three one-pole coefficients for rate = max(sampleRate, 8000) and caches the inputs. */
void computeEnvelopeCoefficients (EnvelopeState& envelope, double sampleRate, float attackMs, float decayMs,
                                  float sustain, float releaseMs) noexcept;

//==============================================================================
// Voice filter

/** Filter modes of a layer ("filterMode"). */
enum FilterMode : std::int32_t
{
    filterLowPass24 = 0,
    filterLowPass12 = 1,
    filterBandPass = 2,
    filterHighPass = 3
};

/** The stereo state-variable filter of one layer in one voice (trapezoidal integrators):
    mode 0 two cascaded low-pass stages (24 dB/oct), mode 1 one low-pass stage, 2 band-pass,
    3 high-pass, with an optional tanh-like drive before it, integrator saturation once
    resonance or drive is up, and a fade to the dry signal near the top of the range. */
struct VoiceFilter
{
    /** Integrators: stage 1 left (ic1, ic2), stage 1 right, stage 2 left, stage 2 right. */
    float state[8] = {};
    double cachedSampleRate = 0.0;
    std::int32_t mode = -1;
    float cachedCutoffHz = -1.0f;
    float cachedResonance = -1.0f;
    float cachedDrive = -1.0f;
    float g = 0.0f, k1 = 2.0f, a1 = 1.0f, a2 = 0.0f, a3 = 0.0f;
    float k2 = 2.0f, b1 = 1.0f, b2 = 0.0f, b3 = 0.0f;
    float driveGain = 1.0f;
    float driveMakeup = 1.0f;
    bool driveOn = false;
    bool saturate = false;
    bool dryMixOn = false;
    float dryMix = 0.0f;

    /** Refreshes the coefficients for one stretch of samples (the renderer calls it per
        16-sample sub-block). sampleRate not above 8000 is taken as 44100. cutoffHz is the
        modulated cutoff (the renderer limits it to 20..20000); the filter uses it clamped to
        20 Hz .. 0.465 sampleRate. resonance is clamped to 0..0.97, drive to 0..1.
        Coefficients are recomputed only when the rate or mode changes, the cutoff moves by
        more than 0.25 Hz or the resonance by more than 5e-4; the drive gains only when the
        drive moves by more than 5e-4. Modes 0 and 1 with no drive, no resonance and a cutoff
        of 19000 Hz or more fade towards the dry input: dryMix = (cutoff - 19000) / 950. */
    void update (double sampleRate, int filterMode, float cutoffHz, float resonance, float drive) noexcept;

    /** Filters one stereo sample in place with the present coefficients. */
    void process (float& left, float& right) noexcept;

    /** a.process (aLeft, aRight) then b.process (bLeft, bRight), bit for bit, the two in one
        set of SSE2 lanes when they share their mode and switches (a voice's two layers
        usually do). */
    static void processPair (VoiceFilter& a, VoiceFilter& b, float& aLeft, float& aRight, float& bLeft,
                             float& bRight) noexcept;

    /** A run of samples through a voice's two layer filters: samples[i] holds a's left and
        right, then b's; bit 0 of heard[i] filters a's pair, bit 1 b's (a pair not heard is left
        as it is and its filter does not move). Bit for bit the per-sample process and
        processPair calls, with the integrators kept in lanes through the run when both filters
        share their mode and switches. */
    static void processPairRun (VoiceFilter& a, VoiceFilter& b, float (*samples)[4], const unsigned char* heard,
                                int count) noexcept;

    /** One state-variable stage with (a1, a2, a3, k1) over the integrators ic1 and ic2:
        returns low-pass (modes 0 and 1), band-pass (2) or high-pass (3). */
    float processStage (float x, float& ic1, float& ic2, int filterMode) noexcept;

    /** Zeroes the eight integrators; coefficients and caches stay. */
    void clearStates() noexcept;
};

//==============================================================================
// Voice reset

/** Ends a voice's sound: active false, fade level 1 and fade step 0, the four envelopes idle at
    level 0 with their flags cleared, both filters' integrators zero. Pitches, playheads,
    coefficients and caches are left as they are.

    Works on any voice record with the members `active` (bool), `fadeLevel` and `fadeStep`
    (float), `ampEnvelope[2]` and `filterEnvelope[2]` (EnvelopeState) and `filter[2]`
    (VoiceFilter). */
template <typename Voice> void resetVoiceDsp (Voice& voice) noexcept
{
    voice.active = false;
    voice.fadeLevel = 1.0f;
    voice.fadeStep = 0.0f;
    for (auto& envelope : voice.ampEnvelope)
        envelope.clear();
    for (auto& envelope : voice.filterEnvelope)
        envelope.clear();
    for (auto& filter : voice.filter)
        filter.clearStates();
}
} // namespace deze::sampler
