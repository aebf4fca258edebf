#include "loops/engine/lane/OfflineRenderThreads.h"

#include "tests/common/TestTimeouts.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace deze::loops
{
namespace
{
// Waits until `expected` jobs have arrived: true only when they all run at the same time.
bool meetAll (std::atomic<int>& arrived, int expected)
{
    ++arrived;
    const auto deadline = std::chrono::steady_clock::now() + deze::test::scaledWait (std::chrono::seconds (20));
    while (arrived.load() < expected)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}
} // namespace

TEST (OfflineRenderThreads, EveryJobRunsOnceAndTheThreadsRunSideBySide)
{
    const struct
    {
        int jobs, threads, sideBySide;
    } cases[] = {
        {4, 4, 4}, // one thread per lane
        {3, 2, 2}, // more lanes than threads
        {2, 8, 2}, // never more threads than lanes
        {4, 1, 1}, // serial: in order on the calling thread
        {4, 0, 1}, // no thread count reads as serial
        {0, 4, 0},
    };
    for (const auto& c : cases)
    {
        std::vector<std::atomic<int>> runs ((size_t) c.jobs);
        std::vector<std::thread::id> threadOf ((size_t) c.jobs);
        std::vector<int> order;
        std::atomic<int> arrived{0};
        std::atomic<bool> met{true};
        runOfflineJobs (c.jobs, c.threads,
                        [&] (int job)
                        {
                            ++runs[(size_t) job];
                            threadOf[(size_t) job] = std::this_thread::get_id();
                            if (job < c.sideBySide && !meetAll (arrived, c.sideBySide))
                                met = false;
                            if (c.sideBySide == 1)
                                order.push_back (job);
                        });
        for (int j = 0; j < c.jobs; ++j)
            EXPECT_EQ (runs[(size_t) j].load(), 1) << c.jobs << " jobs on " << c.threads << ", job " << j;
        EXPECT_TRUE (met.load()) << c.jobs << " jobs on " << c.threads << " did not run side by side";
        if (c.sideBySide == 1)
        {
            EXPECT_EQ (order, (std::vector<int>{0, 1, 2, 3}));
            for (const auto& id : threadOf)
                EXPECT_EQ (id, std::this_thread::get_id());
        }
    }
}

TEST (OfflineRenderThreads, AJobThatThrowsReachesTheCallerAfterTheOthersFinish)
{
    std::atomic<int> started{0}, finished{0};
    auto run = [&]
    {
        runOfflineJobs (4, 4,
                        [&] (int job)
                        {
                            if (job == 2)
                                throw std::runtime_error ("lane 2 failed");
                            ++started;
                            std::this_thread::sleep_for (std::chrono::milliseconds (50));
                            ++finished;
                        });
    };
    EXPECT_THROW (run(), std::runtime_error);
    // Jobs that had started are done before the call returns: none still runs on a helper.
    EXPECT_EQ (finished.load(), started.load());
    EXPECT_LE (finished.load(), 3);

    // Serial too: the error surfaces and the later jobs are not run.
    finished = 0;
    EXPECT_THROW (runOfflineJobs (4, 1,
                                  [&] (int job)
                                  {
                                      if (job == 1)
                                          throw std::bad_alloc();
                                      ++finished;
                                  }),
                  std::bad_alloc);
    EXPECT_EQ (finished.load(), 1);
}

TEST (OfflineRenderThreads, HelpersComputeWithTheCallersFloatingPointModes)
{
    // A product that is subnormal comes out as 0 when the caller flushes denormals to zero,
    // and must do so on every helper as well, or the lanes would differ by thread.
    auto subnormalsSeen = [] (int threads, bool followed)
    {
        std::array<std::atomic<bool>, 4> subnormal{};
        auto measure = [&] (int job)
        {
            volatile float tiny = 1.0e-30f;
            const float product = tiny * 1.0e-10f;
            subnormal[(size_t) job] = product != 0.0f;
        };
        if (followed)
            runOfflineJobsFollowed (
                4, threads, 16, [&] (int job, const OfflineProgressReport&) { measure (job); }, [] (int, int) {});
        else
            runOfflineJobs (4, threads, measure);
        int count = 0;
        for (const auto& s : subnormal)
            count += s.load() ? 1 : 0;
        return count;
    };

    for (const bool followed : {false, true})
    {
        EXPECT_EQ (subnormalsSeen (4, followed), 4) << followed;
        juce::ScopedNoDenormals noDenormals;
        EXPECT_EQ (subnormalsSeen (4, followed), 0) << followed;
        EXPECT_EQ (subnormalsSeen (1, followed), 0) << followed; // one job thread, still not this one
    }
}

namespace
{
// Jobs that write samples 0 .. length - 1 of a row each, in blocks, reporting after each
// block; job 2 returns without a last report.
struct WritingJobs
{
    WritingJobs (int jobs, int samples)
        : length (samples)
        , rows ((size_t) jobs, std::vector<int> ((size_t) samples, 0))
    {
    }

    void run (int job, const OfflineProgressReport& report)
    {
        auto& row = rows[(size_t) job];
        for (int done = 0; done < length;)
        {
            const int k = std::min (1000 + 37 * job, length - done);
            for (int i = done; i < done + k; ++i)
                row[(size_t) i] = job + 1;
            done += k;
            if (job != 2 || done < length)
                report (done);
            if (waitAtHalf && done >= length / 2 && done - k < length / 2)
                if (waitForFollower())
                    overlapped = true;
        }
    }

    // True once the follower has had a range while this job still runs.
    bool waitForFollower() const
    {
        const auto deadline = std::chrono::steady_clock::now() + deze::test::scaledWait (std::chrono::seconds (20));
        while (ranges.load() == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    const int length;
    std::vector<std::vector<int>> rows;
    bool waitAtHalf = false;
    std::atomic<bool> overlapped{false};
    std::atomic<int> ranges{0};
};
} // namespace

TEST (OfflineRenderThreads, FollowerGetsConsecutiveRangesOnceEveryJobHasWrittenThem)
{
    const struct
    {
        int jobs, threads, length;
        bool overlap; // every job runs at once, so the follower must start before they end
    } cases[] = {
        {4, 4, 100000, true}, {3, 3, 20000, true}, {1, 1, 50000, true}, {4, 2, 30000, false},
        {3, 0, 5000, false},  {4, 4, 1, false},    {4, 4, 0, false},
    };
    for (const auto& c : cases)
    {
        WritingJobs jobs (c.jobs, c.length);
        jobs.waitAtHalf = c.overlap;
        int covered = 0;
        bool complete = true;
        const auto caller = std::this_thread::get_id();
        bool onCaller = true;
        runOfflineJobsFollowed (
            c.jobs, c.threads, c.length, [&] (int job, const OfflineProgressReport& report) { jobs.run (job, report); },
            [&] (int first, int end)
            {
                EXPECT_EQ (first, covered);
                EXPECT_GT (end, first);
                for (const auto& row : jobs.rows)
                    for (int i = first; i < end; ++i)
                        complete = complete && row[(size_t) i] != 0;
                covered = end;
                onCaller = onCaller && std::this_thread::get_id() == caller;
                ++jobs.ranges;
            });
        EXPECT_EQ (covered, c.length) << c.jobs << " jobs on " << c.threads;
        EXPECT_TRUE (complete) << c.jobs << " jobs on " << c.threads << ": a range came before its samples";
        EXPECT_TRUE (onCaller);
        if (c.overlap)
        {
            EXPECT_TRUE (jobs.overlapped.load()) << c.jobs << " jobs: the follower waited for the end";
            EXPECT_GT (jobs.ranges.load(), 1);
        }
    }
}

TEST (OfflineRenderThreads, FollowedFailuresReachTheCallerAfterTheJobsFinish)
{
    // A job that throws half-way: the follower stops short and the error surfaces.
    std::atomic<int> started{0}, finished{0};
    int covered = 0;
    EXPECT_THROW (runOfflineJobsFollowed (
                      3, 3, 10000,
                      [&] (int job, const OfflineProgressReport& report)
                      {
                          report (5000);
                          if (job == 1)
                              throw std::runtime_error ("lane 1 failed");
                          ++started;
                          std::this_thread::sleep_for (std::chrono::milliseconds (30));
                          ++finished;
                      },
                      [&] (int, int end) { covered = end; }),
                  std::runtime_error);
    EXPECT_EQ (finished.load(), started.load());
    EXPECT_LE (covered, 5000);

    // A follower that throws: the jobs still finish before the error surfaces.
    finished = 0;
    EXPECT_THROW (runOfflineJobsFollowed (
                      4, 4, 10000,
                      [&] (int, const OfflineProgressReport& report)
                      {
                          report (5000);
                          std::this_thread::sleep_for (std::chrono::milliseconds (30));
                          ++finished;
                      },
                      [] (int, int) { throw std::bad_alloc(); }),
                  std::bad_alloc);
    EXPECT_EQ (finished.load(), 4);
}

} // namespace deze::loops
