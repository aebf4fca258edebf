#pragma once

#include "tests/suite/state/SuiteStateTestUtil.h"
#include "tools/fixtures/CatalogFixture.h"

#include <gtest/gtest.h>

namespace deze::test
{
/** A sandboxed suite state of "Deze Sampler". */
struct SamplerSuite : SandboxedSuite
{
    SamplerSuite() { reset (SuiteProfile::sampler()); }

    juce::File samplerSettingsFile() const { return maker().getChildFile ("sampler_settings.json"); }
    juce::File patchesFolder() const { return home.documents().getChildFile ("Deze Audio").getChildFile ("Sampler"); }
    juce::File catalogFile() const { return cacheFolder().getChildFile ("catalog.db"); }
    juce::File versionFile() const { return cacheFolder().getChildFile ("catalog_version.json"); }
};

/** Writes a generated catalog to `file` (its folder is created). */
inline void writeSamplerCatalog (const juce::File& file, const fixtures::CatalogOptions& options)
{
    file.getParentDirectory().createDirectory();
    std::string error;
    ASSERT_TRUE (fixtures::writeCatalog (file.getFullPathName().toStdString(), options, &error)) << error;
}

/** Writes `text` to `file`, creating its folder. */
inline void writeTextFile (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text));
}
} // namespace deze::test
