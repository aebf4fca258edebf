#pragma once

#include "ambience/engine/AmbienceDsp.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace deze::ambience
{
/** One grain slot of the granular engine. */
struct Grain
{
    bool active = false;
    /** Read position in source samples. */
    double position = 0.0;
    /** Source samples per output sample; negative for a reversed grain. */
    double step = 1.0;
    /** Output samples since the grain started. */
    double age = 0.0;
    /** Life in output samples. */
    double length = 4096.0;
    /** Source samples added to the right channel's read position. */
    double stereoOffset = 0.0;
    float panLeft = 0.7071f;
    float panRight = 0.7071f;
    float gain = 1.0f;
    /** Current window value; 0 while idle. */
    float amplitude = 0.0f;
    /** The grain passes a one-pole low-pass (shimmer grains an octave or a fifth up). */
    bool smoothed = false;
    float smoothCoef = 1.0f;
    float prevLeft = 0.0f;
    float prevRight = 0.0f;
};

/** One stage of the four-stage all-pass diffuser: a 1024-sample line per channel. */
struct GrainDiffuserStage
{
    std::array<float, 1024> left{};
    std::array<float, 1024> right{};
    std::int32_t index = 0;
};

/** The two channels of the sound grains read (one channel twice for a mono sound). */
struct GrainSource
{
    const float* left = nullptr;
    const float* right = nullptr;
    int count = 0;
};

/** Values fixed for one renderBlock call: host rate, the trimmed region in source samples,
    the grains' edge fade near its ends and the diffuser's wet share. */
struct GrainBlockSettings
{
    double fs = 48000.0;
    double regionStart = 0.0;
    double regionEnd = 0.0;
    double edgeFade = 64.0;
    float wet = 0.2f;
};

/** State of a layer's granular engine: a cloud of up to 48 overlapping grains read around
    a movable position of the trimmed sound, with spray, slow drift, pitch jitter, octave
    and fifth shimmer grains, random reverse grains and zero-crossing starts, normalised
    for overlap and blurred by an all-pass diffuser.

    Every random value comes from `rng`, drawn in a fixed order, so a render or a reloaded
    layer replays the same cloud from the same seed.
*/
struct LayerGranularEngine
{
    static constexpr int maxGrains = 48;
    static constexpr int windowTableSize = 1025;

    std::array<Grain, maxGrains> grains{};
    std::array<GrainDiffuserStage, 4> diffuser{};
    double samplesToNextGrain = 0.0;
    /** Drift cycle position, 0..1 (one cycle in 31.25 s). */
    double driftPhase = 0.0;
    /** Smoothed sum of the squared window values of the sounding grains. */
    float windowEnergy = 1.0f;
    double energyFollowRate = 0.0; // rate energyFollowCoef was computed for
    float energyFollowCoef = 0.0f; // 35 ms follower of the summed window energy
    XorShift32 rng;
    double diffuserRate = 0.0;                          // rate diffuserDelays were computed for
    std::array<std::array<int, 2>, 4> diffuserDelays{}; // left and right delay of each stage

    /** Longest stretch rendered grain by grain; longer blocks run in several. */
    static constexpr int segmentCapacity = 256;
    /** Per-sample sums of the stretch being rendered: window energy and both channels. */
    std::array<float, segmentCapacity> segmentEnergy{};
    std::array<float, segmentCapacity> segmentLeft{};
    std::array<float, segmentCapacity> segmentRight{};
    /** One grain's stretch: its window, read positions and reads per sample. */
    struct GrainScratch
    {
        std::array<float, segmentCapacity> window{};
        std::array<double, segmentCapacity> leftPosition{};
        std::array<double, segmentCapacity> rightPosition{};
        std::array<float, segmentCapacity> left{};
        std::array<float, segmentCapacity> right{};
    } grainScratch;

    /** Builds the shared window table (once per process) so the audio thread never does. */
    LayerGranularEngine();

    /** Silences every grain and diffuser line and seeds the generator from the layer
        number (layer index + 1). Called under the processor's engine lock (layer loads,
        resets) or on a render's own copy; never allocates or blocks. */
    void reset (int layerNumber) noexcept;

    /** Writes one stereo output sample. position, spray, sizeMs, density, shimmer and
        reverseProb are the layer's grain settings; freeze holds the drift and narrows the
        spray; pitchSemitones is the caller's total transposition. A sound of 63 samples or
        fewer gives silence and changes nothing.

        Audio thread (block processing) or the stem render's thread, with the layer held
        by the caller; never allocates or blocks. */
    void process (const juce::AudioBuffer<float>& buffer, double sourceRate, double hostRate, double position,
                  double spray, double sizeMs, double density, double shimmer, double reverseProb, bool freeze,
                  double trimStart, double trimEnd, double pitchSemitones, float& outLeft, float& outRight) noexcept;

    /** process() for `count` samples at once, written to outLeft[0..count) and
        outRight[0..count), with the settings held for the whole block: the same samples as
        `count` calls of process() with these settings. Same threads as process(). */
    void renderBlock (const juce::AudioBuffer<float>& buffer, double sourceRate, double hostRate, double position,
                      double spray, double sizeMs, double density, double shimmer, double reverseProb, bool freeze,
                      double trimStart, double trimEnd, double pitchSemitones, float* outLeft, float* outRight,
                      int count) noexcept;

    /** Renders `count` samples (at most segmentCapacity) in which no grain starts: each
        sounding grain over the stretch into the segment sums, then the overlap normaliser,
        the diffuser and the wet mix sample by sample. Same threads as process(). */
    void renderSegment (const juce::AudioBuffer<float>& buffer, const GrainBlockSettings& settings, float* outLeft,
                        float* outRight, int count) noexcept;

    /** The work of renderSegment, inlined into its plain and AVX2 builds (chosen at run time,
        the same bits). */
    void renderSegmentSamples (const juce::AudioBuffer<float>& buffer, const GrainBlockSettings& settings,
                               float* outLeft, float* outRight, int count) noexcept;

    /** The energy follower's coefficient and the diffuser's delays for output rate `fs`,
        worked out again only when the rate changes. */
    void followRate (double fs) noexcept;

    /** One output sample from the sounding grains' summed window energy and sums: normalised
        by the followed energy, through the diffuser, mixed with the dry pair by `wet`. */
    void diffuseAndMix (float energy, float sumLeft, float sumRight, float wet, float& outLeft,
                        float& outRight) noexcept;

    /** Adds one grain's next `count` samples (or fewer, when it ends) to the segment sums. */
    void renderGrain (Grain& grain, const GrainSource& source, const GrainBlockSettings& settings, int count) noexcept;

    /** Starts one grain in the region [regionStart, regionEnd] (source samples); draws
        from `rng` in a fixed order. sourceRate and sampleRate are the values process()
        settled on. Same threads as process(). */
    void spawnGrain (const juce::AudioBuffer<float>& buffer, double sourceRate, double sampleRate, double regionStart,
                     double regionEnd, double position, double spray, double sizeMs, double density, double shimmer,
                     double reverseProb, bool freeze, double pitchSemitones) noexcept;

    /** Index of the slot a new grain takes: the first idle one; with every slot busy the
        quietest grain past half its life (else the quietest of all), lower slot on ties. */
    int chooseSlot() const noexcept;

    /** The sample near target (within 48 samples, inside the region) where a grain starts
        with the least click: the first zero crossing of left + right found, or a later one
        strictly closer to zero; without a crossing the sample closest to zero. */
    static float snapToZeroCrossing (const juce::AudioBuffer<float>& buffer, double target, double regionStart,
                                     double regionEnd) noexcept;

    /** The overlap normaliser for a smoothed window energy: 1/sqrt(energy), with the
        energy taken as at least 0.85 and the result kept within 0.25..1.25. */
    static float overlapNormaliser (float energy) noexcept;

    /** The process-wide grain window: ((1 - cos(2 pi i/1024))/2)^1.15, zero at both ends.
        Built once on first use, safely when several threads ask at once. */
    static const std::array<float, windowTableSize>& windowTable() noexcept;
};
} // namespace deze::ambience
