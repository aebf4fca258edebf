#pragma once

#include "ambience/engine/AtomicSetting.h"
#include "ambience/engine/CorrodeFx.h"
#include "ambience/engine/EffectParams.h"
#include "ambience/engine/FractureFx.h"
#include "ambience/engine/GravityFx.h"
#include "ambience/engine/LayerGranularEngine.h"
#include "ambience/engine/LayerSamplePlayer.h"
#include "ambience/engine/LayerScatterEngine.h"
#include "ambience/engine/ResonatorFx.h"
#include "ambience/engine/VoidFx.h"
#include "ambience/engine/VortexFx.h"
#include "ambience/engine/WaveformOverview.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>

namespace deze::ambience
{
/** A decoded sound, shared read-only by its layer, stem renders and snapshots, which take
    it in constant time. A sound is never changed once shared: a load or a clear replaces the
    layer's pointer under the engine spin lock, and the replacing thread drops the old pointer
    after it has left the lock, so the audio thread never frees a sound. Never null. */
using SharedSound = std::shared_ptr<const juce::AudioBuffer<float>>;

/** The one empty sound (no channels, no samples) that unloaded layers hold. Any thread. */
const SharedSound& emptySound();

constexpr int numResonators = 24;
constexpr int numFilterBands = 4;
constexpr int numFxSlots = 6;
constexpr int numMeterGrains = 6;

/** Unit numbers used in `fxOrder`. */
enum FxUnit : std::int32_t
{
    fxResonator = 0,
    fxFracture = 1,
    fxCorrode = 2,
    fxVortex = 3,
    fxGravity = 4,
    fxVoid = 5
};

/** The chain order of a fresh layer: gravity, corrode, fracture, resonator, vortex, void. */
constexpr std::array<std::int32_t, numFxSlots> defaultFxOrder{fxGravity,   fxCorrode, fxFracture,
                                                              fxResonator, fxVortex,  fxVoid};

/** One tone-shaping band from which the chord presets derive resonator levels. Written and
    read under the engine spin lock. */
struct FilterBand
{
    float freqHz = 500.0f; // 40..16000 Hz
    float gainDb = 0.0f;   // -24..18 dB
    float q = 2.5f;        // 0.5..28
    bool enabled = true;
};

/** One of the four sound layers A..D of the ambience processor.

    Threads: scalar settings are atomics; their writers (the page's setters on the message
    thread, scene application, layer loads on worker threads) store without a lock and the
    audio thread reads them lock-free. Strings, the sample buffer, the overview, the filter
    bands, the level arrays and `fxOrder` are replaced only while the processor's engine spin
    lock is held, and the audio thread touches them (and the engine and unit states) only
    while it holds that lock. The meters are written by the audio thread once per block and
    read by the message thread. Float settings marked with a suffix mirror the host parameter
    "layerA".."layerD" + suffix: block processing reads the parameter, the field keeps the
    value last set from the page. */
struct ZevirLayer
{
    ZevirLayer() = default;
    ZevirLayer (const ZevirLayer&) = delete;
    ZevirLayer& operator= (const ZevirLayer&) = delete;

    AtomicSetting<bool> isLoaded{false}; // cleared first and set last by a load
    AtomicSetting<bool> isExternalWav{false};
    AtomicSetting<bool> locked{false}; // the soundscape generator leaves this layer alone

    juce::String soundId;
    juce::String title;
    juce::String role{"drone"};
    juce::String packTitle;
    juce::String labelName;
    juce::String audioUrl;
    juce::String localWavPath;
    WaveformOverview overview;
    AtomicSetting<double> durationSec{0.0};

    SharedSound sampleBuffer = emptySound();         // engines read channel 0 and, when present, channel 1
    AtomicSetting<double> sourceSampleRate{44100.0}; // the rate of `sampleBuffer`
    AtomicSetting<std::int32_t> loudestSample{0};    // centre of the loudest 25 ms window
    // The sound as decoded, at its file's rate: `sampleBuffer` is its band-limited conversion
    // to the engine's rate once the processor is prepared (or this sound itself at that rate),
    // and a new rate converts it again from here. Replaced under the engine lock.
    SharedSound fileBuffer = emptySound();
    AtomicSetting<double> fileSampleRate{44100.0};
    AtomicSetting<std::int32_t> fileLoudestSample{0};
    AtomicSetting<std::int32_t> rootMidiNote{60}; // 0..127
    AtomicSetting<float> loudnessLufs{-18.0f};
    AtomicSetting<float> loudnessGain{1.0f};

