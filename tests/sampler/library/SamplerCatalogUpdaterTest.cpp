#include "tests/suite/state/ProductCatalogUpdaterTests.h"

using deze::test::ProductCatalogUpdater;

namespace
{
/** The tonal one-shots are counted from the catalog itself: its sampler counts are too few to
    trust, so the count is neither taken from the packs nor the fixed figure. */
void expectSamplerCounts (deze::SuiteState& state, const juce::File&)
{
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    EXPECT_FALSE (state.samplerCountsFromPacks);
    EXPECT_TRUE (state.hasSamplerPackCounts);
    EXPECT_GT (state.tonalOneShotCount, 1);
    EXPECT_NE (state.tonalOneShotCount, 39440);
}

const deze::test::ProductUpdaterCase samplerUpdater{
    "Sampler",
    &deze::SuiteProfile::sampler,
    "catalog_sampler.db.gz.part",
    "catalog_sampler.db.tmp",
    "Checking shared catalog version...",
    "Downloading shared catalog ({mb} MB)...",
    "Could not check remote catalog version",
    "Failed to download catalog archive",
    "Decompressed database invalid", // a damaged archive is reported as a bad database
    &expectSamplerCounts,
    nullptr,
};
} // namespace

INSTANTIATE_TEST_SUITE_P (Sampler, ProductCatalogUpdater, ::testing::Values (samplerUpdater));
