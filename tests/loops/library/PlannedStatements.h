#pragma once

// The planned statements of a search request, run bare on a connection of their own: what the
// search's faster paths are held to.

#include "loops/library/SoundSearch.h"
#include "suite/catalog/SoundRowJson.h"
#include "tests/loops/library/LibraryTestUtil.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <mutex>
#include <vector>

namespace deze::test
{
struct Reference
{
    std::vector<int> ids;
    int total = 0;
    bool planned = false; // false: the reply keeps rows in an order of its own (sample, id order)
};

// The planned statements of a request, run bare on a connection of their own.
inline Reference referenceOf (SuiteState& state, const juce::var& request)
{
    loops::SoundSearchPlan plan;
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        plan = loops::planSoundSearch (loops::readSoundSearchRequest (request, state.catalogSeed),
                                       soundSelectColumns (state));
    }
    Reference ref;
    if (plan.diversify || plan.preserveIdOrder)
        return ref;
    ref.planned = true;

    sqlite3* db = nullptr;
    sqlite3_open_v2 (state.catalogDbFile.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (plan.countSql.isEmpty())
        ref.total = state.catalogLoopCount;
    else
    {
        CatalogStatement count (db, plan.countSql);
        EXPECT_TRUE (count) << plan.countSql;
        count.bind (plan.values);
        if (count.step())
            ref.total = sqlite3_column_int (count.get(), 0);
    }
    {
        CatalogStatement rows (db, plan.rowsSql);
        EXPECT_TRUE (rows) << plan.rowsSql;
        rows.bind (plan.values);
        while (rows.step())
            ref.ids.push_back (sqlite3_column_int (rows.get(), 0));
    }
    sqlite3_close (db);
    return ref;
}

// Runs the request `text` twice (the second run meets the totals and tables kept from the
// first) and holds each reply, written as the page receives it, to the planned statements.
inline void expectSearchMatchesPlannedStatements (SuiteState& state, const juce::String& text,
                                                  const juce::String& label)
{
    const auto request = json (text);
    const auto ref = referenceOf (state, request);
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE ((label + " " + text + " run " + juce::String (run)).toStdString());
        const auto reply = juce::JSON::parse (juce::JSON::toString (loops::runSoundSearch (state, request), true));
        ASSERT_TRUE (static_cast<bool> (reply["success"])) << reply["error"].toString();
        if (!ref.planned)
            continue;
        EXPECT_EQ (soundIds (reply), ref.ids);
        EXPECT_EQ (static_cast<int> (reply["total"]), ref.total);
        EXPECT_EQ (static_cast<int> (reply["count"]), static_cast<int> (ref.ids.size()));
    }
}
} // namespace deze::test
