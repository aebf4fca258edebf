#pragma once

#include <juce_core/juce_core.h>

#include <thread>

namespace deze::drums
{
/** The drum processor's engine spin lock with its two ways in.

    The audio thread makes one attempt per block (`tryEnter`) and renders a silent block
    when it fails. Every other thread calls `enter`: one attempt, then 20 immediate retries,
    then retries with a yield of the thread between attempts until the lock is free; such a
    thread may wait as long as the holder keeps it (a holder never waits on anything while
    holding it). */
class EngineLock
{
public:
    /** One attempt; true when the lock is now held. Any thread (the audio thread's way in). */
    bool tryEnter() const noexcept { return lock.tryEnter(); }

    /** Takes the lock, spinning briefly and then yielding. Any thread but the audio thread. */
    void enter() const noexcept
    {
        if (lock.tryEnter())
            return;
        for (int retry = 0; retry < 20; ++retry)
            if (lock.tryEnter())
                return;
        for (;;)
        {
            std::this_thread::yield();
            if (lock.tryEnter())
                return;
        }
    }

    void exit() const noexcept { lock.exit(); }

    /** Holds the lock for a scope, taken with `enter`. */
    class ScopedHold
    {
    public:
        explicit ScopedHold (const EngineLock& l) noexcept
            : owner (l)
        {
            owner.enter();
        }
        ~ScopedHold() { owner.exit(); }
        ScopedHold (const ScopedHold&) = delete;
        ScopedHold& operator= (const ScopedHold&) = delete;

    private:
        const EngineLock& owner;
    };

    /** Holds the lock for a scope when one attempt gets it (the audio thread's block). */
    class ScopedTry
    {
    public:
        explicit ScopedTry (const EngineLock& l) noexcept
            : owner (l)
            , held (l.tryEnter())
        {
        }
        ~ScopedTry()
        {
            if (held)
                owner.exit();
        }
        bool isHeld() const noexcept { return held; }
        ScopedTry (const ScopedTry&) = delete;
        ScopedTry& operator= (const ScopedTry&) = delete;

    private:
        const EngineLock& owner;
        const bool held;
    };

private:
    juce::SpinLock lock;
};
} // namespace deze::drums
