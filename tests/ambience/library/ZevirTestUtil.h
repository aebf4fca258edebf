#pragma once

#include "tests/suite/state/SuiteStateTestUtil.h"
#include "tools/fixtures/CatalogFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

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
/** A generated catalog (by default 3,000 sounds, half of them ambience sounds, in the
    library browser's texts), changed by `adjustSql` when given, opened by a state of "Deze
    Zevir" whose warm-up has finished, with a read-only connection of its own (`reference`)
    for the statements a test runs bare.
*/
struct ZevirCatalogFixture
{
    ZevirSuite suite;
    sqlite3* reference = nullptr;

    explicit ZevirCatalogFixture (fixtures::CatalogOptions options = defaultOptions(), const char* adjustSql = nullptr)
    {
        writeTestCatalog (suite.catalogFile(), options);
        if (adjustSql != nullptr)
            execute (adjustSql);
        EXPECT_GT (suite.catalogFile().getSize(), 1048576);
        suite.state->initialise();
        EXPECT_TRUE (suite.state->waitForCatalogWarmup (120000));
        sqlite3_open_v2 (suite.catalogFile().getFullPathName().toRawUTF8(), &reference, SQLITE_OPEN_READONLY, nullptr);
    }
    ~ZevirCatalogFixture() { sqlite3_close (reference); }

    /** Runs `sql` on the catalog file through a connection of its own. */
    void execute (const char* sql)
    {
        sqlite3* db = nullptr;
        EXPECT_EQ (sqlite3_open (suite.catalogFile().getFullPathName().toRawUTF8(), &db), SQLITE_OK);
        EXPECT_EQ (sqlite3_exec (db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg (db);
        sqlite3_close (db);
    }

    static fixtures::CatalogOptions defaultOptions()
    {
        fixtures::CatalogOptions options;
        options.soundCount = 3000;
        options.browserTexts = true;
        options.ambienceShare = 0.5;
        return options;
    }
};
} // namespace deze::test
