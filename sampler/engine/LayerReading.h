#pragma once

#include "sampler/engine/SamplePlayback.h"

namespace deze::sampler
{
/** The values a layer's reading heads share for one render call: the sample, the sinc table,
    the modes and bounds, and the rate-derived steps, worked out once instead of at every
    sample. Plain data; `makeLayerReadPlan` builds it. */
struct LayerReadPlan
{
    const float* table = nullptr;
    const float* left = nullptr;
    const float* right = nullptr;
    int length = 0;
    bool playable = false; ///< a sample of at least 8 frames with both channel pointers
    double last = 0.0;     ///< length - 1
    double sourceRate = 44100.0;
    double rate = 1.0;      ///< source samples per output sample at the sample's own speed
    double phaseStep = 0.0; ///< grain window advance per output sample (56 ms windows)
    int radius = 48;        ///< reach of a grain restart's phase search, in source samples
    int pitchMode = 0;
    int loopMode = 0;
    bool reverse = false;
    double start = 0.0, end = 0.0, loopStart = 0.0, loopEnd = 0.0, crossfade = 32.0;
    bool wide = false; ///< grain reads take the AVX2 and FMA path (the processor has both)
};

/** The arguments of `SamplePlayhead::render` with what they imply worked out. Any thread. */
LayerReadPlan makeLayerReadPlan (const float* left, const float* right, int length, double sourceRate, double hostRate,
                                 int pitchMode, int loopMode, bool reverse, double start, double end, double loopStart,
                                 double loopEnd, double crossfade) noexcept;

/** Renders one output sample of `count` heads of one layer (a voice's unison slots) and
    advances them, as `SamplePlayhead::render` does for each head with the pitch ratio
    clamp (ratio * detune[k], 1/16, 16); adds head k's sample times gainsLeft[k] and
    gainsRight[k] into the outputs. The eight-tap reads of every head and grain go through
    four-lane sums (SSE2 on x86-64, plain lanes elsewhere), or for grain mode through
    `readGrainHeadsWide` when the plan is wide, so the result matches the head-by-head render
    to float rounding. Finished heads are skipped; returns whether any
    head was not finished (an unplayable plan renders silence and moves no head). Audio
    thread: no allocation, no lock. */
bool readHeads (const LayerReadPlan& plan, SamplePlayhead* heads, int count, double ratio, const double* detune,
                const float* gainsLeft, const float* gainsRight, float& outLeft, float& outRight) noexcept;

/** Whether this processor has AVX2 and FMA for the wide grain reads (asked once, as the module
    loads). Any thread. */
bool wideReadsAvailable() noexcept;

/** `readHeads` for a playable plan in grain mode with AVX2 and FMA: the same read points,
    windows, steps and restarts, the sums rounded differently (about 1e-7 of the output).
    Only where `wideReadsAvailable` is true. Audio thread. */
bool readGrainHeadsWide (const LayerReadPlan& plan, SamplePlayhead* heads, int count, double ratio,
                         const double* detune, const float* gainsLeft, const float* gainsRight, float& outLeft,
                         float& outRight) noexcept;

/** What a layer's heads do at one sample of a run: nothing (the layer is silent), only move
    (the layer's mix gain is about zero), or read and move. */
enum class HeadStep : unsigned char
{
    rest,
    advance,
    read
};

/** The longest run `readGrainRunWide` takes (the renderer's 16-sample sub-block). */
inline constexpr int maxGrainRun = 16;

/** `readGrainHeadsWide` over a run of up to maxGrainRun samples, head by head instead of
    sample by sample, so a head's grains stay in registers through the run. At sample i the
    heads do steps[i] at ratios[i]: `advance` moves each unfinished head by plan.rate, as
    SamplePlayhead::advance does; `read` does what readGrainHeadsWide does and writes its
    sum into outLeft[i] and outRight[i] (left as they are at other samples). Each sample's sums
    take the heads in the same order with the same float steps, so every output and every head
    ends bit for bit as the sample-by-sample calls leave them. Same conditions as
    readGrainHeadsWide. Audio thread. */
void readGrainRunWide (const LayerReadPlan& plan, SamplePlayhead* heads, int count, const double* ratios,
                       const HeadStep* steps, int length, const double* detune, const float* gainsLeft,
                       const float* gainsRight, float* outLeft, float* outRight) noexcept;

/** Restarts grain `index` of a head whose window has just wrapped: near the head, in the
    waveform phase of the loudest other grain (see `SamplePlayhead::render`), else at a rising
    zero crossing within 48 samples of the head, else at the head. grainStep is the grains'
    signed step per output sample. Audio thread. */
void restartGrain (const LayerReadPlan& plan, SamplePlayhead& head, int index, double grainStep) noexcept;
} // namespace deze::sampler
