#include "tests/drums/library/DrumTestUtil.h"
#include "tests/suite/state/ProductCatalogUpdaterTests.h"

using deze::drums::drumCatalogStatus;
using deze::test::ProductCatalogUpdater;

namespace
{
/** The page's status of the new catalog: the whole catalog's sound count is the document's,
    the drum counts the catalog's own. */
void expectDrumCounts (deze::SuiteState& state, const juce::File& installedDb)
{
    const auto status = drumCatalogStatus (state);
    EXPECT_TRUE (status.isReady);
    EXPECT_FALSE (status.isUpdating);
    EXPECT_EQ (status.version, "2026.12.15");
    EXPECT_EQ (status.soundCount, 5120);
    EXPECT_EQ (status.drumCount,
               deze::test::firstIntOf (installedDb, "SELECT SUM(drums_count) FROM packs WHERE drums_count > 0;"));
    EXPECT_EQ (status.packCount, status.drumPackCount);
    EXPECT_EQ (status.message, "Catalog ready");
}

bool drumStatusReady (deze::SuiteState& state)
{
    return drumCatalogStatus (state).isReady;
}

const deze::test::ProductUpdaterCase drumUpdater{
    "Drums",
    &deze::SuiteProfile::drums,
    "catalog_kits.db.gz.part",
    "catalog_kits.db.tmp",
    "Checking for catalog updates...",
    "Downloading catalog cache ({mb} MB)...",
    "Could not check remote version",
    "Decompressed database invalid", // an archive that did not arrive whole or intact is
    "Decompressed database invalid", // reported as a bad database
    &expectDrumCounts,
    &drumStatusReady,
};
} // namespace

INSTANTIATE_TEST_SUITE_P (Drums, ProductCatalogUpdater, ::testing::Values (drumUpdater));
