#pragma once

// The catalog natives of the drum page registered through the page's native table over a
// sandboxed "Deze Drums" state, with a stand-in editor component whose deletion closes
// the window, and reference queries run on the state's own catalog connection.

#include "drums/editor/DrumCatalogNatives.h"
#include "drums/editor/DrumPackNatives.h"
#include "tests/ambience/editor/ZevirNativeCallSupport.h"
#include "tests/drums/library/DrumTestUtil.h"

#include <sqlite3.h>

#include <memory>
#include <vector>

namespace deze::test
{
/** A sandboxed drum state whose catalog updates go to a local service on 127.0.0.1. */
struct DrumUpdater : UpdaterSandbox
{
    DrumUpdater() { suite.reset (SuiteProfile::drums()); }
};

/** The page's catalog natives over `state`, as the editor registers them. */
struct DrumCatalogPage
{
    SuiteState& state;
    drums::DrumCatalogStatusSource status{state};
    platform::WorkerGroup workers;
    std::unique_ptr<juce::Component> editor = std::make_unique<juce::Component>();
    std::unique_ptr<platform::NativeDispatcher> dispatcher;

    explicit DrumCatalogPage (SuiteState& s)
        : state (s)
    {
        drums::NativeBodies bodies;
        drums::addCatalogNatives (bodies, {state, status, workers, *editor});
        drums::addPackNatives (bodies, {state, status, workers, *editor});
        dispatcher = std::make_unique<platform::NativeDispatcher> (drums::withDrumNativeFunctions ({}, bodies));
    }
    ~DrumCatalogPage() { workers.stopAndWait(); }

    /** Calls `name` and waits for its reply (JSON read back). */
    juce::var call (const juce::String& name, const juce::Array<juce::var>& args = {})
    {
        const auto c = startPageCall (*dispatcher, name, args);
        pumpUntilAnswered ({c}, 20000);
        EXPECT_TRUE (c->answered) << name;
        return c->reply;
    }

    juce::var search (const char* json) { return call ("searchOneShots", {juce::JSON::parse (json)}); }
};

/** The ids of the rows of `sql` on the state's connection (which has `va_role_match`). */
inline std::vector<int> idsOf (SuiteState& state, const juce::String& sql)
{
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    std::vector<int> ids;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ (sqlite3_prepare_v2 (state.catalogDb, sql.toRawUTF8(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (stmt != nullptr && sqlite3_step (stmt) == SQLITE_ROW)
        ids.push_back (sqlite3_column_int (stmt, 0));
    sqlite3_finalize (stmt);
    return ids;
}

/** The "id" of every sound of a reply. */
inline std::vector<int> soundIds (const juce::var& reply)
{
    std::vector<int> ids;
    if (const auto* sounds = reply["sounds"].getArray())
        for (const auto& s : *sounds)
            ids.push_back (s.isObject() ? (int) s["id"] : 0);
    return ids;
}

/** Counts the statements the catalog connection starts while it lives. */
struct StatementCounter
{
    explicit StatementCounter (SuiteState& s)
        : state (s)
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        sqlite3_trace_v2 (state.catalogDb, SQLITE_TRACE_STMT, &StatementCounter::traced, this);
    }
    ~StatementCounter()
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        sqlite3_trace_v2 (state.catalogDb, 0, nullptr, nullptr);
    }

    static int traced (unsigned, void* self, void* stmt, void*)
    {
        auto* counter = static_cast<StatementCounter*> (self);
        const juce::String sql (sqlite3_sql (static_cast<sqlite3_stmt*> (stmt)));
        ++counter->statements;
        if (sql.contains ("COUNT("))
            ++counter->counts;
        return 0;
    }

    SuiteState& state;
    std::atomic<int> statements{0}, counts{0};
};
} // namespace deze::test
