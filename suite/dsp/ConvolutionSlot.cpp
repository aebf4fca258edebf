#include "suite/dsp/ConvolutionSlot.h"

#include "suite/dsp/ConvolutionFft.h"
#include "suite/dsp/ConvolutionKernels.h"
#include "suite/dsp/ConvolutionTaper.h"
#include "suite/dsp/ReverbBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace deze
{
namespace
{
using namespace convolution;

template <size_t N> void zero (float (&array)[N]) noexcept
{
    std::memset (array, 0, sizeof (array));
}

} // namespace

ConvolutionSlot::ConvolutionSlot()
{
    kHighpass = std::clamp (722.56635f / (float) sampleRate, 0.001f, 0.12f);
}

ConvolutionSlot::~ConvolutionSlot() = default;

void ConvolutionSlot::prepare (double newSampleRate, int newVariant)
{
    const double rate = std::clamp (newSampleRate, 16000.0, 192000.0);
    const int v = std::clamp (newVariant, 0, 2);
    prepareWith (rate, v, getPreparedIr (v, rate));
}

void ConvolutionSlot::prepareWith (double newSampleRate, int newVariant, std::shared_ptr<const PreparedIr> response)
{
    sampleRate = std::clamp (newSampleRate, 16000.0, 192000.0);
    variant = std::clamp (newVariant, 0, 2);
    ir = std::move (response);
    slotCount = std::max (1, ir != nullptr ? (int) ir->partitionCount : 0);
    const size_t size = (size_t) slotCount * kIrHalfSpectrum;
    delayReLeft.assign (size, 0.0f);
    delayImLeft.assign (size, 0.0f);
    delayReRight.assign (size, 0.0f);
    delayImRight.assign (size, 0.0f);
    kHighpass = std::clamp (722.56635f / (float) sampleRate, 0.001f, 0.12f);
    initialiseSpectralKernels();
    convolutionfft::initialiseConvolutionFft();
    if (worker != nullptr)
        worker->stop();
    farPrepared = false;
    farCount = 0;
    lateHandBacks = 0;
    reset();
}

void ConvolutionSlot::reset() noexcept
{
    zero (historyLeft);
    zero (historyRight);
    zero (inputBlockLeft);
    zero (inputBlockRight);
    zero (overlapLeft);
    zero (overlapRight);
    zero (tailLeft);
    zero (tailRight);
    zero (accReLeft);
    zero (accImLeft);
    zero (accReRight);
    zero (accImRight);
    std::fill (delayReLeft.begin(), delayReLeft.end(), 0.0f);
    std::fill (delayImLeft.begin(), delayImLeft.end(), 0.0f);
    std::fill (delayReRight.begin(), delayReRight.end(), 0.0f);
    std::fill (delayImRight.begin(), delayImRight.end(), 0.0f);
    zero (shortTailLeft);
    zero (shortTailRight);
    zero (shortOverlapLeft);
    zero (shortOverlapRight);
    zero (shortDelayReLeft);
    zero (shortDelayImLeft);
    zero (shortDelayReRight);
    zero (shortDelayImRight);
    zero (partsLeft);
    zero (partsRight);
    headIndex = blockIndex = currentSlot = filledSlots = shortSlot = 0;
    activePartitions = 1;
    taperRate = 0.0f;
    taperFactor = 1.0f;
    highpassLeft = highpassRight = lowpassLeft = lowpassRight = 0.0f;
    dampingCache = -1.0f;
    dampK = 0.5f;

    // The worker's delay line belongs to its thread: it clears it itself before the first
    // job of the new run.
    farEngaged = farPrepared;
    farInThisBlock = farInTail = farHandBack = farCatchUp = false;
    farCatchUpBlock = 0;
    farIndex = 0;
    farReading = farNextRead = -1;
    silentFrames = 0;
    if (farEngaged)
    {
        farRunStart = ++farSequence;
        worker->restart (farRunStart);
    }
}

void ConvolutionSlot::process (float left, float right, float size, float damping, float& outLeft,
                               float& outRight) noexcept
{
    if (ir == nullptr)
    {
        outLeft = outRight = 0.0f;
        return;
    }

    float yL, yR;
    convolveSample (0.85f * left + 0.15f * right, 0.15f * left + 0.85f * right, size, yL, yR);

    damping = std::clamp (damping, 0.0f, 1.0f);
    if (std::fabs (damping - dampingCache) > 1.0e-4f)
    {
        dampingCache = damping;
        const float cutoff = std::pow (0.09142857f, damping) * 17500.0f;
        dampK = std::clamp ((float) (cutoff * kTwoPi / sampleRate), 0.03f, 0.96f);
    }

    outLeft = sanitizeSample (onePoleLowpass (lowpassLeft, onePoleHighpass (highpassLeft, yL, kHighpass), dampK));
    outRight = sanitizeSample (onePoleLowpass (lowpassRight, onePoleHighpass (highpassRight, yR, kHighpass), dampK));
}

void ConvolutionSlot::convolveSample (float dL, float dR, float size, float& outLeft, float& outRight) noexcept
{
    if (ir == nullptr)
    {
        outLeft = outRight = 0.0f;
        return;
    }

    // Direct taps: the newest 64 inputs are contiguous at headIndex + 1 .. headIndex + 64, and
    // the head is stored time-reversed (its first 64 samples last), so one dot product is the
    // direct convolution with response samples 0..63.
    constexpr int taps = kIrDirectTaps;
    const int index = blockIndex, head = headIndex;
    inputBlockLeft[index] = dL;
    inputBlockRight[index] = dR;
    historyLeft[head] = historyLeft[head + taps] = dL;
    historyRight[head] = historyRight[head + taps] = dR;
    headIndex = (head + 1) & (taps - 1);
    float headDot[2];
    dotProductPair64 (historyLeft + head + 1, ir->headLeft + kIrPartitionSize - taps, historyRight + head + 1,
                      ir->headRight + kIrPartitionSize - taps, headDot);

    // Everything but the direct taps was summed for these 64 samples at the end of the last 64.
    const int shortIndex = index & (taps - 1);
    outLeft = headDot[0] + partsLeft[shortIndex];
    outRight = headDot[1] + partsRight[shortIndex];

    if ((index & (kStageSpacing - 1)) == 0)
    {
        const int stage = index / kStageSpacing;
        if (stage == 0)
            beginBlock (size);
        if (stage < kStages)
            accumulateStage (stage);
    }
    if (shortIndex == taps - 1)
        endShortBlock();
    else
        blockIndex = index + 1;
}

void ConvolutionSlot::endShortBlock() noexcept
{
    constexpr int taps = kIrDirectTaps;
    const int start = blockIndex + 1 - taps;
    finishShortBlock();

    // Searched from the end: with sound the last input usually ends the search.
    int lastSound = taps - 1;
    while (lastSound >= 0 && inputBlockLeft[start + lastSound] == 0.0f && inputBlockRight[start + lastSound] == 0.0f)
        --lastSound;
    silentFrames = lastSound < 0 ? std::min (silentFrames + taps, kMaxSilentFrames) : taps - 1 - lastSound;

    if (farEngaged)
        feedWorker (start);
    else if ((farIndex += taps) == kFarBlock)
    {
        farIndex = 0;
        if (farPrepared)
            resumeWorker();
    }

    if (++blockIndex == 256)
    {
        finishBlock();
        blockIndex = 0;
    }

    // The next 64 samples of the short partitions, the uniform partitions and the long ones.
    const bool far = farInTail && farReading >= 0;
    for (int n = 0; n < taps; ++n)
    {
        partsLeft[n] = shortTailLeft[n] + tailLeft[blockIndex + n];
        partsRight[n] = shortTailRight[n] + tailRight[blockIndex + n];
    }
    if (far)
        worker->addOutput (farReading, farIndex, partsLeft, partsRight, taps);
}

void ConvolutionSlot::beginBlock (float size) noexcept
{
    zero (accReLeft);
    zero (accImLeft);
    zero (accReRight);
    zero (accImRight);

    farInThisBlock = false;
    const int partitionCount = ir != nullptr ? (int) ir->partitionCount : 0;
    if (partitionCount <= 1)
    {
        taperRate = 0.0f;
        taperFactor = 1.0f;
        activePartitions = 1;
        return;
    }

    taperRate = taperRateFor (size);
    taperFactor = taperRate > 0.0f ? std::exp (-taperRate) : 1.0f;
    activePartitions = std::min (filledSlots + 1, taperLimit (taperRate, partitionCount));

    // The long partitions hold the taper they were built for; any other size hands the whole
    // response back to the uniform partitions, whose delay line always has every input.
    farHandBack = false;
    if (farEngaged && (taperRate != farTaperRate || !workerOnTime()))
    {
        farEngaged = false;
        farHandBack = true;
        // The products of the block before that the uniform partitions carried while they
        // caught up (its input from before the worker's run) are in their overlap already.
        farBackEnd = farCatchUp ? std::max (kFarFirstPartition, farCatchUpBlock) : partitionCount;
        farCatchUp = false; // the uniform partitions take every product from here on
        zero (backReLeft);
        zero (backImLeft);
        zero (backReRight);
        zero (backImRight);
    }
    farInThisBlock = farEngaged;
}

void ConvolutionSlot::accumulatePartition (int partition, int slot, float weight, int nextPartition,
                                           int nextSlot) noexcept
{
    // The spectra stream from beyond the first-level caches, so each call prefetches what the
    // following call reads: the right channel of this pair, then the left of the next pair.
    const size_t x = (size_t) slot * kIrHalfSpectrum;
    const size_t h = (size_t) partition * kIrHalfSpectrum;
    const float* const rightArrays[4] = {delayReRight.data() + x, delayImRight.data() + x,
                                         ir->spectrumReRight.data() + h, ir->spectrumImRight.data() + h};
    multiplyAccumulatePartition (accReLeft, accImLeft, delayReLeft.data() + x, delayImLeft.data() + x,
                                 ir->spectrumReLeft.data() + h, ir->spectrumImLeft.data() + h, weight, rightArrays);

    const float* const* nextArrays = nullptr;
    const float* leftArrays[4];
    if (nextPartition >= 0)
    {
        const size_t nx = (size_t) nextSlot * kIrHalfSpectrum;
        const size_t nh = (size_t) nextPartition * kIrHalfSpectrum;
        leftArrays[0] = delayReLeft.data() + nx;
        leftArrays[1] = delayImLeft.data() + nx;
        leftArrays[2] = ir->spectrumReLeft.data() + nh;
        leftArrays[3] = ir->spectrumImLeft.data() + nh;
        nextArrays = leftArrays;
    }
    multiplyAccumulatePartition (accReRight, accImRight, rightArrays[0], rightArrays[1], rightArrays[2], rightArrays[3],
                                 weight, nextArrays);
}

void ConvolutionSlot::accumulateStage (int stage) noexcept
{
    if (ir == nullptr)
        return;
    const int partitionCount = (int) ir->partitionCount;
    if (farHandBack)
    {
        // The block before the hand-back left its long-partition products out of the overlap
        // that reaches the next block: this block's input slot is one newer than that one's.
        const int span = partitionCount - kFarFirstPartition;
        const int from = kFarFirstPartition + stage * span / kStages;
        const int to = std::min (farBackEnd, kFarFirstPartition + (stage + 1) * span / kStages);
        for (int k = from; k < to; ++k)
        {
            const float w = farWeights[(size_t) k];
            if (w == 0.0f)
                continue;
            int slot = currentSlot - k - 1;
            if (slot < 0)
                slot += partitionCount;
            const size_t x = (size_t) slot * kIrHalfSpectrum;
            const size_t h = (size_t) k * kIrHalfSpectrum;
            multiplyAccumulatePartition (backReLeft, backImLeft, delayReLeft.data() + x, delayImLeft.data() + x,
                                         ir->spectrumReLeft.data() + h, ir->spectrumImLeft.data() + h, w);
            multiplyAccumulatePartition (backReRight, backImRight, delayReRight.data() + x, delayImRight.data() + x,
                                         ir->spectrumReRight.data() + h, ir->spectrumImRight.data() + h, w);
        }
    }

    if (farInThisBlock && farCatchUp)
    {
        // The long partitions were taken up again this many blocks ago by a fresh run of the
        // worker: the input from before then meets the partitions from kFarFirstPartition
        // on here, as it would have without the worker.
        const int from = std::max (kFarFirstPartition, farCatchUpBlock + 1);
        const int span = std::max (0, activePartitions - from);
        const int begin = from + stage * span / kStages;
        const int end = from + (stage + 1) * span / kStages;
        auto slotOf = [this, partitionCount] (int k)
        {
            const int slot = currentSlot - k;
            return slot < 0 ? slot + partitionCount : slot;
        };
        for (int k = begin; k < end; ++k)
        {
            const float w = farWeights[(size_t) k];
            if (w == 0.0f)
                continue;
            const int next = k + 1 < end ? k + 1 : -1;
            accumulatePartition (k, slotOf (k), w, next, next >= 0 ? slotOf (next) : 0);
        }
    }

    const int n = farInThisBlock ? std::min (activePartitions, kFarFirstPartition) : activePartitions;
    if (n < 2)
        return;
    const int first = stage * (n - 1) / kStages + 1;
    const int end = (n - 1) * (stage + 1) / kStages + 1;

    float weight = taperRate > 0.0f ? std::exp (-taperRate * (float) first) : 1.0f;
    auto slotFor = [this, partitionCount] (int k)
    {
        const int slot = currentSlot - k;
        return slot < 0 ? slot + partitionCount : slot;
    };
    for (int k = first; k < end; ++k)
    {
        if (taperRate > 0.0f && weight < kTaperFloor)
            break;
        const int next = k + 1 < end ? k + 1 : -1;
        accumulatePartition (k, slotFor (k), weight, next, next >= 0 ? slotFor (next) : 0);
        if (taperRate > 0.0f)
            weight *= taperFactor;
    }
}

void ConvolutionSlot::finishBlock() noexcept
{
    const int partitionCount = ir != nullptr ? (int) ir->partitionCount : 0;
    if (partitionCount == 0)
    {
        zero (tailLeft);
        zero (tailRight);
        return;
    }

    const size_t x = (size_t) currentSlot * kIrHalfSpectrum;
    convolutionfft::forwardPaddedPair (9, inputBlockLeft, inputBlockRight, delayReLeft.data() + x,
                                       delayImLeft.data() + x, delayReRight.data() + x, delayImRight.data() + x);
    accumulatePartition (0, currentSlot, 1.0f, -1, 0);

    alignas (32) float out[2][512];
    convolutionfft::inversePair (9, accReLeft, accImLeft, accReRight, accImRight, out[0], out[1]);
    for (int n = 0; n < 256; ++n)
    {
        tailLeft[n] = out[0][n] + overlapLeft[n];
        overlapLeft[n] = out[0][n + 256];
        tailRight[n] = out[1][n] + overlapRight[n];
        overlapRight[n] = out[1][n + 256];
    }

    if (farHandBack)
    {
        convolutionfft::inversePair (9, backReLeft, backImLeft, backReRight, backImRight, out[0], out[1]);
        for (int n = 0; n < 256; ++n)
        {
            tailLeft[n] += out[0][n + 256];
            tailRight[n] += out[1][n + 256];
        }
        farHandBack = false;
    }

    currentSlot = (currentSlot + 1) % partitionCount;
    if (filledSlots < partitionCount)
        ++filledSlots;
    farInTail = farInThisBlock;
    if (farCatchUp && ++farCatchUpBlock + 1 >= partitionCount)
        farCatchUp = false; // every earlier input has met every partition
}

void ConvolutionSlot::finishShortBlock() noexcept
{
    // Input position m of short block b reaches output position n of block b + 1 through short
    // partition 0 (response samples 64..127) 64 + n - m samples later, and partition s one
    // block later per step: together they cover response samples 64..255 with no latency.
    constexpr int taps = kIrDirectTaps, bins = kIrShortHalfSpectrum;
    const int partitions = (int) ir->shortPartitionCount;
    if (partitions == 0)
        return;
    const int start = blockIndex + 1 - taps;
    const size_t x = (size_t) shortSlot * bins;
    convolutionfft::forwardPaddedPair (7, inputBlockLeft + start, inputBlockRight + start, shortDelayReLeft + x,
                                       shortDelayImLeft + x, shortDelayReRight + x, shortDelayImRight + x);

    alignas (32) float acc[4][bins]{};
    for (int s = 0; s < partitions; ++s)
    {
        const int slot = shortSlot - s < 0 ? shortSlot - s + kIrShortPartitions : shortSlot - s;
        const size_t xs = (size_t) slot * bins, h = (size_t) s * bins;
        multiplyAccumulateBins (acc[0], acc[1], shortDelayReLeft + xs, shortDelayImLeft + xs, ir->shortReLeft + h,
                                ir->shortImLeft + h, taps);
        multiplyAccumulateBins (acc[2], acc[3], shortDelayReRight + xs, shortDelayImRight + xs, ir->shortReRight + h,
                                ir->shortImRight + h, taps);
    }

    alignas (32) float out[2][2 * taps];
    convolutionfft::inversePair (7, acc[0], acc[1], acc[2], acc[3], out[0], out[1]);
    for (int n = 0; n < taps; ++n)
    {
        shortTailLeft[n] = out[0][n] + shortOverlapLeft[n];
        shortOverlapLeft[n] = out[0][n + taps];
        shortTailRight[n] = out[1][n] + shortOverlapRight[n];
        shortOverlapRight[n] = out[1][n + taps];
    }
    shortSlot = shortSlot + 1 == kIrShortPartitions ? 0 : shortSlot + 1;
}
} // namespace deze
