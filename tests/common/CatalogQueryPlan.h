#pragma once

// How SQLite plans a catalog statement, read on a connection of the test's own, and a
// catalog whose statistics mislead the planner towards the indexes on the category: with
// them a lookup by ids that does not insist on the table's key walks every one-shot.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <utility>
#include <vector>

namespace deze::test
{
/** The detail lines of EXPLAIN QUERY PLAN for `sql` on the catalog file, joined by "\n"
    (a connection of its own, read-only, so the statistics are those on disk). */
inline juce::String queryPlanOf (const juce::File& catalog, const juce::String& sql)
{
    sqlite3* db = nullptr;
    juce::StringArray lines;
    if (sqlite3_open_v2 (catalog.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        sqlite3_stmt* plan = nullptr;
        if (sqlite3_prepare_v2 (db, ("EXPLAIN QUERY PLAN " + sql).toRawUTF8(), -1, &plan, nullptr) == SQLITE_OK)
            while (sqlite3_step (plan) == SQLITE_ROW)
                lines.add (juce::String::fromUTF8 ((const char*) sqlite3_column_text (plan, 3)));
        else
            lines.add (juce::String ("prepare failed: ") + sqlite3_errmsg (db));
        sqlite3_finalize (plan);
    }
    sqlite3_close_v2 (db);
    return lines.joinIntoString ("\n");
}

/** Analyses the catalog, then writes statistics that claim each category (and each further
    column) of every index of `sounds` picks out one row of 200,000. */
inline void misleadPlannerToCategoryIndexes (const juce::File& catalog)
{
    sqlite3* db = nullptr;
    ASSERT_EQ (sqlite3_open (catalog.getFullPathName().toRawUTF8(), &db), SQLITE_OK);
    ASSERT_EQ (sqlite3_exec (db, "ANALYZE;", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg (db);
    std::vector<std::pair<juce::String, juce::String>> stats;
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2 (db, "SELECT idx, stat FROM sqlite_stat1 WHERE tbl = 'sounds' AND idx IS NOT NULL;", -1, &rows,
                        nullptr);
    while (sqlite3_step (rows) == SQLITE_ROW)
    {
        const auto fields = juce::StringArray::fromTokens (
            juce::String::fromUTF8 ((const char*) sqlite3_column_text (rows, 1)), " ", "");
        juce::String stat ("200000");
        for (int i = 1; i < fields.size() && !fields[i].contains ("="); ++i)
            stat << " 1";
        stats.emplace_back (juce::String::fromUTF8 ((const char*) sqlite3_column_text (rows, 0)), stat);
    }
    sqlite3_finalize (rows);
    ASSERT_FALSE (stats.empty()) << "the catalog has no index on its sounds";
    for (const auto& [index, stat] : stats)
    {
        const auto sql =
            "UPDATE sqlite_stat1 SET stat = '" + stat + "' WHERE tbl = 'sounds' AND idx = '" + index + "';";
        EXPECT_EQ (sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close (db);
}
} // namespace deze::test
