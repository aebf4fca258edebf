#include "suite/plugin/PendingSounds.h"

#include <algorithm>

namespace deze
{
PendingSounds::PendingSounds (int slotCount)
    : slots ((size_t) std::max (0, slotCount))
{
}

void PendingSounds::replaceAll (std::uint64_t generation, const std::vector<juce::var>& entries)
{
    // The replaced entries are released outside the lock.
    std::vector<Entry> fresh (slots.size());
    for (size_t i = 0; i < fresh.size() && i < entries.size(); ++i)
        if (entries[i].getDynamicObject() != nullptr && !entries[i].isArray())
            fresh[i] = {entries[i], generation, false, {}};

    const std::lock_guard<std::mutex> lock (mutex);
    if (generation < newestGeneration)
        return;
    newestGeneration = generation;
    std::swap (slots, fresh);
}

void PendingSounds::clear (int slot)
{
    juce::var released;
    const std::lock_guard<std::mutex> lock (mutex);
    if (slot >= 0 && (size_t) slot < slots.size())
    {
        std::swap (released, slots[(size_t) slot].saved);
        slots[(size_t) slot].failed = false;
    }
}

void PendingSounds::clearFrom (int slot, std::uint64_t generation)
{
    juce::var released;
    const std::lock_guard<std::mutex> lock (mutex);
    if (slot >= 0 && (size_t) slot < slots.size() && slots[(size_t) slot].generation == generation &&
        !slots[(size_t) slot].failed)
        std::swap (released, slots[(size_t) slot].saved);
}

void PendingSounds::markFailed (int slot, std::uint64_t generation, const juce::String& reason)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (slot < 0 || (size_t) slot >= slots.size())
        return;
    auto& entry = slots[(size_t) slot];
    if (entry.generation == generation && !entry.saved.isVoid())
    {
        entry.failed = true;
        entry.reason = reason;
    }
}

std::vector<juce::var> PendingSounds::restartAll (std::uint64_t generation)
{
    std::vector<juce::var> entries (slots.size());
    const std::lock_guard<std::mutex> lock (mutex);
    if (generation < newestGeneration)
        return entries;
    newestGeneration = generation;
    for (size_t i = 0; i < slots.size(); ++i)
    {
        auto& entry = slots[i];
        if (entry.saved.isVoid())
            continue;
        entry.generation = generation;
        entry.failed = false;
        entry.reason = {};
        entries[i] = entry.saved;
    }
    return entries;
}

std::vector<PendingSounds::Failure> PendingSounds::failures() const
{
    std::vector<Failure> found;
    const std::lock_guard<std::mutex> lock (mutex);
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].failed && !slots[i].saved.isVoid())
            found.push_back ({(int) i, slots[i].saved, slots[i].reason});
    return found;
}

bool PendingSounds::isPendingFrom (int slot, std::uint64_t generation) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return slot >= 0 && (size_t) slot < slots.size() && slots[(size_t) slot].generation == generation &&
           !slots[(size_t) slot].saved.isVoid();
}

void PendingSounds::clearAllFrom (std::uint64_t generation)
{
    // Runs from destructors: the entries are released under the lock rather than collected
    // (which could fail to allocate). The lock is this class's own, never the audio thread's.
    const std::lock_guard<std::mutex> lock (mutex);
    for (auto& entry : slots)
        if (entry.generation == generation && !entry.failed)
            entry.saved = juce::var();
}

juce::var PendingSounds::get (int slot) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return slot >= 0 && (size_t) slot < slots.size() ? slots[(size_t) slot].saved : juce::var();
}

bool PendingSounds::anyPending() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return std::any_of (slots.begin(), slots.end(), [] (const Entry& e) { return !e.saved.isVoid(); });
}
} // namespace deze
