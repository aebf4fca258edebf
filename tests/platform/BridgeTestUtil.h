#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <future>
#include <thread>

namespace deze::test
{
/** Runs the message loop (this thread is the message thread in our test binaries) until the
    predicate holds or the time runs out; returns the predicate's last value. */
template <typename Predicate>
bool pumpUntil (Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds (10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}

/** Pumps the message loop for a while, so that anything posted gets the chance to run. */
inline void pumpFor (std::chrono::milliseconds duration)
{
    pumpUntil ([] { return false; }, duration);
}

/** Runs fn on another thread while this thread pumps the message loop, and returns its result. */
template <typename Fn> auto runWhilePumping (Fn fn)
{
    auto future = std::async (std::launch::async, std::move (fn));
    pumpUntil ([&] { return future.wait_for (std::chrono::seconds (0)) == std::future_status::ready; },
               std::chrono::seconds (60));
    return future.get();
}
} // namespace deze::test
