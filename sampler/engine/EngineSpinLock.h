#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace deze::sampler
{
/** The sampler's engine lock: a 32-bit word, 0 free, 1 held. The audio thread only ever
    tries it once per block (tryLock) and renders silence when a loader holds it; loaders,
    panic and prepareToPlay take it with lock(): one compare-exchange, then 20 immediate
    retries, then a yield of the thread between further tries. Holders keep it only while
    they swap or reset engine state, never across I/O or decoding. */
class EngineSpinLock
{
public:
    static constexpr int immediateRetries = 20;

    /** One compare-exchange attempt from 0 to 1. Any thread, including the audio thread;
        never waits. */
    bool tryLock() noexcept
    {
        std::int32_t expected = 0;
        return word.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    /** Takes the lock, calling `yieldThread` between tries once the immediate retries are
        spent. Returns the number of compare-exchange attempts it made. Any thread but the
        audio thread; waits for the holder. */
    template <typename YieldFn> int lock (YieldFn&& yieldThread) noexcept
    {
        int attempts = 1;
        if (tryLock())
            return attempts;
        for (int i = 0; i < immediateRetries; ++i)
        {
            ++attempts;
            if (tryLock())
                return attempts;
        }
        for (;;)
        {
            yieldThread();
            ++attempts;
            if (tryLock())
                return attempts;
        }
    }

    /** lock() with std::this_thread::yield between the later tries. */
    int lock() noexcept
    {
        return lock ([] { std::this_thread::yield(); });
    }

    /** Releases the lock by storing 0. The holder's thread. */
    void unlock() noexcept { word.store (0, std::memory_order_release); }

    bool isHeld() const noexcept { return word.load (std::memory_order_relaxed) != 0; }

private:
    std::atomic<std::int32_t> word{0};
};

/** Holds an EngineSpinLock for a scope (taken with lock()). Not for the audio thread. */
class ScopedEngineLock
{
public:
    explicit ScopedEngineLock (EngineSpinLock& lockToTake) noexcept
        : spinLock (lockToTake)
    {
        spinLock.lock();
    }
    ~ScopedEngineLock() { spinLock.unlock(); }

    ScopedEngineLock (const ScopedEngineLock&) = delete;
    ScopedEngineLock& operator= (const ScopedEngineLock&) = delete;

private:
    EngineSpinLock& spinLock;
};
} // namespace deze::sampler