    AtomicSetting<bool> mute{false};
    AtomicSetting<bool> solo{false};
    AtomicSetting<std::int32_t> outputBusMode{0}; // 0..1
    AtomicSetting<float> pan{0.0f};               // -1..1, "Pan"
    AtomicSetting<float> pitchSemitones{0.0f};    // -24..24, "Pitch"
    AtomicSetting<float> fineCents{0.0f};         // -100..100, "Fine"
    AtomicSetting<bool> reverse{false};
    AtomicSetting<float> trimStart{0.05f}; // 0..0.9 of the sound
    AtomicSetting<float> trimEnd{0.95f};   // 0.1..1 of the sound
    AtomicSetting<bool> midiPitchTrack{false};
    AtomicSetting<std::int32_t> engineMode{0}; // 0 sample player, 1 granular, 2 scatter

    AtomicSetting<float> grainPosition{0.45f};    // 0..1, "GrainPos"
    AtomicSetting<float> grainSpray{0.18f};       // 0..1, "GrainSpray"
    AtomicSetting<float> grainSizeMs{180.0f};     // 15..600 ms, "GrainSize"
    AtomicSetting<float> grainDensity{14.0f};     // 1..40 per second, "GrainDensity"
    AtomicSetting<float> grainShimmer{0.15f};     // 0..1, "GrainShimmer"
    AtomicSetting<float> grainReverseProb{0.12f}; // 0..1, "GrainReverse"
    AtomicSetting<bool> grainFreeze{false};

    AtomicSetting<std::int32_t> barSyncMode{0};  // 0 free, 1/2/3 every 16/32/64 beats
    AtomicSetting<float> scatterMinSec{0.65f};   // 0.15..8 s, "ScatterMin"
    AtomicSetting<float> scatterMaxSec{2.8f};    // 0.2..8 s, "ScatterMax"
    AtomicSetting<float> scatterPitchSt{2.0f};   // 0..12 semitones, "ScatterPitch"
    AtomicSetting<float> scatterPanWidth{0.65f}; // 0..1, "ScatterPan"

    AtomicSetting<bool> filterEnabled{true};    // enables the resonator slot
    AtomicSetting<float> hpfHz{30.0f};          // 20..2000 Hz
    AtomicSetting<float> lpfHz{18500.0f};       // 200..20000 Hz
    AtomicSetting<bool> slope24dB{true};        // kept for the page and the scene only
    AtomicSetting<std::int32_t> chordPreset{0}; // 0 none, 1..3 chords, 4..5 formant sets
    AtomicSetting<float> spectralDrift{0.22f};  // 0..1
    std::array<FilterBand, numFilterBands> filterBands{};
    std::array<float, numResonators> resonatorLevels{}; // 0..1 each
    std::array<float, numResonators> flipGhostLevels{}; // 0..1 each, kept for the page only
    AtomicSetting<bool> hasFlipGhost{false};
    AtomicSetting<float> resonatorQ{2.6f};           // 1.2..12, "ResoQ"
    AtomicSetting<float> resonatorMix{1.0f};         // 0..1, "ResoMix"
    AtomicSetting<std::int32_t> scaleMode{0};        // 0..7
    AtomicSetting<std::int32_t> scaleRoot{0};        // 0..11, 0 = C
    AtomicSetting<std::int32_t> harmonicPairMode{0}; // 0..3, kept for the page only
    AtomicSetting<float> waveDepth{0.16f};           // 0..1, "ResoWave"
    AtomicSetting<float> waveRateHz{0.32f};          // 0.05..4 Hz, "ResoRate"
    AtomicSetting<bool> waveSyncEnabled{false};
    AtomicSetting<std::int32_t> waveSyncDiv{3}; // 0..9, "ResoSyncDiv"
    AtomicSetting<bool> ringModEnabled{false};
    AtomicSetting<bool> downsampleEnabled{false};
    AtomicSetting<float> characterAmt{0.35f};   // 0..1, "ResoChar"
    AtomicSetting<std::int32_t> curvePreset{1}; // 0..6

    std::array<std::int32_t, numFxSlots> fxOrder = defaultFxOrder; // each 0..5
    AtomicSetting<std::int32_t> selectedFxSlot{0};
    FractureParams fractureParams;
    CorrodeParams corrodeParams;
    VortexParams vortexParams;
    GravityParams gravityParams;
    VoidParams voidParams;

