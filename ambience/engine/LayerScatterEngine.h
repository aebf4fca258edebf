#pragma once

#include "ambience/engine/AmbienceDsp.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace deze::ambience
{
/** One sounding event of the scatter engine. */
struct ScatterVoice
{
    bool active = false;
    /** Read position in source samples. */
    double position = 0.0;
    /** Source samples per output sample; negative when reversed. */
    double step = 1.0;
    /** Source samples bounding the event. */
    double segmentStart = 0.0;
    double segmentEnd = 0.0;
    /** Output samples since the event started. */
    double age = 0.0;
    /** Planned life in output samples. */
    double duration = 1.0;
    /** Raised-cosine attack and release lengths in output samples. */
    double attack = 512.0;
    double release = 2048.0;
    /** Source samples added to the right channel's read position. */
    double stereoOffset = 0.0;
    float panLeft = 0.7071f;
    float panRight = 0.7071f;
    float gain = 1.0f;
    float smoothCoef = 1.0f;
    float prevLeft = 0.0f;
    float prevRight = 0.0f;
    /** The voice fades out to make room for a new event. */
    bool releasing = false;
    float fadeGain = 1.0f;
    float fadeStep = 0.0012f;
    /** Envelope value of the last processed sample. */
    float envelope = 0.0f;
};

/** State of a layer's scatter engine: fires the layer's sound as separate events, either at
    random intervals (each a loud stretch of the sound with random pitch, pan, level and
    brightness) or locked to the host's bars so that the sound's loudest moment lands on
    every 16th, 32nd or 64th beat. Up to eight events sound at once.

    Every random value comes from `rng`, drawn in a fixed order, so a render or a reloaded
    layer replays the same events from the same seed.
*/
struct LayerScatterEngine
{
    static constexpr int maxVoices = 8;

    std::array<ScatterVoice, maxVoices> voices{};
    double samplesToNextEvent = 2048.0;
    /** Last period that fired in bar-synced timing; keeps a period from firing twice. */
    std::int32_t lastBar = -999999;
    /** Normalised position of the most recently processed active voice. */
    float playhead = 0.0f;
    XorShift32 rng;

    /** Silences every voice and seeds the generator from the layer number (layer index
        + 1). Called under the processor's engine lock (layer loads, resets) or on a
        render's own copy; never allocates or blocks. */
    void reset (int layerNumber) noexcept;

    /** Writes one stereo output sample. loudestSample is the layer's loudest moment
        (source samples); barSyncMode 0 fires at random intervals between minSec and
        maxSec, 1..3 every 16, 32 or 64 beats; pitchRange (semitones) and panWidth spread
        free events; beatPosition and bpm are the current transport position and tempo.
        A sound of fewer than 32 samples gives silence and changes nothing.

        Audio thread (block processing) or the stem render's thread, with the layer held
        by the caller; never allocates or blocks. */
    void process (const juce::AudioBuffer<float>& buffer, double sourceRate, double hostRate, int loudestSample,
                  int barSyncMode, double minSec, double maxSec, double pitchRange, double panWidth, double trimStart,
                  double trimEnd, double pitchSemitones, bool reverse, double beatPosition, double bpm, float& outLeft,
                  float& outRight) noexcept;

    /** Starts one event. anchorSec: source seconds into the segment where it starts;
        loudSegment: pick a loud stretch of a region longer than 3 s (else the whole
        region) with a random level and brightness; fastAttack: a 3 ms attack instead of
        12 ms. When every voice sounds, the quietest is taken over; when the last free
        voice is taken, the longest-running one fades out over 22 ms.

        The page's manual trigger calls it (through the layer) on the message thread
        under the processor's engine lock; process() calls it on the audio thread. Never
        allocates or blocks. */
    void triggerScatter (const juce::AudioBuffer<float>& buffer, double sourceRate, double hostRate, double trimStart,
                         double trimEnd, double pitchSemitones, double pitchRange, double panWidth, bool reverse,
                         double anchorSec, bool loudSegment, bool fastAttack) noexcept;
};
} // namespace deze::ambience
