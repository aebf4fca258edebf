#pragma once

#include "tests/suite/state/SuiteStateTestUtil.h"
#include "tools/fixtures/CatalogFixture.h"

#include <gtest/gtest.h>

namespace deze::test
{
/** A sandboxed suite state of "Deze Zevir". */
struct ZevirSuite : SandboxedSuite
{
    ZevirSuite() { reset (SuiteProfile::zevir()); }

    juce::File zevirSettingsFile() const { return maker().getChildFile ("zevir_settings.json"); }
    juce::File scenesFolder() const { return home.documents().getChildFile ("Deze Audio").getChildFile ("Zevir"); }
    juce::File catalogFile() const { return cacheFolder().getChildFile ("catalog.db"); }
    juce::File versionFile() const { return cacheFolder().getChildFile ("catalog_version.json"); }
};

/** Writes a generated catalog to `file` (its folder is created). */
inline void writeTestCatalog (const juce::File& file, const fixtures::CatalogOptions& options)
{
    file.getParentDirectory().createDirectory();
    std::string error;
    ASSERT_TRUE (fixtures::writeCatalog (file.getFullPathName().toStdString(), options, &error)) << error;
}
} // namespace deze::test
