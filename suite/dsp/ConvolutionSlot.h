#pragma once

#include "suite/dsp/ImpulseResponses.h"

#include <memory>
#include <vector>

namespace deze
{
/** Reverb modes 3..5: zero-latency stereo convolution with one shared prepared impulse
    response. The first 256 response samples are a direct dot product over the last 256
    inputs; the rest runs in uniform 256-sample partitions (512-point transforms, a
    frequency-domain delay line of input spectra, overlap-add), with the spectral work of
    each block spread over seven steps 32 samples apart. size tapers the response
    exponentially, damping sets an output low-pass; a fixed 115 Hz high-pass removes rumble.

    prepare may block (file input, transforms, the cache lock) and runs on the preparing
    thread; process runs per frame on the audio thread without locks or allocation. */
class ConvolutionSlot
{
public:
    ConvolutionSlot();

    /** Acquires the shared response of the variant at the rate and sizes the delay line. */
    void prepare (double sampleRate, int variant);

    /** prepare with a response given by the caller (null: the slot renders silence). */
    void prepareWith (double sampleRate, int variant, std::shared_ptr<const PreparedIr> response);

    void reset() noexcept;

    /** One wet frame: the cross-blended input convolved, then the output filters. */
    void process (float left, float right, float size, float damping, float& outLeft, float& outRight) noexcept;

    /** The convolution of one already blended input frame, before the output filters. */
    void convolveSample (float blendedLeft, float blendedRight, float size, float& outLeft, float& outRight) noexcept;

    // Internal steps of the block schedule, public for tests.
    void beginBlock (float size) noexcept;
    void accumulateStage (int stage) noexcept;
    void finishBlock() noexcept;

    double sampleRate = 44100.0;
    std::int32_t variant = 0;
    std::int32_t slotCount = 1;
    std::shared_ptr<const PreparedIr> ir;
    alignas (16) float historyLeft[512]{};
    alignas (16) float historyRight[512]{};
    std::int32_t headIndex = 0;
    std::int32_t blockIndex = 0;
    std::int32_t currentSlot = 0;
    std::int32_t filledSlots = 0;
    std::int32_t activePartitions = 1;
    float taperRate = 0.0f;
    float taperFactor = 1.0f;
    alignas (16) float inputBlockLeft[256]{};
    alignas (16) float inputBlockRight[256]{};
    alignas (16) float overlapLeft[256]{};
    alignas (16) float overlapRight[256]{};
    alignas (16) float tailLeft[256]{};
    alignas (16) float tailRight[256]{};
    alignas (32) float accReLeft[kIrHalfSpectrum]{};
    alignas (32) float accImLeft[kIrHalfSpectrum]{};
    alignas (32) float accReRight[kIrHalfSpectrum]{};
    alignas (32) float accImRight[kIrHalfSpectrum]{};
    std::vector<float> delayReLeft, delayImLeft, delayReRight, delayImRight;
    float highpassLeft = 0.0f, highpassRight = 0.0f, lowpassLeft = 0.0f, lowpassRight = 0.0f;
    float kHighpass = 0.0f;
    float dampingCache = -1.0f;
    float dampK = 0.5f;

private:
    /** Adds partition x slot for both channels; the next pair (if any, else -1) is
        prefetched meanwhile. */
    void accumulatePartition (int partition, int slot, float weight, int nextPartition, int nextSlot) noexcept;
};
} // namespace deze
