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
    auto subnormalsSeen = [] (int threads)
    {
        std::array<std::atomic<bool>, 4> subnormal{};
        runOfflineJobs (4, threads,
                        [&] (int job)
                        {
                            volatile float tiny = 1.0e-30f;
                            const float product = tiny * 1.0e-10f;
                            subnormal[(size_t) job] = product != 0.0f;
                        });
        int count = 0;
        for (const auto& s : subnormal)
            count += s.load() ? 1 : 0;
        return count;
    };

    EXPECT_EQ (subnormalsSeen (4), 4);
    {
        juce::ScopedNoDenormals noDenormals;
        EXPECT_EQ (subnormalsSeen (4), 0);
    }
}

} // namespace deze::loops
