#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace deze::sampler
{
/** The synth settings that are not host parameters. The page's setters (message thread, or
    the host's state thread for a patch) store them; the audio thread loads them at block
    start. Every field is a lock-free atomic. The fields marked "synth key" travel in a
    preset's "synth" object under their own names. */
struct SamplerEngineSettings
{
    std::atomic<int> splitMode{0};              // synth key; 0 none, 1 velocity, 2 key
    std::atomic<int> splitMidiNote{60};         // synth key; 21..108
    std::atomic<float> splitVelocity{0.65f};    // synth key
    std::atomic<int> voiceMode{0};              // synth key
    std::atomic<bool> parallelChordMode{false}; // synth key
    std::atomic<int> unisonVoices{1};           // synth key; 1, 2 or 4
    std::atomic<bool> arpEnabled{false};        // synth key
    std::atomic<int> arpMode{0};                // synth key
    std::atomic<int> arpOctaves{2};             // synth key; 1..4
    std::atomic<int> arpDivision{4};            // synth key; 0..8
    std::atomic<bool> arpLatch{false};          // synth key
    std::atomic<int> scaleMode{0};              // synth key
    std::atomic<int> scaleRoot{0};              // synth key; 0..11
    std::atomic<float> pitchBendValue{0.0f};    // -1..1, reported to the page as "pitchBend"
    std::atomic<int> pitchBendRange{2};         // semitones: 2 or 12
    std::atomic<float> modWheelValue{0.0f};     // 0..1, reported as "modWheel"
    std::atomic<bool> sustainPedal{false};
    std::atomic<int> lfoShape{0};         // synth key
    std::atomic<int> lfoTarget{0};        // synth key
    std::atomic<int> delayDivision{2};    // synth key; 0..4
    std::atomic<int> reverbMode{0};       // synth key; 0..5
    std::atomic<int> luftsMode{1};        // 0 off, 1 -14 LUFS, 2 -18 LUFS; then from the settings
    std::atomic<int> visualLatencyMs{80}; // 0..250; then from the settings
};

/** One-pole smoothed copies of parameter values that the renderer moves towards the live
    values. Audio thread (and prepareToPlay under the engine lock) only. */
struct SamplerSmoothedValues
{
    struct Layer
    {
        float smoothedCutoff = 20000.0f;
        float smoothedResonance = 0.0f;
        float smoothedDrive = 0.0f;
        float smoothedGainLeft = 0.6f;
        float smoothedGainRight = 0.6f;
    };

    float smoothingCoeff = 0.002f;
    float smoothedMix = 0.5f; // abMix
    float chorusMix = 0.0f;
    float delayMix = 0.0f;
    float delayFeedback = 0.0f;
    float reverbMix = 0.0f;
    float reverbShimmer = 0.0f;
    float masterVolume = 0.9f;
    std::array<Layer, 2> layers{};
};

/** Per-block state and scratch lanes of the voice renderer: the LFO phase, the smoothed
    random drift, and per-sample modulation lanes (lanes: 0 LFO, 1 A/B mix, 2 and 3 the
    layers' gains from the mix; layerLanes per kind: 0 cutoff Hz, 1 resonance, 2 drive,
    3 left gain, 4 right gain, each layer A then layer B). One per processor and one per
    offline render; used by one thread at a time. */
struct alignas (32) SamplerRenderContext
{
    static constexpr int maxStretch = 4096;

    SamplerRenderContext() noexcept
    {
        for (auto& lane : lanes)
            lane.fill (0.0f);
        for (auto& kind : layerLanes)
            for (auto& lane : kind)
                lane.fill (0.0f);
    }

    double sampleRate = 44100.0;
    double lfoPhase = 0.0; // 0..1
    float randomSmoothing = 0.01f;
    float randomTarget = 0.0f;
    float randomValue = 0.0f;
    std::uint32_t randomCounter = 0;
    std::uint32_t randomState = 0x9e3779b9u;
    alignas (32) std::array<std::array<float, maxStretch>, 4> lanes;
    alignas (32) std::array<std::array<std::array<float, maxStretch>, 2>, 5> layerLanes;
};

/** The output gain ramp: `gain` moves towards its target by `step` each sample (the target
    is 0 while the host renders offline after realtime, see the audio block). Audio thread
    and prepareToPlay. */
struct SamplerMasterGain
{
    float gain = 1.0f;
    float step = 0.00113f;
    bool wasNonRealtime = false;
};

/** The output limiter's coefficients and envelope. Audio thread and prepareToPlay. */
struct SamplerOutputLimiter
{
    float attackCoeff = 0.95f;
    float releaseCoeff = 0.999f;
    float envelope = 0.0f;
};

/** The preview voice of the page's sound browser. Its buffer is swapped in under the engine
    spin lock; `position` is -1 while nothing plays (set to -1 without the lock to stop). */
struct SamplerAuditionVoice
{
    juce::AudioBuffer<float> buffer; // stereo, at `sampleRate`
    double sampleRate = 44100.0;
    std::atomic<double> position{-1.0};
    float gain = 0.85f;
};
} // namespace deze::sampler
