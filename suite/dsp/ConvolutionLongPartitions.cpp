#include "suite/dsp/ConvolutionSlot.h"

#include "suite/dsp/ConvolutionTaper.h"

#include <algorithm>
#include <cmath>

// The long partitions of a slot whose size is announced: their weights, the worker that runs
// them, and the audio thread's side of the handoff (see ConvolutionSlot).
namespace deze
{
using namespace convolution;

void ConvolutionSlot::prepareSteadySize (float size)
{
    farPrepared = false;
    farCount = 0;
    const int partitionCount = ir != nullptr ? (int) ir->partitionCount : 0;
    const size_t tailSamples = (size_t) partitionCount * 256;
    if (partitionCount <= kFarFirstPartition || ir->tailLeft.size() < tailSamples || ir->tailRight.size() < tailSamples)
    {
        reset();
        return;
    }

    // The weights the uniform schedule gives each partition at this size once every slot
    // holds input (the same stages, starting values and products as accumulateStage).
    const float rate = taperRateFor (size);
    const float factor = rate > 0.0f ? std::exp (-rate) : 1.0f;
    const int n = taperLimit (rate, partitionCount);
    auto& weights = farWeights;
    weights.assign ((size_t) partitionCount, 0.0f);
    for (int stage = 0; stage < kStages && n >= 2; ++stage)
    {
        const int first = stage * (n - 1) / kStages + 1;
        const int end = (n - 1) * (stage + 1) / kStages + 1;
        float weight = rate > 0.0f ? std::exp (-rate * (float) first) : 1.0f;
        for (int k = first; k < end; ++k)
        {
            if (rate > 0.0f && weight < kTaperFloor)
                break;
            weights[(size_t) k] = weight;
            if (rate > 0.0f)
                weight *= factor;
        }
    }

    if (worker == nullptr)
        worker = std::make_unique<LongPartitionWorker>();
    farCount = worker->prepare (*ir, weights, kFarFirstPartition);
    farTaperRate = rate;
    farPrepared = farCount > 0;
    reset();
}

void ConvolutionSlot::feedWorker (int start) noexcept
{
    worker->writeFrames (farSequence, farIndex, inputBlockLeft + start, inputBlockRight + start, kIrDirectTaps);
    if ((farIndex += kIrDirectTaps) < kFarBlock)
        return;
    worker->post (farSequence);
    farIndex = 0;
    worker->beginBlock (++farSequence);
    farReading = farNextRead;
    farNextRead = -1;
}

bool ConvolutionSlot::workerOnTime() noexcept
{
    // Checked once per period, at its last 256-sample block: the job posted at the end of
    // the previous period is read from the next period on.
    if (farIndex != kFarBlock - 256)
        return true;
    const std::int64_t due = farSequence - 1;
    if (due < farRunStart)
        return true; // nothing of this run is due yet: the long partitions add silence
    if (!worker->isDone (due))
    {
        if (!waitsForWorker)
        {
            ++lateHandBacks;
            return false;
        }
        worker->waitUntilDone (due);
    }
    farNextRead = due;
    return true;
}

void ConvolutionSlot::resumeWorker() noexcept
{
    // A fresh run of the worker (an empty delay line) carries the products of the input from
    // this period on. The products of the earlier input with the partitions from
    // kFarFirstPartition on stay with the uniform partitions, whose delay line holds that
    // input, until the whole response has passed (accumulateStage); after the whole response
    // of silence there are none.
    if (taperRate != farTaperRate || !worker->isIdle())
        return;
    const int responseFrames = ((ir != nullptr ? (int) ir->partitionCount : 0) + 1) * kIrPartitionSize;
    farEngaged = true;
    farCatchUp = silentFrames < responseFrames;
    farCatchUpBlock = -1; // the block that ends this period still runs every partition
    farReading = farNextRead = -1;
    farRunStart = ++farSequence;
    worker->restart (farRunStart);
}
} // namespace deze
