#pragma once

#include "loops/engine/strip/SvfSection.h"
#include "suite/dsp/SuiteReverb.h"

#include <cstdint>
#include <memory>

namespace deze::loops
{
/** The master bus of the loop player, one stereo frame at a time: glue compressor with
    saturation, DJ filter (low-pass for negative values, high-pass for positive ones),
    reverb, mid/side width, output gain and a soft clip that never reaches 0.96605.

    Threads: the processor's chain runs on the audio thread; prepare and reset run on the
    preparing thread while no audio is processed. An offline mix render owns a chain of its
    own on its worker. Only construction and prepare allocate. */
struct MasterChain
{
    SvfSection djFilter;
    std::unique_ptr<SuiteReverb> reverb;
    double glueEnvelope = 0.0;
    double sampleRate = 44100.0;
    double attackCoefficient = 0.002265;
    double releaseCoefficient = 0.000189;
    float smoothingCoefficient = 0.00283f;
    float cachedGlueAmount = -1.0f;
    float glueDrive = 1.0f;
    float glueNormaliser = 1.0f;
    float cachedDjValue = 0.0f;
    double djCutoffHz = 20000.0;
    bool djFilterActive = false;
    float smoothedDj = 0.0f;
    float smoothedWidth = 1.0f;
    float smoothedOutput = 1.0f;
    bool smoothersStarted = false;

    /** Creates the reverb with its 44.1 kHz defaults (unprepared). */
    MasterChain();
    ~MasterChain();

    MasterChain (const MasterChain&) = delete;
    MasterChain& operator= (const MasterChain&) = delete;

    /** Time constants for the rate (8000 Hz or less counts as 44100), prepares the reverb
        (which may read impulse-response files), then resets. */
    void prepare (double rate);

    /** Clears the DJ filter, the reverb and the glue envelope; the next frame takes the
        smoothed controls without a glide. */
    void reset() noexcept;

    /** One frame in place. glue 0..1, djFilter -1..1, width 0..2, output 0..1.5,
        reverbMix 0..1, reverbMode 0..5. */
    void process (float& left, float& right, float glue, float djFilterValue, float width, float output,
                  float reverbMix, std::int32_t reverbMode) noexcept;

    /** `count` frames in place with the controls held for the block: what process gives
        frame by frame (the smoothers still move every frame), each stage running over a run
        of frames in turn, the glue's logarithm, exponential and tanh in vectorised passes. */
    void processBlock (float* left, float* right, int count, float glue, float djFilterValue, float width, float output,
                       float reverbMix, std::int32_t reverbMode) noexcept;

    /** The reverb, for renderers that test whether it is idle. */
    const SuiteReverb& getReverb() const noexcept { return *reverb; }

    /** The soft clip of the output: linear up to 0.85, then a knee towards 0.96605;
        NaN and infinity give 0. */
    static float softClip (float x) noexcept;

private:
    void computeTimeConstants() noexcept;
    /** Frames in one pass of the block form. */
    static constexpr int kRun = 64;

    void applyGlue (float* left, float* right, int count, float amount) noexcept;
    void applyDjFilter (float* left, float* right, const float* djValues, int count) noexcept;
};
} // namespace deze::loops
