#pragma once

#include "suite/state/SuiteState.h"

#include <mutex>

namespace deze::sampler
{
/** The catalog's state as the page of "Deze Sampler" shows it. */
struct SamplerCatalogStatus
{
    bool isReady = false;    // the catalog database is open
    bool isUpdating = false; // the update thread runs
    int soundCount = 0;      // every sound of the catalog
    int tonalCount = 0;      // tonal one-shots
    int packCount = 0;       // packs holding tonal one-shots
    juce::String version;
    float progress = 0.0f;   // of the running update, 0..1
    juce::String message;    // the updater's latest text
    bool isV2Schema = false; // `sounds` has the `sound_group` column
};

/** The reply object of "getCatalogStatus": "isReady", "isUpdating", "soundCount",
    "tonalCount", "packCount", "version", "progress", "message", "isV2Schema", in this
    order. Pure.
*/
juce::var samplerCatalogStatusToJson (const SamplerCatalogStatus& status);

/** Builds catalog statuses for the message thread without waiting for the catalog.

    The patch inspirer and the searches hold `catalogMutex` for their whole run. When the
    mutex is free, a snapshot takes it, opens a present catalog file of more than 1 MiB
    lazily when no update runs, copies the catalog's fields and remembers them under a small
    lock of its own. When the mutex is busy it answers at once from that copy, with the
    update's flag, progress and text read live (they have their own guards).
*/
class SamplerCatalogStatusSource
{
public:
    explicit SamplerCatalogStatusSource (SuiteState& state);

    /** Any thread that holds none of the state's mutexes; never blocks on `catalogMutex`. */
    SamplerCatalogStatus snapshot();

    /** The module's source, over `SuiteState::instance()`. */
    static SamplerCatalogStatusSource& forModule();

private:
    SuiteState& state;
    std::mutex lastMutex; // guards `last` only; never held together with `catalogMutex`
    SamplerCatalogStatus last;
};
} // namespace deze::sampler
