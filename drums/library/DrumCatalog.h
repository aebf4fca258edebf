#pragma once

#include "suite/catalog/CatalogCountRows.h"
#include "suite/state/SuiteState.h"

namespace deze::drums
{
/** The catalog counting step of "Deze Drums" (its profile names it). Registers the SQL
    function `va_role_match` on the connection, takes the catalog's sound and pack counts from
    the version document (a fixed figure when it gives no sound count) and the packs holding
    drum one-shots from `packs`.`drums_count` when its sum is positive. The catalog warm-up
    then counts, off the lock, the one-shots and the drum one-shots, and installs them: the
    packs' figures, else the connection's temporary table `drums_pack_counts` (pack id,
    count), which the pack search joins; sounds of no pack (`product_id` 0 or NULL) form no
    row there. Called by the catalog opener with `catalogMutex` held (the suite start-up, a
    lazy open of a query or of the status, the updater's swap).
*/
void countDrumCatalog (SuiteState& state, sqlite3* db, const juce::var& versionInfo);

/** The drum one-shots of each pack (pack id above 0) on `db`, as the warm-up reads them for
    the pack search's temporary table "drums_pack_counts"; nothing when the statement fails.
    Any thread; the caller serialises its use of `db`. */
std::shared_ptr<const CatalogCountRows> readDrumPackCounts (sqlite3* db);

/** What the page's catalog status shows. */
struct DrumCatalogStatus
{
    bool isReady = false;
    bool isUpdating = false;
    int soundCount = 0;
    int oneShotCount = 0; // the drum one-shots when counted (> 0), else all one-shots
    int drumCount = 0;
    int packCount = 0; // the packs holding drum one-shots when counted (> 0), else all packs
    int drumPackCount = 0;
    juce::String version;
    float progress = 0.0f;
    juce::String message;
    // The counts above are not the catalog's yet: nothing has been read, or the warm-up of the
    // open catalog is still counting (a page shows that and asks again).
    bool counting = false;
};

/** Copies the catalog's fields (all but the update's flag, progress and text) into
    `status`. Caller holds `catalogMutex`. */
void readDrumCatalogFields (const SuiteState& state, DrumCatalogStatus& status);

/** The status of the module's catalog. Takes `catalogMutex`; opens the database first when
    it is closed, no update runs and "catalog.db" is larger than 1 MiB, so it may wait for a
    running query or for the opener's counts. Any thread but the audio thread.
*/
DrumCatalogStatus drumCatalogStatus (SuiteState& state);
} // namespace deze::drums
