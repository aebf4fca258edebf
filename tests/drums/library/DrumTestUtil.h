#pragma once

#include "drums/library/DrumCatalog.h"
#include "tests/suite/state/CatalogUpdaterTestUtil.h"
#include "tools/fixtures/CatalogFixture.h"

#include <gtest/gtest.h>

namespace deze::test
{
/** A sandboxed suite state of "Deze Drums". */
struct DrumSuite : SandboxedSuite
{
    DrumSuite() { reset (SuiteProfile::drums()); }

    juce::File drumSettingsFile() const { return maker().getChildFile ("vodo_dere_settings.json"); }
    juce::File kitsFolder() const { return home.documents().getChildFile ("Deze Audio").getChildFile ("Kits"); }
    juce::File catalogFile() const { return cacheFolder().getChildFile ("catalog.db"); }
    juce::File versionFile() const { return cacheFolder().getChildFile ("catalog_version.json"); }
};

/** Writes a generated catalog to `file` (its folder is created). */
inline void writeDrumCatalog (const juce::File& file, const fixtures::CatalogOptions& options)
{
    file.getParentDirectory().createDirectory();
    std::string error;
    ASSERT_TRUE (fixtures::writeCatalog (file.getFullPathName().toStdString(), options, &error)) << error;
}

/** Runs `sql` read-write on a catalog file before a test opens it. */
inline void changeCatalog (const juce::File& file, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (file.getFullPathName().toRawUTF8(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ (sqlite3_exec (db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error != nullptr ? error : "");
    sqlite3_free (error);
    sqlite3_close (db);
}

/** The first column of the first row of `sql` on an open connection, or -1. */
inline int firstIntOf (sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2 (db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step (stmt) == SQLITE_ROW)
        value = sqlite3_column_int (stmt, 0);
    sqlite3_finalize (stmt);
    return value;
}

/** The same on a catalog file opened read-only by itself (the reference counts). */
inline int firstIntOf (const juce::File& file, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr);
    const int value = firstIntOf (db, sql);
    sqlite3_close_v2 (db);
    return value;
}
} // namespace deze::test
