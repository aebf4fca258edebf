#pragma once

#include "suite/dsp/LongFft.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore.h>
#include <thread>
#include <vector>

namespace deze
{
struct PreparedIr;

/** The long partitions of a convolution slot, computed on a thread of their own.

    Blocks are numbered by one sequence that only grows (a restart does not rewind it). The
    audio thread writes the frames of block n (writeFrames), posts it once complete (post) and
    reads the output of job n during block n + 2 (addOutput), after it has seen
    the job done (isDone). The worker transforms block n, multiplies it with every long
    partition's spectrum (the newest input with the first partition, and so on back), transforms
    the sum back and overlap-adds it into the output of job n. The products of the older
    blocks are summed as soon as job n - 1 is done, while block n is still being written, so
    that little of a job is left between its post and the time its output is due.

    The input and output blocks are double buffered: job n must be done before block n + 2 is
    written, which the slot checks 256 samples before the output of job n is due; a slot that
    finds it late stops using the worker (see ConvolutionSlot). A job whose input block was
    overwritten before the worker copied it is counted as lost; its output is never read.

    Threads: prepare and stop run on the preparing thread while no audio is processed (they
    allocate, transform and start or join the thread). restart, beginBlock, writeFrames, post,
    isDone and addOutput run on the audio thread: they take no lock, never allocate
    and never wait (post wakes the worker through a semaphore, which does not block).
    waitUntilDone is for renders that are not due at a wall-clock time: it blocks. */
class LongPartitionWorker
{
public:
    static constexpr int kBlock = LongFft::kBlock;
    static constexpr int kBins = LongFft::kBins;

    LongPartitionWorker();
    ~LongPartitionWorker();

    LongPartitionWorker (const LongPartitionWorker&) = delete;
    LongPartitionWorker& operator= (const LongPartitionWorker&) = delete;

    /** Builds the spectra of the response's uniform partitions from firstPartition on, in
        groups of kBlock / 256, each partition k weighted by weights[k], and starts the thread.
        Returns the number of groups (0: nothing to do, no thread). Preparing thread. */
    int prepare (const PreparedIr& ir, const std::vector<float>& weights, int firstPartition);

    /** Joins the thread; the worker takes no more jobs. Preparing thread. */
    void stop();

    int getGroupCount() const noexcept { return groupCount; }

    /** A new run from block `sequence` on: the worker clears its delay line and overlap
        before that job, and skips older jobs it has not started. Audio thread. */
    void restart (std::int64_t sequence) noexcept;

    /** Announces that block `sequence` is being written from now on. Audio thread. */
    void beginBlock (std::int64_t sequence) noexcept;

    /** Writes count frames of block `sequence` from index on. Audio thread. */
    void writeFrames (std::int64_t sequence, int index, const float* left, const float* right, int count) noexcept
    {
        std::atomic<float>* const toLeft = inputLeft.get() + (size_t) (sequence & 1) * kBlock + (size_t) index;
        std::atomic<float>* const toRight = inputRight.get() + (size_t) (sequence & 1) * kBlock + (size_t) index;
        for (int n = 0; n < count; ++n)
        {
            toLeft[n].store (left[n], std::memory_order_relaxed);
            toRight[n].store (right[n], std::memory_order_relaxed);
        }
    }

    /** Hands the completed block `sequence` to the worker. Audio thread. */
    void post (std::int64_t sequence) noexcept;

    /** True once job `sequence` has written its output. Audio thread (any thread). */
    bool isDone (std::int64_t sequence) const noexcept { return completed.load (std::memory_order_acquire) > sequence; }

    /** True when every posted job is done. Audio thread (any thread). */
    bool isIdle() const noexcept
    {
        return completed.load (std::memory_order_acquire) >= posted.load (std::memory_order_relaxed);
    }

    /** Blocks until job `sequence` is done (or the worker has stopped). Not for the audio
        thread of a real-time render. */
    void waitUntilDone (std::int64_t sequence) noexcept;

    /** Adds count output frames of job `sequence` from index on to left and right. Audio thread. */
    void addOutput (std::int64_t sequence, int index, float* left, float* right, int count) const noexcept
    {
        const std::atomic<float>* const fromLeft = outLeft.get() + (size_t) (sequence & 1) * kBlock + (size_t) index;
        const std::atomic<float>* const fromRight = outRight.get() + (size_t) (sequence & 1) * kBlock + (size_t) index;
        for (int n = 0; n < count; ++n)
        {
            left[n] += fromLeft[n].load (std::memory_order_relaxed);
            right[n] += fromRight[n].load (std::memory_order_relaxed);
        }
    }

    /** Jobs whose input was overwritten before the worker reached them. Any thread. */
    std::int64_t getLostJobs() const noexcept { return lostJobs.load(); }

    /** For tests: while held the worker starts no job (one already running finishes). Any
        thread. */
    void hold (bool shouldHold) noexcept;

private:
    void run() noexcept;
    void runJob (std::int64_t sequence) noexcept;
    /** Sums the products of every group but the first for job `sequence` into the
        accumulators. Worker thread. */
    void sumOlderProducts (std::int64_t sequence) noexcept;

    int groupCount = 0;
    std::vector<float> responseReLeft, responseImLeft, responseReRight, responseImRight;

    // The worker's own state.
    std::vector<float> delayReLeft, delayImLeft, delayReRight, delayImRight;
    std::vector<float> accReLeft, accImLeft, accReRight, accImRight;
    std::vector<float> overlapLeft, overlapRight, scratchRe, scratchIm;
    std::int64_t nextJob = 0;
    std::int64_t stateRun = -1;                            // the restart whose run the delay line holds
    std::int64_t olderSummedFor = -1, olderSummedRun = -1; // the job (and run) the accumulators were summed ahead for

    // Shared with the audio thread.
    std::unique_ptr<std::atomic<float>[]> inputLeft, inputRight, outLeft, outRight;
    std::atomic<std::int64_t> posted{0};    // blocks below this are posted
    std::atomic<std::int64_t> completed{0}; // jobs below this are done
    std::atomic<std::int64_t> writing{0};   // the block the audio thread is writing
    std::atomic<std::int64_t> runStart{0};  // the first block of the current run
    std::atomic<std::int64_t> lostJobs{0};
    std::atomic<bool> quit{false}, held{false};
    sem_t workSignal{}, doneSignal{};
    std::thread thread;
};
} // namespace deze
