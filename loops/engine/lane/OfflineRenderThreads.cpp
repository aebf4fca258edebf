#include "loops/engine/lane/OfflineRenderThreads.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace deze::loops
{
namespace
{
// The floating-point modes a thread computes with: a job gives the same bits on a helper as
// on the thread that started it only when the helper takes these over.
struct FloatingPointModes
{
    static FloatingPointModes ofThisThread() noexcept
    {
        return {juce::FloatVectorOperations::areDenormalsDisabled(), std::fegetround()};
    }

    void applyToThisThread() const noexcept
    {
        juce::FloatVectorOperations::disableDenormalisedNumberSupport (denormalsOff);
        std::fesetround (rounding);
    }

    bool denormalsOff = false;
    int rounding = FE_TONEAREST;
};

// Samples a job gets further before it wakes the follower again: few enough wake-ups to
// cost nothing, small enough for the follower to keep close behind.
constexpr int reportStep = 4096;

// What the jobs of runOfflineJobsFollowed have done, and the condition the follower waits on.
struct FollowedProgress
{
    FollowedProgress (int count, int length)
        : done ((size_t) count)
        , lastWake ((size_t) count, 0)
        , total (length)
    {
    }

    // A job's thread: publishes its progress and wakes the follower every reportStep samples
    // and at its end.
    void report (int job, int samples)
    {
        samples = std::clamp (samples, 0, total);
        done[(size_t) job].store (samples, std::memory_order_release);
        auto& last = lastWake[(size_t) job]; // only this job's thread touches it
        if (samples - last >= reportStep || (samples == total && last != total))
        {
            last = samples;
            {
                const std::lock_guard<std::mutex> lock (mutex); // no wake-up lost between test and wait
            }
            changed.notify_one();
        }
    }

    // The thread that ran the jobs, once they have all returned or one has failed.
    void finish (bool jobFailed)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopped = true;
            failed = jobFailed;
        }
        changed.notify_one();
    }

    // The follower, under `mutex`: samples every job has done.
    int ready() const noexcept
    {
        int least = total;
        for (const auto& d : done)
            least = std::min (least, d.load (std::memory_order_acquire));
        return least;
    }

    std::vector<std::atomic<int>> done;
    std::vector<int> lastWake;
    const int total;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false, failed = false;
};
} // namespace

void runOfflineJobs (int count, int threads, const std::function<void (int)>& job)
{
    if (count <= 0)
        return;
    threads = std::clamp (threads, 1, count);
    if (threads == 1)
    {
        for (int i = 0; i < count; ++i)
            job (i);
        return;
    }

    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr firstError;

    auto work = [&]
    {
        while (!failed.load())
        {
            const int index = next.fetch_add (1);
            if (index >= count)
                return;
            try
            {
                job (index);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> lock (errorMutex);
                if (firstError == nullptr)
                    firstError = std::current_exception();
                failed = true;
            }
        }
    };

    const auto modes = FloatingPointModes::ofThisThread();
    std::vector<std::thread> helpers;
    helpers.reserve ((size_t) threads - 1);
    for (int t = 1; t < threads; ++t)
    {
        try
        {
            helpers.emplace_back (
                [&work, modes]
                {
                    modes.applyToThisThread();
                    work();
                });
        }
        catch (const std::system_error&)
        {
            break; // no more threads to be had: the ones running and this one share the jobs
        }
    }

    work();
    for (auto& helper : helpers)
        helper.join();
    if (firstError != nullptr)
        std::rethrow_exception (firstError);
}

void runOfflineJobsFollowed (int count, int threads, int length,
                             const std::function<void (int job, const OfflineProgressReport& report)>& job,
                             const std::function<void (int first, int end)>& follow)
{
    count = std::max (0, count);
    length = std::max (0, length);
    FollowedProgress progress (count, length);
    std::vector<OfflineProgressReport> reports;
    reports.reserve ((size_t) count);
    for (int j = 0; j < count; ++j)
        reports.emplace_back ([&progress, j] (int done) { progress.report (j, done); });
    auto runJob = [&] (int j)
    {
        job (j, reports[(size_t) j]);
        progress.report (j, length); // returned: every sample is final
    };

    std::exception_ptr jobError;
    std::unique_ptr<std::thread> driver;
    try
    {
        // The driver runs the jobs with threads - 1 helpers of its own, so the jobs have
        // `threads` threads and this one stays free to follow.
        driver = std::make_unique<std::thread> (
            [&, modes = FloatingPointModes::ofThisThread()]
            {
                modes.applyToThisThread();
                try
                {
                    runOfflineJobs (count, std::max (1, threads), runJob);
                }
                catch (...)
                {
                    jobError = std::current_exception();
                }
                progress.finish (jobError != nullptr);
            });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the jobs first, then the follower over the whole length.
        runOfflineJobs (count, 1, runJob);
        if (length > 0)
            follow (0, length);
        return;
    }

    std::exception_ptr followError;
    try
    {
        for (int first = 0; first < length;)
        {
            int end = first;
            {
                std::unique_lock<std::mutex> lock (progress.mutex);
                progress.changed.wait (lock,
                                       [&]
                                       {
                                           end = progress.ready();
                                           return progress.failed || end > first || progress.stopped;
                                       });
                if (progress.failed || end <= first)
                    break;
            }
            follow (first, end);
            first = end;
        }
    }
    catch (...)
    {
        followError = std::current_exception();
    }

    driver->join();
    if (jobError != nullptr)
        std::rethrow_exception (jobError);
    if (followError != nullptr)
        std::rethrow_exception (followError);
}

int defaultOfflineThreads (int jobs) noexcept
{
    const int cores = (int) std::max (1u, std::thread::hardware_concurrency());
    return std::clamp (std::min (jobs, cores), 1, 4);
}
} // namespace deze::loops
