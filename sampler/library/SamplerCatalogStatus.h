#pragma once

#include "suite/catalog/CatalogStatusSource.h"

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
    // The counts are not the catalog's yet: nothing has been read, or the warm-up of the open
    // catalog is still counting (a page shows that and asks again).
    bool counting = false;
};

/** The reply object of "getCatalogStatus": "isReady", "isUpdating", "soundCount",
    "tonalCount", "packCount", "version", "progress", "message", "isV2Schema", "counting", in
    this order. Pure.
*/
juce::var samplerCatalogStatusToJson (const SamplerCatalogStatus& status);

/** The catalog statuses of "Deze Sampler", never waiting for the catalog (see
    `CatalogStatusSource`); at first nothing is open, every count is 0 and "counting" is set.
*/
class SamplerCatalogStatusSource : public CatalogStatusSource<SamplerCatalogStatus>
{
public:
    explicit SamplerCatalogStatusSource (SuiteState& state);

    /** The module's source, over `SuiteState::instance()`. */
    static SamplerCatalogStatusSource& forModule();
};
} // namespace deze::sampler
