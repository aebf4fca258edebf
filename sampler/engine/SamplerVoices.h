#pragma once

#include "sampler/engine/SamplerFrameRecords.h"
#include "sampler/engine/SamplerVoiceRecords.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace juce
{
class MidiMessage;
}

namespace deze::sampler
{
struct ArpState;

inline constexpr int numPlayingVoices = 16;
inline constexpr int numTailVoices = 8;
inline constexpr int maxRenderStretch = 4096;

/** Host parameters of one layer that the voices read, in the order of the processor's
    per-layer parameter block. */
enum class LayerValue : int
{
    gain,
    pan,
    octave,
    tune,
    fine,
    sampleStart,
    sampleEnd,
    filterCutoff,
    filterResonance,
    filterEnvAmt,
    filterDrive,
    filterKeyTrack,
    velToFilter,
    ampAttack,
    ampDecay,
    ampSustain,
    ampRelease,
    velToVol,
    filterAttack,
    filterDecay,
    filterSustain,
    filterRelease,
    count
};

/** Patch-wide host parameters that the voices read. */
enum class VoiceValue : int
{
    abMix,
    glideTime,
    unisonDetune,
    unisonSpread,
    lfoRate,
    lfoDepth,
    analogDrift,
    count
};

/** The value a parameter reads as when the processor has no pointer for it. */
float layerParameterDefault (LayerValue param) noexcept;
float voiceParameterDefault (VoiceValue param) noexcept;

/** Where the voices read the host parameters' live values: the parameter tree's raw-value
    pointers in the processor, plain atomics in tests. A null pointer reads as the default.
    Read on the audio thread (or a riff render's thread); the pointers never change after
    the owner has set them up. */
struct SamplerParamView
{
    const std::atomic<float>* layer[2][static_cast<int> (LayerValue::count)] = {};
    const std::atomic<float>* voice[static_cast<int> (VoiceValue::count)] = {};

    float get (int layerIndex, LayerValue param) const noexcept;
    float get (VoiceValue param) const noexcept;
};

/** Where the engine publishes what the editor shows (the processor's own atomics, or the
    engine's when nobody points elsewhere). Stored at the end of each real-time render on
    the audio thread; read by the editor's timer. */
struct SamplerPublishedTargets
{
    std::atomic<int>* activeVoices = nullptr;
    std::atomic<std::uint64_t>* noteMaskLow = nullptr;  // notes 0..63
    std::atomic<std::uint64_t>* noteMaskHigh = nullptr; // notes 64..127
    std::atomic<float>* playheadA = nullptr;
    std::atomic<float>* playheadB = nullptr;
};

/** One layer's sound and its record fields, as the voices see them. The owner fills it
    while it holds the engine lock (the sample memory stays valid until it releases it). */
struct SamplerLayerInput
{
    bool loaded = false;
    bool muted = false;
    bool reverse = false;
    const float* left = nullptr;
    const float* right = nullptr; // channel 0 again for a mono sample
    int length = 0;
    double sourceRate = 44100.0;
    int rootMidiNote = 60;
    float autoFineCents = 0.0f;
    int pitchMode = 0; // 0 pitch by speed, 1 grain reader
    int loopMode = 0;  // 0 one-shot, 1 forward loop, 2 ping-pong
    float loopStartNorm = 0.38f;
    float loopEndNorm = 0.84f;
    float loopXfadeNorm = 0.16f;
    int filterMode = 0;
    float normGain = 1.0f;
};

/** Sets a render context's rate-dependent values and starts its LFO and random source again. */
void prepareRenderContext (SamplerRenderContext& context, double hostRate) noexcept;

/** Values of one layer fixed for one render call (built at its start). */
struct LayerRenderSnapshot
{
    bool active = false;
    const float* left = nullptr;
    const float* right = nullptr;
    int length = 0;
    double sourceRate = 44100.0;
    double rateRatio = 1.0;
    double pitchOffset = 0.0;
    int rootNote = 60;
    int pitchMode = 0;
    int loopMode = 0;
    bool reverse = false;
    double regionStart = 0.0, regionEnd = 0.0;
    double loopStart = 0.0, loopEnd = 0.0, loopCrossfade = 32.0;
    float gainLeft = 0.0f, gainRight = 0.0f;
    int filterMode = 0;
    float cutoff = 20000.0f, resonance = 0.0f, envAmount = 0.0f, drive = 0.0f, keyTrack = 0.0f, velToFilter = 0.0f;
    float ampAttackMs = 0.5f, ampDecayMs = 1200.0f, ampSustain = 1.0f, ampReleaseMs = 250.0f;
    float velToVol = 0.72f;
    float filterAttackMs = 3.0f, filterDecayMs = 680.0f, filterSustain = 0.25f, filterReleaseMs = 350.0f;
};

/** Builds a layer's render snapshot from its record and the host parameters. */
LayerRenderSnapshot makeLayerSnapshot (const SamplerLayerInput& layer, const SamplerParamView& params, int layerIndex,
                                       double hostRate) noexcept;

/** The equal-power curve of the A/B mix and the velocity split (about cos(t * pi / 2)). */
float equalPowerCurve (float t) noexcept;

/** Frees a voice, first moving its sound into the tail pool when it is still audible.
    Audio thread. */
void stealVoiceToTail (SamplerVoice& voice, SamplerVoice* tails, double sampleRate) noexcept;

/** The sampler's voice engine: two fixed pools (16 playing voices, 8 fade-out tails), the
    note handling (scale, arpeggiator hand-off, mono stack, allocation, stealing, glide) and
    the rendering of both layers through the DSP primitives.

    Every member function except the constructor and `prepare` runs on the audio thread (or
    on the one thread of a private riff render) and never allocates, locks or waits. The
    settings, parameters and controllers it reads are atomics written elsewhere. */
class SamplerVoiceEngine
{
public:
    SamplerVoiceEngine();

