#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace deze::drums
{
/** How a kit scalar is kept in memory: a flag is kept as a 32-bit integer (0 or 1) so
    that every scalar of the kit is a lock-free 32- or 64-bit atomic. */
template <typename T> struct KitValueStorage
{
    using type = T;
};
template <> struct KitValueStorage<bool>
{
    using type = std::int32_t;
};

/** One scalar of the kit (flag, 32-bit integer, float or double) shared between its writers
    (page edits and loads on the message thread or workers, preset and state readers on the
    host's thread) and the audio thread, which reads it without a lock.

    A write replaces the value with one atomic exchange; a read is one atomic load, so a value
    can change between two reads in one block but never tears. Copying a record copies each
    value on its own (not a snapshot of the record). Any thread may read or write. */
template <typename T> class KitValue
{
public:
    using Stored = typename KitValueStorage<T>::type;

    constexpr KitValue() noexcept
        : value (Stored{})
    {
    }
    constexpr KitValue (T initial) noexcept
        : value (static_cast<Stored> (initial))
    {
    }
    KitValue (const KitValue& other) noexcept
        : value (static_cast<Stored> (other.load()))
    {
    }
    KitValue& operator= (const KitValue& other) noexcept
    {
        store (other.load());
        return *this;
    }
    KitValue& operator= (T newValue) noexcept
    {
        store (newValue);
        return *this;
    }

    operator T() const noexcept { return load(); }

    T load() const noexcept
    {
        if constexpr (std::is_same_v<T, bool>)
            return value.load() != 0;
        else
            return value.load();
    }

    void store (T newValue) noexcept { value.exchange (static_cast<Stored> (newValue)); }

    /** Sets and clears bits of an integer value atomically (the step lock masks). */
    template <typename U = T, typename = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
    void setBits (U bits) noexcept
    {
        value.fetch_or (bits);
    }
    template <typename U = T, typename = std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool>>>
    void clearBits (U bits) noexcept
    {
        value.fetch_and (static_cast<U> (~bits));
    }

private:
    std::atomic<Stored> value;

    static_assert (sizeof (Stored) == 4 || sizeof (Stored) == 8, "kit scalars are 32 or 64 bits wide");
    static_assert (std::atomic<Stored>::is_always_lock_free, "kit scalars are lock-free atomics");
};

/** Whether a type is one of the kit's lock-free scalar values (for static checks). */
template <typename T> struct IsKitValue : std::false_type
{
};
template <typename T> struct IsKitValue<KitValue<T>> : std::true_type
{
};
template <typename T> constexpr bool isKitValue = IsKitValue<std::remove_cv_t<T>>::value;
} // namespace deze::drums
