#pragma once

// A gate that holds the catalog warm-up at its door: a warm-up builder, registered once per
// test binary on first use, that waits there while a test keeps the gate closed (other tests
// of the binary pass straight through). A test closes it before the state opens its catalog,
// waits until the warm-up has entered it, and knows the warm-up is still running, with none
// of its tables installed, for as long as it likes, at any machine load.

#include "suite/state/SuiteState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace deze::test
{
class CatalogWarmupGate
{
public:
    /** The binary's gate, its builder registered with every state's warm-up from now on. */
    static CatalogWarmupGate& instance()
    {
        static CatalogWarmupGate gate;
        return gate;
    }

    void close()
    {
        std::lock_guard<std::mutex> lock (mutex);
        closed = true;
        entered = false;
    }

    void open()
    {
        std::lock_guard<std::mutex> lock (mutex);
        closed = false;
        changed.notify_all();
    }

    /** Waits until a warm-up has come to the closed gate. */
    void waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return entered; });
    }

private:
    CatalogWarmupGate()
    {
        SuiteState::registerCatalogWarmBuilder (
            [this] (const SuiteState&, sqlite3*, const SuiteState::CatalogOpenFacts&) -> SuiteState::CatalogWarmInstall
            {
                pass();
                return {};
            });
    }

    void pass()
    {
        std::unique_lock<std::mutex> lock (mutex);
        entered = closed;
        changed.notify_all();
        changed.wait (lock, [this] { return !closed; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false, entered = false;
};

/** Closes the gate for its scope and opens it when the scope ends (a failed assertion
    included), so that the state's teardown can join its warm-up: declare it after the state. */
struct ClosedCatalogWarmupGate
{
    ClosedCatalogWarmupGate() { CatalogWarmupGate::instance().close(); }
    ~ClosedCatalogWarmupGate() { CatalogWarmupGate::instance().open(); }

    ClosedCatalogWarmupGate (const ClosedCatalogWarmupGate&) = delete;
    ClosedCatalogWarmupGate& operator= (const ClosedCatalogWarmupGate&) = delete;

    void waitUntilEntered() { CatalogWarmupGate::instance().waitUntilEntered(); }
};

/** Calls `call` on a thread of its own while the gate holds `state`'s warm-up and returns
    what it returned. Fails the test when the call waits for the warm-up instead of
    answering (it shows up among the state's warm-up waiters); the gate is then opened so
    that the call can end. Must be called with the gate closed and entered.
*/
template <typename Call> auto answerWhileWarmupIsHeld (SuiteState& state, Call call)
{
    decltype (call()) result{};
    std::atomic<bool> done{false};
    std::thread caller (
        [&]
        {
            result = call();
            done = true;
        });
    bool waited = false;
    while (!done.load() && !waited)
    {
        waited = state.catalogWarmupWaiters() > 0;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    if (waited)
    {
        ADD_FAILURE() << "the call waits for the catalog warm-up";
        CatalogWarmupGate::instance().open();
    }
    caller.join();
    EXPECT_TRUE (state.catalogWarmupPending()) << "the warm-up was still held when the call answered";
    return result;
}
} // namespace deze::test
