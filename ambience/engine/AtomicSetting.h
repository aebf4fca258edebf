#pragma once

#include <atomic>

namespace deze::ambience
{
/** One scalar setting (bool, int32, float or double) shared between the thread that writes
    it (the page's setters on the message thread, scene application, layer loads on worker
    threads) and the audio thread that reads it without a lock.

    Assignment is a sequentially consistent store and reading is a sequentially consistent
    load, so a record of such settings reads like a record of plain values. Copying a
    record copies the values one by one (each field is consistent, the record as a whole
    is not a snapshot): block processing copies the effect parameter records this way once
    per block, with no allocation and no lock. Any thread may read or write. */
template <typename T> class AtomicSetting
{
public:
    constexpr AtomicSetting() noexcept
        : value (T{})
    {
    }
    constexpr AtomicSetting (T initial) noexcept
        : value (initial)
    {
    }
    AtomicSetting (const AtomicSetting& other) noexcept
        : value (other.load())
    {
    }

    AtomicSetting& operator= (const AtomicSetting& other) noexcept
    {
        store (other.load());
        return *this;
    }

    AtomicSetting& operator= (T newValue) noexcept
    {
        store (newValue);
        return *this;
    }

    operator T() const noexcept { return load(); }

    T load() const noexcept { return value.load (std::memory_order_seq_cst); }
    void store (T newValue) noexcept { value.store (newValue, std::memory_order_seq_cst); }

private:
    std::atomic<T> value;

    static_assert (std::atomic<T>::is_always_lock_free, "settings must be lock-free atomics");
};
} // namespace deze::ambience
