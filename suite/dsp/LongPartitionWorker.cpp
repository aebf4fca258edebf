#include "suite/dsp/LongPartitionWorker.h"

#include "suite/dsp/ImpulseResponses.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cerrno>

namespace deze
{
namespace
{
constexpr int kGroup = LongPartitionWorker::kBlock / kIrPartitionSize;

void waitOn (sem_t& signal) noexcept
{
    while (sem_wait (&signal) != 0 && errno == EINTR)
    {
    }
}

std::unique_ptr<std::atomic<float>[]> zeroedAtomics (size_t count)
{
    std::unique_ptr<std::atomic<float>[]> values (new std::atomic<float>[count]);
    for (size_t i = 0; i < count; ++i)
        values[i].store (0.0f, std::memory_order_relaxed);
    return values;
}
} // namespace

LongPartitionWorker::LongPartitionWorker()
{
    sem_init (&workSignal, 0, 0);
    sem_init (&doneSignal, 0, 0);
}

LongPartitionWorker::~LongPartitionWorker()
{
    stop();
    sem_destroy (&workSignal);
    sem_destroy (&doneSignal);
}

int LongPartitionWorker::prepare (const PreparedIr& ir, const std::vector<float>& weights, int firstPartition)
{
    stop();
    const int partitionCount = (int) ir.partitionCount;
    groupCount = std::max (0, (partitionCount - firstPartition + kGroup - 1) / kGroup);
    if (groupCount == 0)
        return 0;

    const size_t spectra = (size_t) groupCount * kBins;
    for (auto* v : {&responseReLeft, &responseImLeft, &responseReRight, &responseImRight, &delayReLeft, &delayImLeft,
                    &delayReRight, &delayImRight})
        v->assign (spectra, 0.0f);
    for (auto* v : {&accReLeft, &accImLeft, &accReRight, &accImRight})
        v->assign ((size_t) kBins, 0.0f);
    overlapLeft.assign ((size_t) kBlock, 0.0f);
    overlapRight.assign ((size_t) kBlock, 0.0f);
    scratchRe.assign ((size_t) LongFft::kSize, 0.0f);
    scratchIm.assign ((size_t) LongFft::kSize, 0.0f);

    const auto& fft = LongFft::instance();
    for (int g = 0; g < groupCount; ++g)
    {
        const int first = firstPartition + g * kGroup;
        for (int i = 0; i < LongFft::kSize; ++i)
        {
            const int k = first + i / kIrPartitionSize;
            const bool inside = i < kBlock && k < partitionCount;
            const size_t t = (size_t) k * kIrPartitionSize + (size_t) (i % kIrPartitionSize);
            scratchRe[(size_t) i] = inside ? weights[(size_t) k] * ir.tailLeft[t] : 0.0f;
            scratchIm[(size_t) i] = inside ? weights[(size_t) k] * ir.tailRight[t] : 0.0f;
        }
        const size_t h = (size_t) g * kBins;
        fft.forwardRealPair (scratchRe.data(), scratchIm.data(), responseReLeft.data() + h, responseImLeft.data() + h,
                             responseReRight.data() + h, responseImRight.data() + h);
    }

    inputLeft = zeroedAtomics (2 * (size_t) kBlock);
    inputRight = zeroedAtomics (2 * (size_t) kBlock);
    outLeft = zeroedAtomics (2 * (size_t) kBlock);
    outRight = zeroedAtomics (2 * (size_t) kBlock);
    posted = completed = writing = runStart = 0;
    nextJob = 0;
    stateRun = -1;
    olderSummedFor = olderSummedRun = -1;
    quit = false;
    thread = std::thread ([this] { run(); });
    return groupCount;
}

void LongPartitionWorker::stop()
{
    if (!thread.joinable())
        return;
    quit = true;
    sem_post (&workSignal);
    sem_post (&doneSignal);
    thread.join();
}

void LongPartitionWorker::restart (std::int64_t sequence) noexcept
{
    writing.store (sequence, std::memory_order_relaxed);
    runStart.store (sequence, std::memory_order_release);
}

void LongPartitionWorker::beginBlock (std::int64_t sequence) noexcept
{
    // A sequence lock's writer side: the worker, having copied an input block, sees this
    // store if it read any frame written after it.
    writing.store (sequence, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
}

void LongPartitionWorker::post (std::int64_t sequence) noexcept
{
    posted.store (sequence + 1, std::memory_order_release);
    sem_post (&workSignal);
}

void LongPartitionWorker::waitUntilDone (std::int64_t sequence) noexcept
{
    while (!isDone (sequence) && !quit.load())
        waitOn (doneSignal);
}

void LongPartitionWorker::hold (bool shouldHold) noexcept
{
    held = shouldHold;
    if (!shouldHold)
        sem_post (&workSignal);
}

void LongPartitionWorker::run() noexcept
{
    // The tails of long partitions decay into denormals, which cost this thread many times
    // a normal multiply; flushed to zero like the audio thread's own work.
    const juce::ScopedNoDenormals noDenormals;
    for (;;)
    {
        waitOn (workSignal);
        for (;;)
        {
            if (quit.load() || held.load())
                break;
            const std::int64_t limit = posted.load (std::memory_order_acquire);
            nextJob = std::max (nextJob, runStart.load (std::memory_order_acquire));
            // Jobs skipped by a restart count as done, so nothing waits on them.
            if (nextJob > completed.load (std::memory_order_relaxed))
            {
                completed.store (nextJob, std::memory_order_release);
                sem_post (&doneSignal);
            }
            if (nextJob >= limit)
                break;
            runJob (nextJob);
            ++nextJob;
            completed.store (nextJob, std::memory_order_release);
            sem_post (&doneSignal);
            // Most of the next job's work while its block is still being written: once it is
            // posted, only its own transforms and one group's products are left before its
            // output is due.
            if (stateRun == runStart.load (std::memory_order_acquire) && nextJob >= stateRun)
                sumOlderProducts (nextJob);
        }
        if (quit.load())
            return;
    }
}

void LongPartitionWorker::sumOlderProducts (std::int64_t sequence) noexcept
{
    // Every group but the first meets a block older than `sequence`, whose spectrum the delay
    // line holds before block `sequence` is complete.
    const auto newest = (int) (sequence % groupCount);
    for (auto* v : {&accReLeft, &accImLeft, &accReRight, &accImRight})
        std::fill (v->begin(), v->end(), 0.0f);
    for (int g = 1; g < groupCount; ++g)
    {
        const int slot = (newest - g + groupCount) % groupCount;
        const size_t xs = (size_t) slot * kBins;
        const size_t h = (size_t) g * kBins;
        multiplyAccumulateLong (accReLeft.data(), accImLeft.data(), delayReLeft.data() + xs, delayImLeft.data() + xs,
                                responseReLeft.data() + h, responseImLeft.data() + h);
        multiplyAccumulateLong (accReRight.data(), accImRight.data(), delayReRight.data() + xs,
                                delayImRight.data() + xs, responseReRight.data() + h, responseImRight.data() + h);
    }
    olderSummedFor = sequence;
    olderSummedRun = stateRun;
}

void LongPartitionWorker::runJob (std::int64_t sequence) noexcept
{
    const std::int64_t start = runStart.load (std::memory_order_acquire);
    if (sequence < start)
        return;
    if (stateRun != start)
    {
        for (auto* v : {&delayReLeft, &delayImLeft, &delayReRight, &delayImRight, &overlapLeft, &overlapRight})
            std::fill (v->begin(), v->end(), 0.0f);
        stateRun = start;
    }

    const size_t base = (size_t) (sequence & 1) * kBlock;
    for (int i = 0; i < kBlock; ++i)
    {
        scratchRe[(size_t) i] = inputLeft[base + (size_t) i].load (std::memory_order_relaxed);
        scratchIm[(size_t) i] = inputRight[base + (size_t) i].load (std::memory_order_relaxed);
    }
    std::atomic_thread_fence (std::memory_order_acquire);
    if (writing.load (std::memory_order_relaxed) >= sequence + 2)
    {
        // The audio thread has moved on to a block written over this one: what was copied may
        // be torn. The slot stopped reading this run's output when the job was late.
        ++lostJobs;
        return;
    }
    std::fill (scratchRe.begin() + kBlock, scratchRe.end(), 0.0f);
    std::fill (scratchIm.begin() + kBlock, scratchIm.end(), 0.0f);

    const auto& fft = LongFft::instance();
    const auto newest = (int) (sequence % groupCount);
    const size_t x = (size_t) newest * kBins;
    fft.forwardRealPair (scratchRe.data(), scratchIm.data(), delayReLeft.data() + x, delayImLeft.data() + x,
                         delayReRight.data() + x, delayImRight.data() + x);

    // The older blocks' products were summed ahead after the previous job unless a restart or
    // a lost job came between; the newest block's product is added last either way, so the
    // sum is the same whichever did it.
    if (olderSummedFor != sequence || olderSummedRun != stateRun)
        sumOlderProducts (sequence);
    olderSummedFor = -1;
    multiplyAccumulateLong (accReLeft.data(), accImLeft.data(), delayReLeft.data() + x, delayImLeft.data() + x,
                            responseReLeft.data(), responseImLeft.data());
    multiplyAccumulateLong (accReRight.data(), accImRight.data(), delayReRight.data() + x, delayImRight.data() + x,
                            responseReRight.data(), responseImRight.data());

    fft.inverseRealPair (accReLeft.data(), accImLeft.data(), accReRight.data(), accImRight.data(), scratchRe.data(),
                         scratchIm.data());
    for (int n = 0; n < kBlock; ++n)
    {
        const size_t i = (size_t) n;
        outLeft[base + i].store (scratchRe[i] + overlapLeft[i], std::memory_order_relaxed);
        overlapLeft[i] = scratchRe[i + kBlock];
        outRight[base + i].store (scratchIm[i] + overlapRight[i], std::memory_order_relaxed);
        overlapRight[i] = scratchIm[i + kBlock];
    }
}
} // namespace deze
