#pragma once

#include "suite/dsp/ImpulseResponses.h"
#include "suite/dsp/LongPartitionWorker.h"

#include <memory>
#include <vector>

namespace deze
{
/** Reverb modes 3..5: zero-latency stereo convolution with one shared prepared impulse
    response, in partitions that grow with their distance from the present. The first 64
    response samples are a direct dot product over the last 64 inputs; samples 64..255 run in
    three 64-sample partitions (128-point transforms at the end of every 64 inputs, a
    three-slot delay line of input spectra, overlap-add), which arrive exactly when their
    response samples are due; the rest runs in uniform 256-sample partitions (512-point
    transforms, a frequency-domain delay line of input spectra, overlap-add), with the
    spectral work of each block spread over seven steps 32 samples apart. size tapers the
    response from sample 512 on exponentially, damping sets an output low-pass; a fixed 115 Hz
    high-pass removes rumble.

    A caller whose size never changes can announce it (prepareSteadySize): the response
    from 4096 samples on then runs in 2048-sample partitions (4096-point transforms, the
    taper of that size built into their spectra) on a worker thread of the slot's own
    (LongPartitionWorker), which cuts the multiply-adds of a long response several times and
    takes them off the audio thread. The audio thread hands each completed 2048-sample input
    block to the worker and reads the job's output two blocks later; the worker has the 1792
    samples in between. Once the size differs from the announced one, or the worker's output
    is not ready 256 samples before it is due, the slot goes back to the uniform partitions
    for the whole response (the same output within float rounding, all of it on the audio
    thread, without waiting) until the next reset; after a late worker, also from the first
    period the worker starts idle: a fresh run of it takes the input from then on, while the
    uniform partitions finish the products of the earlier input with the long part of the
    response over the next response length (so the cost falls back as that input ages). A
    render that is not due at a wall-clock time (offline, benchmarks) may instead wait for
    the worker (setWaitsForWorker).

    prepare may block (file input, transforms, the cache lock, starting or joining the
    worker) and runs on the preparing thread; process and reset run on the audio thread
    without locks, allocation or waits (but see setWaitsForWorker). */
class ConvolutionSlot
{
public:
    ConvolutionSlot();
    ~ConvolutionSlot();

    /** Acquires the shared response of the variant at the rate and sizes the delay line. */
    void prepare (double sampleRate, int variant);

    /** prepare with a response given by the caller (null: the slot renders silence). */
    void prepareWith (double sampleRate, int variant, std::shared_ptr<const PreparedIr> response);

    void reset() noexcept;

    /** Builds the long partitions of the prepared response, tapered for size, and starts
        their worker; call after prepare on the preparing thread (allocates, transforms,
        starts a thread). Does nothing when the response is too short to have any. */
    void prepareSteadySize (float size);

    /** True while the long partitions are in use. */
    bool usesLongPartitions() const noexcept { return farEngaged; }

    /** false (the default): a late worker hands the response back to the uniform partitions.
        true: the audio thread waits for it instead, for renders that run faster than real
        time and must not lose the long partitions' savings. Call between blocks. */
    void setWaitsForWorker (bool shouldWait) noexcept { waitsForWorker = shouldWait; }

    /** Times a late worker has handed the response back since prepare. */
    int getLateHandBacks() const noexcept { return lateHandBacks; }

    /** The long partitions' worker (null before prepareSteadySize). */
    LongPartitionWorker* getWorker() const noexcept { return worker.get(); }

    /** One wet frame: the cross-blended input convolved, then the output filters. */
    void process (float left, float right, float size, float damping, float& outLeft, float& outRight) noexcept;

    /** The convolution of one already blended input frame, before the output filters. */
    void convolveSample (float blendedLeft, float blendedRight, float size, float& outLeft, float& outRight) noexcept;

    // Internal steps of the block schedule, public for tests.
    void beginBlock (float size) noexcept;
    void accumulateStage (int stage) noexcept;
    void finishBlock() noexcept;
    /** After the last of every 64 inputs: the short partitions' output for the next 64. */
    void finishShortBlock() noexcept;

