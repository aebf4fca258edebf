#include "tests/suite/state/ProductCatalogUpdaterTests.h"

using deze::test::ProductCatalogUpdater;
using deze::test::ProductUpdaterSandbox;

namespace
{
/** Both ambience counts come from the packs of the new catalog; the whole catalog's pack
    count is the version document's. */
void expectZevirCounts (deze::SuiteState& state, const juce::File&)
{
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    EXPECT_EQ (state.catalogPackCount, 77);
    EXPECT_TRUE (state.zevirCountsFromPacks);
    EXPECT_GT (state.zevirCount, 0);
}

const deze::test::ProductUpdaterCase zevirUpdater{
    "Zevir",
    &deze::SuiteProfile::zevir,
    "catalog_zevir.db.gz.part",
    "catalog_zevir.db.tmp",
    "Checking for catalog updates...",
    "Downloading catalog cache ({mb} MB)...",
    "Could not check remote version",
    "Failed to download catalog archive", // an archive that did not arrive whole or intact
    "Failed to download catalog archive",
    &expectZevirCounts,
    nullptr,
};
} // namespace

INSTANTIATE_TEST_SUITE_P (Zevir, ProductCatalogUpdater, ::testing::Values (zevirUpdater));

TEST (ZevirCatalogUpdater, StaleFilesOfItsOwnGoAndAnotherProductsStay)
{
    ProductUpdaterSandbox s (zevirUpdater);
    s.installOld ("v1");
    s.state().initialise();
    s.serve (s.fx.bigGz, "v1");
    for (auto name : {zevirUpdater.partName, zevirUpdater.tmpName, "catalog.db.gz.part"})
        deze::test::touchFile (s.cache().getChildFile (name), 4096);

    const auto outcome = s.runCounted (false);
    EXPECT_EQ (outcome.message, "Catalog is already up to date");
    EXPECT_EQ (s.leftovers(), juce::StringArray ("catalog.db.gz.part"));
}
