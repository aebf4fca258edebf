#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace deze
{
/** The saved sound entries of a restored project's slots (lanes or layers) that the
    background reload has not reached yet.

    A restore applies every setting at once but leaves the sounds to a reload job; until the
    job reaches a slot, the slot still holds its previous sound (or none). A state saved in
    that window writes the pending entry's sound keys instead, so a project saved right after
    it was opened keeps its sounds. Each entry carries the restore generation that set it, so
    a superseded job never removes the entries of a newer restore.

    A slot whose sound could not be brought back keeps its entry, marked failed with the
    reason, until the user loads or clears that slot or another restore replaces it: every
    later save still names the sound, and the page can say what is missing and try again.

    Thread-safe (one mutex); not for the audio thread. */
class PendingSounds
{
public:
    explicit PendingSounds (int slotCount);

    /** Starts a restore: every slot gets `entries[slot]` (an object, or void for none); slots
        beyond the vector get none. A generation older than the newest given to replaceAll or
        restartAll changes nothing: two restores or retries that number themselves in one
        order and reach here in the other leave the entries with the newer one. */
    void replaceAll (std::uint64_t generation, const std::vector<juce::var>& entries);

    /** The slot got a sound of its own or was cleared: its pending entry goes, whoever set it. */
    void clear (int slot);

    /** The reload of `generation` has dealt with the slot: its entry goes unless it was
        marked failed. */
    void clearFrom (int slot, std::uint64_t generation);

    /** The reload of `generation` could not bring the slot's sound back: the entry stays,
        marked failed with `reason` (words a musician reads), until `clear` or `replaceAll`. */
    void markFailed (int slot, std::uint64_t generation, const juce::String& reason);

    /** The reload of `generation` has ended or will not run: its entries go, except those
        marked failed. Allocates nothing. */
    void clearAllFrom (std::uint64_t generation);

    /** Gives every entry (pending or failed) to the reload of `generation`, unmarked: a
        retry. Returns the entries by slot (void where there is none); all void, with nothing
        changed, when `generation` is older than the newest given to replaceAll or restartAll
        (that retry has been superseded before it began). */
    std::vector<juce::var> restartAll (std::uint64_t generation);

    /** A slot whose reload failed: its saved entry and the reason. */
    struct Failure
    {
        int slot = 0;
        juce::var saved;
        juce::String reason;
    };

    /** The slots whose reload failed, in slot order. */
    std::vector<Failure> failures() const;

    /** Clears, when it goes out of scope, what the reload of `generation` left pending,
        however its job ends: done, stopped, superseded or out of memory. */
    struct ClearAllWhenDone
    {
        PendingSounds& pending;
        std::uint64_t generation;
        ~ClearAllWhenDone() { pending.clearAllFrom (generation); }
    };

    /** Clears, when it goes out of scope, the entry the reload of `generation` set for
        `slot`: once the reload has dealt with the slot, loaded or not. */
    struct ClearSlotWhenDone
    {
        PendingSounds& pending;
        int slot;
        std::uint64_t generation;
        ~ClearSlotWhenDone() { pending.clearFrom (slot, generation); }
    };

    /** Whether the slot still holds the entry the restore of `generation` set: false once the
        reload has dealt with the slot or the slot was loaded or cleared since. */
    bool isPendingFrom (int slot, std::uint64_t generation) const;

    /** The slot's pending entry (shared, never modified), or void. */
    juce::var get (int slot) const;

    bool anyPending() const;

    int slotCount() const noexcept { return (int) slots.size(); }

private:
    struct Entry
    {
        juce::var saved;
        std::uint64_t generation = 0;
        bool failed = false;
        juce::String reason;
    };

    mutable std::mutex mutex;
    std::vector<Entry> slots;
    std::uint64_t newestGeneration = 0; // under the mutex
};
} // namespace deze