    double sampleRate = 44100.0;
    std::int32_t variant = 0;
    std::int32_t slotCount = 1;
    std::shared_ptr<const PreparedIr> ir;
    // The last 64 inputs, each written twice (at i and i + 64) so the newest 64 are contiguous.
    alignas (32) float historyLeft[2 * kIrDirectTaps]{};
    alignas (32) float historyRight[2 * kIrDirectTaps]{};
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
    // The head's short partitions: their output for the current 64 inputs, the second halves
    // of their inverse transforms, and the spectra of the last three 64-input blocks.
    std::int32_t shortSlot = 0; // delay-line slot of the next short block
    alignas (32) float shortTailLeft[kIrDirectTaps]{};
    alignas (32) float shortTailRight[kIrDirectTaps]{};
    alignas (32) float shortOverlapLeft[kIrDirectTaps]{};
    alignas (32) float shortOverlapRight[kIrDirectTaps]{};
    alignas (32) float shortDelayReLeft[kIrShortPartitions * kIrShortHalfSpectrum]{};
    alignas (32) float shortDelayImLeft[kIrShortPartitions * kIrShortHalfSpectrum]{};
    alignas (32) float shortDelayReRight[kIrShortPartitions * kIrShortHalfSpectrum]{};
    alignas (32) float shortDelayImRight[kIrShortPartitions * kIrShortHalfSpectrum]{};
    // The short, uniform and long partitions' output summed for the current 64 samples.
    alignas (32) float partsLeft[kIrDirectTaps]{};
    alignas (32) float partsRight[kIrDirectTaps]{};
    float highpassLeft = 0.0f, highpassRight = 0.0f, lowpassLeft = 0.0f, lowpassRight = 0.0f;
    float kHighpass = 0.0f;
    float dampingCache = -1.0f;
    float dampK = 0.5f;

    // Long partitions: the response from uniform partition kFarFirstPartition on, in groups
    // of kFarGroup uniform partitions, computed by the worker.
    static constexpr int kFarBlock = LongPartitionWorker::kBlock;
    static constexpr int kFarFirstPartition = 15;
    static constexpr int kFarGroup = kFarBlock / 256;
    std::unique_ptr<LongPartitionWorker> worker;
    std::int32_t farCount = 0;
    bool farPrepared = false;
    bool farEngaged = false;
    bool farInThisBlock = false;
    bool farInTail = false;
    bool farHandBack = false;
    bool farCatchUp = false;          // the uniform partitions still owe earlier input its long products
    std::int32_t farCatchUpBlock = 0; // blocks since the long partitions were taken up again
    std::int32_t farBackEnd = 0;      // the partitions below this the hand-back's products cover
    bool waitsForWorker = false;
    float farTaperRate = 0.0f;
    std::int32_t farIndex = 0;
    std::int32_t lateHandBacks = 0;
    std::int32_t silentFrames = 0; // frames since the last non-zero input (capped, counted per 64)
    static constexpr std::int32_t kMaxSilentFrames = 1 << 30;
    std::int64_t farSequence = 0;  // the 2048-sample block being written
    std::int64_t farRunStart = 0;  // the first block since the last reset
    std::int64_t farReading = -1;  // the job whose output this block period reads (-1: none)
    std::int64_t farNextRead = -1; // the job found done for the next period
    std::vector<float> farWeights; // the taper per uniform partition the long spectra hold
    // The long partitions' products of the block before a hand-back, by uniform partitions:
    // their second half completes the overlap the uniform path carries into the next block.
    alignas (32) float backReLeft[kIrHalfSpectrum]{};
    alignas (32) float backImLeft[kIrHalfSpectrum]{};
    alignas (32) float backReRight[kIrHalfSpectrum]{};
    alignas (32) float backImRight[kIrHalfSpectrum]{};

private:
    /** Adds partition x slot for both channels; the next pair (if any, else -1) is
        prefetched meanwhile. */
    void accumulatePartition (int partition, int slot, float weight, int nextPartition, int nextSlot) noexcept;

    /** After every 64 inputs: the short partitions, the silence count, the worker's input, the
        uniform block when it is complete, and the partitions' sum for the next 64 samples. */
    void endShortBlock() noexcept;
    /** After every 64 inputs (from inputBlock + start) while the long partitions run: hands
        them to the worker, posts a completed block and moves to the next one. */
    void feedWorker (int start) noexcept;
    /** At the last 256-sample block of a period: whether the next period's output is ready. */
    bool workerOnTime() noexcept;
    /** At a period boundary while handed back: takes the worker up again once it is idle and
        the whole response has passed since the last non-zero input. */
    void resumeWorker() noexcept;
};
} // namespace deze
