#include "loops/engine/lane/OfflineRenderThreads.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace deze::loops
{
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

    const bool denormalsOff = juce::FloatVectorOperations::areDenormalsDisabled();
    const int rounding = std::fegetround();
    std::vector<std::thread> helpers;
    helpers.reserve ((size_t) threads - 1);
    for (int t = 1; t < threads; ++t)
    {
        try
        {
            helpers.emplace_back (
                [&work, denormalsOff, rounding]
                {
                    juce::FloatVectorOperations::disableDenormalisedNumberSupport (denormalsOff);
                    std::fesetround (rounding);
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

int defaultOfflineThreads (int jobs) noexcept
{
    const int cores = (int) std::max (1u, std::thread::hardware_concurrency());
    return std::clamp (std::min (jobs, cores), 1, 4);
}
} // namespace deze::loops
