#pragma once

#include "drums/library/DrumCatalog.h"

#include <mutex>

namespace deze::drums
{
/** The status as the reply object of "getCatalogStatus": "isReady", "isUpdating",
    "soundCount", "oneShotCount", "drumCount", "packCount", "drumPackCount", "version",
    "progress", "message", in this order. Pure. */
juce::var drumCatalogStatusToJson (const DrumCatalogStatus& status);

/** Builds catalog statuses for the message thread without waiting for the catalog.

    Searches and lookups hold `catalogMutex` for their whole run. When the mutex is free, a
    snapshot takes it, opens a present catalog file of more than 1 MiB lazily when no update
    runs (this one wait, for the opening and counting, happens once per process), copies
    the catalog's fields and remembers them. When the mutex is busy it answers at once: the
    update's flag, progress and text read live (they have their own guards), the rest from
    the last status built (at first nothing open and the profile's fallback counts). */
class DrumCatalogStatusSource
{
public:
    explicit DrumCatalogStatusSource (SuiteState& state);

    /** Any thread that holds none of the state's mutexes; never blocks on `catalogMutex`. */
    DrumCatalogStatus snapshot();

    /** The module's source, over `SuiteState::instance()`. */
    static DrumCatalogStatusSource& forModule();

private:
    SuiteState& state;
    std::mutex lastMutex; // guards `last` only; taken after `catalogMutex` is released
    DrumCatalogStatus last;
};
} // namespace deze::drums
