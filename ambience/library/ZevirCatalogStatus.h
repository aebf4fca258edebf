#pragma once

#include "suite/catalog/CatalogStatusSource.h"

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

/** The catalog statuses of "Deze Zevir", never waiting for the catalog (see
    `CatalogStatusSource`); at first nothing is open and the profile's fallback count of
    ambience sounds stands.
*/
class ZevirCatalogStatusSource : public CatalogStatusSource<ZevirCatalogStatus>
{
public:
    explicit ZevirCatalogStatusSource (SuiteState& state);

    /** The module's source, over `SuiteState::instance()`. */
    static ZevirCatalogStatusSource& forModule();
};
} // namespace deze::ambience
