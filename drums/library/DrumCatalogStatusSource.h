#pragma once

#include "drums/library/DrumCatalog.h"
#include "suite/catalog/CatalogStatusSource.h"

namespace deze::drums
{
/** The status as the reply object of "getCatalogStatus": "isReady", "isUpdating",
    "soundCount", "oneShotCount", "drumCount", "packCount", "drumPackCount", "version",
    "progress", "message", "counting" (the counts are stand-ins or still being counted: ask
    again), in this order. Pure. */
juce::var drumCatalogStatusToJson (const DrumCatalogStatus& status);

/** The catalog statuses of "Deze Drums", never waiting for the catalog (see
    `CatalogStatusSource`); at first nothing is open and the profile's fallback counts
    stand. */
class DrumCatalogStatusSource : public CatalogStatusSource<DrumCatalogStatus>
{
public:
    explicit DrumCatalogStatusSource (SuiteState& state);

    /** The module's source, over `SuiteState::instance()`. */
    static DrumCatalogStatusSource& forModule();
};
} // namespace deze::drums
