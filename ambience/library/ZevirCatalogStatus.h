#pragma once

#include "suite/state/SuiteState.h"

#include <mutex>

namespace deze::ambience
{
/** The catalog's state as the page of "Deze Zevir" shows it. */
struct ZevirCatalogStatus
{
    bool isReady = false;    // the catalog database is open
    bool isUpdating = false; // the update thread runs
    int soundCount = 0;      // every sound of the catalog, as counted when it was opened
    int zevirCount = 0;      // ambience sounds
    int zevirPackCount = 0;  // packs holding ambience sounds
    int packCount = 0;       // every pack
    bool isV2Schema = false; // `sounds` has the `sound_group` column
    juce::String version;
    float progress = 0.0f; // of the running update, 0..1
    juce::String message;  // the updater's latest text
};

/** The status as the reply object of "getCatalogStatus": "isReady", "isUpdating",
    "soundCount", "zevirCount", "zevirPackCount", "packCount", "isV2Schema", "version",
    "progress", "message", in this order. Pure.
*/
juce::var catalogStatusToJson (const ZevirCatalogStatus& status);

/** Builds catalog statuses for the message thread without ever waiting for the catalog.

    Searches and the soundscape generator hold `catalogMutex` for their whole run, which can
    be seconds. When the mutex is free, a snapshot takes it, opens a present catalog file of
    more than 1 MiB lazily when no update runs (this one wait, for the opening and counting,
    happens once per process), copies the catalog's fields and remembers them. When the
    mutex is busy it answers at once: the update's flag, progress and text read live (they
    have their own guards), the rest from the last status built (at first the state's
    starting values: nothing open, the profile's fallback count of ambience sounds).
*/
class ZevirCatalogStatusSource
{
public:
    explicit ZevirCatalogStatusSource (SuiteState& state);

    /** Any thread that holds none of the state's mutexes; never blocks on `catalogMutex`
        (it may open the catalog when it gets it).
    */
    ZevirCatalogStatus snapshot();

    /** The module's source, over `SuiteState::instance()`. */
    static ZevirCatalogStatusSource& forModule();

private:
    SuiteState& state;
    std::mutex lastMutex; // guards `last` only; taken after `catalogMutex` is released
    ZevirCatalogStatus last;
};
} // namespace deze::ambience