    /** Pools and note state. */
    SamplerVoice voices[numPlayingVoices];
    SamplerVoice tailVoices[numTailVoices];
    std::uint64_t voiceStartCounter = 0;
    std::int32_t monoNoteStack[16] = {};
    std::int32_t monoNoteCount = 0;
    double lastGlidePitch = 60.0;

    /** Inputs, set up by the owner (the processor points them at its own records; alone, the
        engine uses records of its own). `arp` may be null when no arpeggiator is attached. */
    SamplerParamView params;
    SamplerEngineSettings* settings = nullptr; // also holds pitch bend, mod wheel and pedal
    SamplerSmoothedValues* smoothed = nullptr;
    SamplerRenderContext* renderContext = nullptr;
    SamplerPublishedTargets published;
    ArpState* arp = nullptr;
    SamplerLayerInput layers[2];
    double sampleRate = 44100.0;

    SamplerRenderContext& context() noexcept { return *renderContext; }

    /** Sets the rate, the smoothing coefficient, the render context and starts the smoothed
        values (A/B mix and the layers' cutoff, resonance, drive and gains) at the current
        parameter values; resets every tail. Called with the audio
        thread kept out (the processor holds the engine lock). */
    void prepare (double hostRate) noexcept;

    void noteOn (int note, float velocity) noexcept;
    void noteOff (int note) noexcept;
    /** Applies one MIDI message given as its raw bytes (read in place). */
    void handleMidiBytes (const std::uint8_t* data, int size) noexcept;
    void handleMidiMessage (const juce::MidiMessage& message) noexcept;

    /** Starts a note on a pool. `offlineLayers` (two entries) replaces the live layer
        records; null counter or glide memory mean the engine's own. */
    void startVoice (int note, float velocity, SamplerVoice* pool, SamplerVoice* tails, double rate,
                     const SamplerLayerInput* offlineLayers, std::uint64_t* startCounter, double* glideMemory) noexcept;
    /** The key of `note` went up: release (or hold for the pedal) every voice playing it. */
    void releaseVoicesForNote (int note, SamplerVoice* pool, bool pedalDown) noexcept;
    /** Gate off and release for both amp envelopes of every playing voice (the pedal does
        not hold them). */
    void releaseAllAmpEnvelopes() noexcept;
    /** Resets every voice of both pools and clears the mono stack and the published voices. */
    void resetAllVoices() noexcept;

    /** Renders `count` samples in stretches of at most 4096, publishing only after the last;
        with `count` <= 0 and `publish` it still publishes. Adds into the outputs. A null
        context means the engine's own; `offlineLayers` replaces the live layer records. */
    void renderLayersChunked (SamplerVoice* pool, SamplerVoice* tails, double rate, int count, float* outLeft,
                              float* outRight, bool publish, bool smooth,
                              const SamplerLayerInput* offlineLayers = nullptr,
                              SamplerRenderContext* ctx = nullptr) noexcept;
    void renderLayers (SamplerVoice* pool, SamplerVoice* tails, double rate, int count, float* outLeft, float* outRight,
                       bool publish, bool smooth, const SamplerLayerInput* offlineLayers,
                       SamplerRenderContext* ctx) noexcept;

    /** Plays the live voices into the outputs (the audio block's call). */
    void render (int count, float* outLeft, float* outRight, bool publish) noexcept
    {
        renderLayersChunked (voices, tailVoices, sampleRate, count, outLeft, outRight, publish, true);
    }

    /** Effective voice mode: mono when parallel chord mode is on, else the setting. */
    int effectiveVoiceMode() const noexcept;

private:
    struct BlockValues;
    void renderVoice (const BlockValues& block, SamplerVoice& voice, bool isTail) noexcept;
    /** One sub-block of a voice whose layers all read looping grains on the wide path; false
        when the voice ended in it. */
    bool renderRun (const BlockValues& block, SamplerVoice& voice, bool isTail, int start, int length, double* ratio,
                    const double* ratioStep, const float* velGain, const float* splitGain) noexcept;
    double computePitchModulation (const BlockValues& block, const SamplerVoice& voice, float lfoValue) const noexcept;
    void removeFromMonoStack (int note) noexcept;
    void pushMonoNote (int note) noexcept;

    // The engine's own records, used unless the owner points elsewhere. The context (about
    // 230 KB of lanes) is allocated once, here.
    std::unique_ptr<SamplerRenderContext> ownContext;
    SamplerEngineSettings ownSettings;
    SamplerSmoothedValues ownSmoothed;
    std::atomic<int> ownActiveVoices{0};
    std::atomic<std::uint64_t> ownNoteMask[2] = {};
    std::atomic<float> ownPlayhead[2] = {{-1.0f}, {-1.0f}};
};
} // namespace deze::sampler