    LayerSamplePlayer player;
    LayerGranularEngine granular;
    LayerScatterEngine scatter;
    ResonatorFx resonatorFx;
    FractureFx fractureFx;
    CorrodeFx corrodeFx;
    VortexFx vortexFx;
    GravityFx gravityFx;
    VoidFx voidFx;

    AtomicSetting<float> meterLevel{0.0f};     // linear RMS of the last block, falling by 0.82
    AtomicSetting<float> meterPlayhead{0.0f};  // 0..1
    AtomicSetting<float> meterWavePhase{0.0f}; // 0..1
    std::array<AtomicSetting<float>, numMeterGrains> meterGrains{};
    AtomicSetting<std::int32_t> meterGrainCount{0}; // 0..6

    /** Starts one scatter event from `buffer` (the layer's sound; see
        `LayerScatterEngine::triggerScatter`). The page's manual trigger passes the layer's
        settings with anchorSec 0 and neither loud segment nor fast attack. Message thread
        under the processor's engine lock, or the audio thread; never allocates or blocks. */
    void triggerScatter (const juce::AudioBuffer<float>& buffer, double sourceRate, double hostRate,
                         double trimStartFraction, double trimEndFraction, double pitch, double pitchRange,
                         double panWidth, bool playReversed, double anchorSec, bool loudSegment,
                         bool fastAttack) noexcept
    {
        scatter.triggerScatter (buffer, sourceRate, hostRate, trimStartFraction, trimEndFraction, pitch, pitchRange,
                                panWidth, playReversed, anchorSec, loudSegment, fastAttack);
    }
};

/** The reduced copy of a layer on which the offline stem render runs, so that rendering never
    touches the live layers. Filled from a live layer and its host parameters when a render
    starts; then owned by the render's thread alone. */
struct ZevirRenderLayer
{
    bool isLoaded = false;
    SharedSound sampleBuffer = emptySound();
    double sourceSampleRate = 44100.0;
    std::int32_t loudestSample = 0;
    float gain = 0.85f; // the layer gain parameter
    float loudnessGain = 1.0f;
    float pan = 0.0f;
    float cutoff = 0.9f; // the layer cutoff parameter
    float pitchSemitones = 0.0f;
    float fineCents = 0.0f;
    float trimStart = 0.05f;
    float trimEnd = 0.95f;
    bool reverse = false;
    bool midiPitchTrack = false;
    std::int32_t engineMode = 0;
    std::int32_t barSyncMode = 0;
    std::int32_t chordPreset = 0;
    float grainPosition = 0.45f;
    float grainSpray = 0.18f;
    float grainSizeMs = 180.0f;
    float grainDensity = 14.0f;
    float grainShimmer = 0.15f;
    float grainReverseProb = 0.12f;
    bool grainFreeze = false;
    float scatterMinSec = 0.7f;
    float scatterMaxSec = 2.8f;
    float scatterPitchSt = 2.0f;
    float scatterPanWidth = 0.65f;
    bool filterEnabled = true;
    bool slope24dB = true;
    bool ringModEnabled = false;
    bool downsampleEnabled = false;
    bool waveSyncEnabled = false;
    float hpfHz = 30.0f;
    float lpfHz = 18500.0f;
    float spectralDrift = 0.22f;
    float resonatorQ = 2.6f;
    float resonatorMix = 1.0f;
    float waveDepth = 0.16f;
    float waveRateHz = 0.32f;
    float characterAmt = 0.35f;
    std::int32_t scaleMode = 0;
    std::int32_t scaleRoot = 0;
    std::int32_t waveSyncDiv = 3;
    std::array<float, numResonators> resonatorLevels{};
    std::array<std::int32_t, numFxSlots> fxOrder = defaultFxOrder;
    FractureParams fractureParams;
    CorrodeParams corrodeParams;
    VortexParams vortexParams;
    GravityParams gravityParams;
    VoidParams voidParams;

    LayerSamplePlayer player;
    LayerGranularEngine granular;
    LayerScatterEngine scatter;
    ResonatorFx resonatorFx;
    FractureFx fractureFx;
    CorrodeFx corrodeFx;
    VortexFx vortexFx;
    GravityFx gravityFx;
    VoidFx voidFx;
};
} // namespace deze::ambience
