// Latency of the "Deze Zevir" sound search on a generated 200,000-sound catalog (about half
// of it ambience sounds; the rare title word "Glacier" is in well under 1 % of the rows),
// through the job its native functions run on their worker (querySounds: lock, SQL, sound
// objects, id order or long-form thinning), beside the same statements run bare through
// SQLite in the same process (prepare, bind, step every row reading every column, finalize;
// the count statement too whenever the search runs it).
//
// Each benchmark alternates the two so that both see the same machine load, and reports p50
// and p95 wall-clock latency in milliseconds, the p50 of the calling thread's CPU time, the
// rows returned, the ratio of the wall p50s and of the CPU p50s, and the row conversion's
// cost per row (native CPU p50 - bare CPU p50, over the rows). json_ms is what turning the
// reply into text costs on top (the bridge does that when it answers the page). load1 is the
// machine's one-minute load average when the benchmark ended. The query plan of each page
// statement is printed once. The typed_* searches are what a person types (one to three
// letters): the search tests them from the full-text index in memory, the bare statements are
// the plain join of "sounds_fts"; scope_* are the page's "Recent"/"Owned" scope at its cap of
// 4096 ids with a role (the bare statements join the role's matches with the id list). Each
// search also reports how long a call held the catalog
// lock (lock_hold_p95_ms, lock_hold_max_ms; polled every 0.1 ms). pageForms sends every form of
// the page's search pane in turn (role, mood, style, type, sort, long-form switch, typed text
// and page change every call, every ninth a scope of 4096 ids), with the ambience table the
// warm-up reads and without it (as
// before the warm-up hands it over), and counts the calls over 20 ms; firstCalls reopens the
// catalog and times the opening's lock hold, the warm-up and the first calls on the fresh
// connection; firstSearchDuringWarmup sends a first search at once after each reopen, while
// the warm-up still runs (the search runs its statements on a connection of its own, off the
// lock); pageFormsDuringWarmup sends every form of the page during the warm-up;
// firstSearchOnFreshCatalog sends a first search on a fresh copy of the catalog. The goal:
// 20 ms at p95 for every form, no call or opening holding the lock over 50 ms, and a first
// search within a second.
//
//   bench_zevir_sound_search [--catalog=<file>]   (default: a generated catalog in the
//                                                  temporary folder, made on first use)

#include <benchmark/benchmark.h>

#include "ambience/library/ZevirCatalog.h"
#include "ambience/library/ZevirCatalogLookups.h"
#include "ambience/library/ZevirFilterTable.h"
#include "ambience/library/ZevirPackSearch.h"
#include "ambience/library/ZevirSoundObject.h"
#include "ambience/library/ZevirSoundSearch.h"
#include "bench/CatalogBench.h"
#include "tools/fixtures/AmbienceRows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

namespace
{
using deze::bench::Clock;
using deze::bench::millisecondsOf;
using deze::bench::percentile;
using deze::bench::stepEveryColumn;
using deze::bench::Timed;

juce::String catalogPath;

// The catalog and a "Deze Zevir" state opened on it (warm-up finished).
struct ZevirCatalog
{
    std::unique_ptr<deze::SuiteState> state;
    juce::String idList;    // 256 ambience ids, spread over the catalog
    juce::String scopeList; // 4096 ids as the page's "Recent" scope holds them at its cap:
                            // ambience sounds spread over the catalog, newest first, and
                            // some other sounds among them

    static ZevirCatalog& get()
    {
        static ZevirCatalog catalog;
        return catalog;
    }

private:
    ZevirCatalog()
    {
        state = deze::bench::openZevirBenchCatalog (catalogPath, "config", "cache");
        {
            std::lock_guard<std::mutex> lock (state->catalogMutex);
            deze::CatalogStatement ids (state->catalogDb, "SELECT id FROM sounds WHERE sound_group = 'zevir' AND "
                                                          "id % 389 = 0 ORDER BY id DESC LIMIT 256;");
            juce::StringArray list;
            while (ids.step())
                list.add (juce::String (sqlite3_column_int (ids.get(), 0)));
            idList = list.joinIntoString (", ");
            deze::CatalogStatement scope (state->catalogDb,
                                          "SELECT id FROM sounds WHERE id % 23 = 0 ORDER BY id DESC LIMIT 4096;");
            list.clear();
            while (scope.step())
                list.add (juce::String (sqlite3_column_int (scope.get(), 0)));
            scopeList = list.joinIntoString (", ");
        }
        state->waitForCatalogWarmup (600000);
    }
};

// Whether the native job runs the count statement for this plan (the unfiltered totals are
// kept by the state).
bool runsCount (const deze::SuiteState& state, const deze::ambience::ZevirSearchPlan& plan)
{
    if (plan.unfiltered && !plan.filter.longFormOnly && state.zevirCount > 0)
        return false;
    return !(plan.unfiltered && plan.filter.longFormOnly);
}

// The same statements, run bare.
void runBare (deze::SuiteState& state, const deze::ambience::ZevirSearchPlan& plan)
{
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    if (runsCount (state, plan))
    {
        deze::CatalogStatement count (state.catalogDb, plan.countSql);
        count.bind (plan.values);
        count.step();
        benchmark::DoNotOptimize (sqlite3_column_int (count.get(), 0));
    }
    deze::CatalogStatement rows (state.catalogDb, plan.pageSql);
    rows.bind (plan.values);
    stepEveryColumn (rows);
}

std::set<std::string> printedPlans;

void printPlan (deze::SuiteState& state, const std::string& name, const deze::ambience::ZevirSearchPlan& plan)
{
    if (!printedPlans.insert (name).second)
        return;
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    deze::CatalogStatement explain (state.catalogDb, "EXPLAIN QUERY PLAN " + plan.pageSql);
    explain.bind (plan.values);
    juce::StringArray lines;
    while (explain.step())
        lines.add (juce::String::fromUTF8 (reinterpret_cast<const char*> (sqlite3_column_text (explain.get(), 3))));
    std::printf ("plan %s: %s\n", name.c_str(), lines.joinIntoString (" | ").toRawUTF8());
}

juce::String requestText (const char* json)
{
    return juce::String (json)
        .replace ("SCOPE", ZevirCatalog::get().scopeList)
        .replace ("IDS", ZevirCatalog::get().idList);
}

void search (benchmark::State& bm, const char* json, bool withoutFts)
{
    auto& catalog = ZevirCatalog::get();
    auto& state = *catalog.state;
    const auto request = juce::JSON::parse (requestText (json));

    bool hadFts = false;
    deze::ambience::ZevirSearchPlan plan;
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        hadFts = state.hasSoundsFts;
        if (withoutFts)
            state.hasSoundsFts = false; // as a catalog without sounds_fts
        // The plain statements (a text joined from "sounds_fts") as the reference.
        plan = deze::ambience::planZevirSoundSearch (state, deze::ambience::readZevirSoundFilter (request), false);
    }
    printPlan (state, std::string (json) + (withoutFts ? " (no sounds_fts)" : ""), plan);

    Timed native, bare;
    std::vector<double> json_, holds;
    deze::bench::LockWatch watch (state.catalogMutex);
    int rows = 0;
    for (auto _ : bm)
    {
        juce::var reply;
        watch.begin();
        native.run ([&] { reply = deze::ambience::querySounds (state, request); });
        holds.push_back (watch.end());
        rows = reply["sounds"].size();
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());

        const auto start = Clock::now();
        benchmark::DoNotOptimize (juce::JSON::toString (reply, true).length());
        json_.push_back (millisecondsOf (start));

        bare.run ([&] { runBare (state, plan); });
    }
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        state.hasSoundsFts = hadFts;
    }

    const double nativeCpu = percentile (native.cpu, 0.5), bareCpu = percentile (bare.cpu, 0.5);
    const double nativeWall = percentile (native.wall, 0.5), bareWall = percentile (bare.wall, 0.5);
    deze::bench::setWallPercentiles (bm, native, bare);
    bm.counters["native_cpu_p50_ms"] = nativeCpu;
    bm.counters["bare_cpu_p50_ms"] = bareCpu;
    bm.counters["ratio_p50"] = bareWall > 0.0 ? nativeWall / bareWall : 0.0;
    bm.counters["ratio_cpu_p50"] = bareCpu > 0.0 ? nativeCpu / bareCpu : 0.0;
    bm.counters["rows"] = rows;
    bm.counters["convert_us_per_row"] = rows > 0 ? (nativeCpu - bareCpu) * 1000.0 / rows : 0.0;
    bm.counters["json_ms"] = percentile (json_, 0.5);
    bm.counters["lock_hold_p95_ms"] = percentile (holds, 0.95);
    bm.counters["lock_hold_max_ms"] = percentile (holds, 1.0);
    bm.counters["load1"] = deze::bench::loadAverage();
}

// The filters of the page's search pane (ambience/ui/js/search-pane.js) and what a person
// types into its text field.
const char* const pageRoles[] = {"", "drone", "nature", "foley", "texture", "riser", "scifi"};
const char* const pageMoods[] = {"",          "aetherium",  "cyberpunk", "horror",   "space",
                                 "lofi",      "forest",     "trailer",   "arctic",   "cavern",
                                 "cathedral", "industrial", "coastal",   "warp_core"};
const char* const pageStyles[] = {"", "dark", "lofi", "organic", "cinematic", "ambient"};
const char* const pageTypes[] = {"", "loop", "one-shot"};
const char* const pageSorts[] = {"popular", "newest", "alpha", "shuffle"};
const char* const typedTexts[] = {"", "", "", "r", "ra", "rai", "w", "wi", "win", "glacier", "d", "da", "dar"};

template <typename T, size_t n> const char* pick (const T (&list)[n], int i)
{
    return list[static_cast<size_t> (i) % n];
}

// The request the page sends for the `i`th combination of its filters (a page of 14 rows).
juce::String pageRequest (int i)
{
    auto* r = new juce::DynamicObject();
    r->setProperty ("page", 1 + (i / 17) % 3);
    r->setProperty ("limit", 14);
    const juce::String sort (pick (pageSorts, i / 2));
    r->setProperty ("sort", sort);
    if (const juce::String query (pick (typedTexts, i / 13)); query.isNotEmpty())
        r->setProperty ("query", query);
    const std::pair<const char*, const char*> filters[] = {{"role", pick (pageRoles, i)},
                                                           {"mood", pick (pageMoods, i / 7)},
                                                           {"style", pick (pageStyles, i / 3)},
                                                           {"type", pick (pageTypes, i / 5)}};
    for (const auto& [key, value] : filters)
        if (*value != 0)
            r->setProperty (key, value);
    if ((i / 11) % 2 == 1)
        r->setProperty ("longFormOnly", true);
    if (sort == "shuffle")
        r->setProperty ("seed", (i * 7919) % 1000000);
    // Every ninth form is the "Recent"/"Owned" scope at its cap: 4096 ids with the view's
    // filters, in the scope's order unless another order is chosen.
    if (i % 9 == 4)
    {
        r->setProperty ("ids", juce::JSON::parse ("[" + ZevirCatalog::get().scopeList + "]"));
        if (sort == "popular")
            r->setProperty ("sort", "preserve");
    }
    return juce::JSON::toString (juce::var (r), true);
}

// Every form of the page's search in turn (a new combination of role, mood, style, type,
// sort, long-form switch, typed text and page every call): p95 wall and thread CPU, how long
// each call held the catalog lock, and the planned plain statements run bare on the same
// requests. With `withoutTable`: as before the warm-up hands the ambience table over.
void pageForms (benchmark::State& bm, bool withoutTable)
{
    auto& state = *ZevirCatalog::get().state;
    std::shared_ptr<const deze::ambience::ZevirFilterTable> table;
    if (withoutTable)
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        table = deze::ambience::zevirFilterTableOf (state.catalogDb);
        deze::ambience::installZevirFilterTable (state.catalogDb, nullptr);
    }
    deze::bench::LockWatch watch (state.catalogMutex);
    Timed native, bare;
    std::vector<double> holds;
    int call = 0, over20 = 0;
    double slowest = 0.0;
    juce::String slowestForm;
    for (auto _ : bm)
    {
        const auto text = pageRequest (call++);
        const auto request = juce::JSON::parse (text);
        deze::ambience::ZevirSearchPlan plan;
        {
            std::lock_guard<std::mutex> lock (state.catalogMutex);
            plan = deze::ambience::planZevirSoundSearch (state, deze::ambience::readZevirSoundFilter (request), false);
        }
        juce::var reply;
        watch.begin();
        native.run ([&] { reply = deze::ambience::querySounds (state, request); });
        holds.push_back (watch.end());
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());
        if (native.wall.back() > 20.0 && ++over20 <= 12)
            std::printf ("over 20 ms (%.1f ms, lock %.1f ms): %s\n", native.wall.back(), holds.back(),
                         text.toRawUTF8());
        if (native.wall.back() > slowest)
        {
            slowest = native.wall.back();
            slowestForm = text;
        }
        bare.run ([&] { runBare (state, plan); });
    }
    deze::bench::setWallPercentiles (bm, native, bare);
    bm.counters["native_cpu_p95_ms"] = percentile (native.cpu, 0.95);
    bm.counters["bare_cpu_p95_ms"] = percentile (bare.cpu, 0.95);
    bm.counters["lock_hold_p95_ms"] = percentile (holds, 0.95);
    bm.counters["lock_hold_max_ms"] = percentile (holds, 1.0);
    bm.counters["calls_over_20ms"] = over20;
    bm.counters["forms"] = call;
    bm.counters["load1"] = deze::bench::loadAverage();
    std::printf ("slowest form (%.1f ms): %s\n", slowest, slowestForm.toRawUTF8());
    if (withoutTable)
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        deze::ambience::installZevirFilterTable (state.catalogDb, table);
    }
}

// First calls after opening: the catalog is opened anew (how long the opening held the lock),
// its warm-up awaited (warmup_ms), then each of a spread of the page's forms is called once
// on the fresh connection. Reported over the reopens: the opening's lock hold, the warm-up,
// and the p95 and most of the first calls' wall time and lock hold.
void firstCalls (benchmark::State& bm)
{
    auto& state = *ZevirCatalog::get().state;
    deze::bench::LockWatch watch (state.catalogMutex);
    std::vector<double> openHolds, warmups, walls, holds;
    for (auto _ : bm)
    {
        watch.begin();
        {
            std::lock_guard<std::mutex> lock (state.catalogMutex);
            state.closeCatalogDatabase();
            state.openCatalogDatabase();
        }
        openHolds.push_back (watch.end());
        const auto start = Clock::now();
        state.waitForCatalogWarmup (600000);
        warmups.push_back (millisecondsOf (start));
        for (int i = 0; i < 40; ++i)
        {
            const auto text = pageRequest (i * 37);
            const auto request = juce::JSON::parse (text);
            watch.begin();
            const auto callStart = Clock::now();
            const auto reply = deze::ambience::querySounds (state, request);
            walls.push_back (millisecondsOf (callStart));
            holds.push_back (watch.end());
            if (holds.back() > 50.0)
                std::printf ("first call held the lock %.1f ms (wall %.1f ms): %s\n", holds.back(), walls.back(),
                             text.toRawUTF8());
            if (!static_cast<bool> (reply["success"]))
                bm.SkipWithError (reply["error"].toString().toRawUTF8());
        }
    }
    bm.counters["open_lock_hold_max_ms"] = percentile (openHolds, 1.0);
    bm.counters["warmup_ms_p50"] = percentile (warmups, 0.5);
    bm.counters["first_call_p95_ms"] = percentile (walls, 0.95);
    bm.counters["first_call_max_ms"] = percentile (walls, 1.0);
    bm.counters["first_lock_hold_p95_ms"] = percentile (holds, 0.95);
    bm.counters["first_lock_hold_max_ms"] = percentile (holds, 1.0);
    bm.counters["load1"] = deze::bench::loadAverage();
}

// A person's first search right after an opening, while the warm-up still builds its tables
// (the search does not wait for them but runs its statements off the lock): each round reopens the
// catalog and at once sends one of the page's first searches (the browse, a typed word, a
// role, a "Recent" scope of 4096 ids with a role), then waits for the warm-up before the
// next round. Reported: the first search's wall time (p95 and most) and lock hold, and how
// many of the rounds' searches came while the warm-up still ran.
void firstSearchDuringWarmup (benchmark::State& bm)
{
    auto& state = *ZevirCatalog::get().state;
    const char* const firsts[] = {R"({"limit": 14})", R"({"query": "rain", "limit": 14})",
                                  R"({"role": "drone", "limit": 14})",
                                  R"({"ids": [SCOPE], "sort": "preserve", "role": "drone", "limit": 14})"};
    deze::bench::LockWatch watch (state.catalogMutex);
    std::vector<double> walls, holds;
    int round = 0, duringWarmup = 0;
    for (auto _ : bm)
    {
        {
            std::lock_guard<std::mutex> lock (state.catalogMutex);
            state.closeCatalogDatabase();
            state.openCatalogDatabase();
        }
        const auto request = juce::JSON::parse (requestText (firsts[round++ % 4]));
        watch.begin();
        const auto start = Clock::now();
        const auto reply = deze::ambience::querySounds (state, request);
        walls.push_back (millisecondsOf (start));
        holds.push_back (watch.end());
        if (!state.waitForCatalogWarmup (0))
            ++duringWarmup;
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());
        state.waitForCatalogWarmup (600000);
    }
    bm.counters["first_search_p95_ms"] = percentile (walls, 0.95);
    bm.counters["first_search_max_ms"] = percentile (walls, 1.0);
    bm.counters["first_lock_hold_max_ms"] = percentile (holds, 1.0);
    bm.counters["during_warmup"] = duringWarmup;
    bm.counters["rounds"] = round;
    bm.counters["load1"] = deze::bench::loadAverage();
}

// Every form of the page sent while the warm-up still runs: each round reopens the catalog and
// sends the page's forms in turn (as pageForms does) until the warm-up ends (at most 36).
// Reported over the forms answered during a warm-up: wall time and the longest the catalog
// lock was held meanwhile (p95 and most), and how many held it over 50 ms.
void pageFormsDuringWarmup (benchmark::State& bm)
{
    auto& state = *ZevirCatalog::get().state;
    deze::bench::LockWatch watch (state.catalogMutex);
    std::vector<double> walls, holds;
    int form = 0, over50 = 0;
    for (auto _ : bm)
    {
        {
            std::lock_guard<std::mutex> lock (state.catalogMutex);
            state.closeCatalogDatabase();
            state.openCatalogDatabase();
        }
        for (int i = 0; i < 36 && !state.waitForCatalogWarmup (0); ++i)
        {
            const auto text = pageRequest (form++);
            watch.begin();
            const auto start = Clock::now();
            const auto reply = deze::ambience::querySounds (state, juce::JSON::parse (text));
            const auto wall = millisecondsOf (start);
            const auto hold = watch.end();
            if (!static_cast<bool> (reply["success"]))
                bm.SkipWithError (reply["error"].toString().toRawUTF8());
            if (state.waitForCatalogWarmup (0))
                break; // the warm-up ended meanwhile: the call may have used its table
            walls.push_back (wall);
            holds.push_back (hold);
            if (hold > 50.0 && ++over50 <= 12)
                std::printf ("held the lock %.1f ms (wall %.1f ms): %s\n", hold, wall, text.toRawUTF8());
        }
        state.waitForCatalogWarmup (600000);
    }
    bm.counters["wall_p95_ms"] = percentile (walls, 0.95);
    bm.counters["wall_max_ms"] = percentile (walls, 1.0);
    bm.counters["lock_hold_p95_ms"] = percentile (holds, 0.95);
    bm.counters["lock_hold_max_ms"] = percentile (holds, 1.0);
    bm.counters["holds_over_50ms"] = over50;
    bm.counters["forms_during_warmup"] = static_cast<double> (walls.size());
    bm.counters["load1"] = deze::bench::loadAverage();
}

// A person's first search on a fresh copy of the catalog (no index of the warm-up yet): the
// browse, a word, a role, a typed letter with a sort.
void firstSearchOnFreshCatalog (benchmark::State& bm)
{
    const auto root =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-bench-zevir-search");
    auto options = deze::bench::largeCatalogOptions();
    options.ambienceShare = 0.5;
    const auto pristine = deze::bench::benchCatalogFile (root, "zevir-catalog-200k-fresh.db", options);
    deze::bench::PageForms forms;
    for (const auto& [name, json] :
         {std::pair ("browse", R"({"limit": 14})"), std::pair ("word_rain", R"({"query": "rain", "limit": 14})"),
          std::pair ("role_drone", R"({"role": "drone", "limit": 14})"),
          std::pair ("typed_d_newest", R"({"query": "d", "sort": "newest", "limit": 14})")})
    {
        const auto request = juce::JSON::parse (json);
        forms.push_back ({name,
                          {[request] (deze::SuiteState& st) { return deze::ambience::querySounds (st, request); },
                           [] (deze::SuiteState&) {}}});
    }
    deze::bench::runFirstSearchOnFreshCatalog (bm, deze::SuiteProfile::zevir(), pristine, root, forms);
}

// The row conversion alone: 250 rows of the popular browse stepped bare, and stepped with
// each row turned into its sound object, in the same iteration.
void rowConversion (benchmark::State& bm)
{
    auto& state = *ZevirCatalog::get().state;
    const auto context = deze::ambience::ZevirRowContext::forQuery (state, state.getSamplesDirectory());
    juce::String sql;
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        sql = "SELECT " + deze::ambience::zevirSoundColumnsSql (state) +
              " FROM sounds s WHERE s.sound_group = 'zevir' ORDER BY s.id LIMIT 250;";
    }
    Timed converted, bare;
    for (auto _ : bm)
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        converted.run (
            [&]
            {
                deze::CatalogStatement rows (state.catalogDb, sql);
                juce::Array<juce::var> objects;
                while (rows.step())
                    objects.add (deze::ambience::zevirSoundRowToJson (state, rows.get(), context));
                benchmark::DoNotOptimize (objects.size());
            });
        bare.run (
            [&]
            {
                deze::CatalogStatement rows (state.catalogDb, sql);
                stepEveryColumn (rows);
            });
    }
    const double perRow = (percentile (converted.cpu, 0.5) - percentile (bare.cpu, 0.5)) * 1000.0 / 250.0;
    bm.counters["convert_us_per_row"] = perRow;
    bm.counters["bare_us_per_row"] = percentile (bare.cpu, 0.5) * 1000.0 / 250.0;
    bm.counters["load1"] = deze::bench::loadAverage();
}

// A lookup of the page (sounds by id, packs, scope statistics) beside its statements run bare.
struct BareStatement
{
    juce::String sql;
    std::vector<deze::SqlValue> values;
};

void lookup (benchmark::State& bm, const std::function<juce::var()>& native, const std::vector<BareStatement>& bare,
             const char* listKey)
{
    auto& state = *ZevirCatalog::get().state;
    Timed nativeTimes, bareTimes;
    int rows = 0;
    for (auto _ : bm)
    {
        juce::var reply;
        nativeTimes.run ([&] { reply = native(); });
        rows = reply[listKey].size();
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError ("the lookup failed");
        bareTimes.run ([&] { deze::bench::stepStatements (state, bare); });
    }
    const double nativeWall = percentile (nativeTimes.wall, 0.5), bareWall = percentile (bareTimes.wall, 0.5);
    deze::bench::setWallPercentiles (bm, nativeTimes, bareTimes);
    bm.counters["ratio_p50"] = bareWall > 0.0 ? nativeWall / bareWall : 0.0;
    bm.counters["ratio_cpu_p50"] = percentile (bareTimes.cpu, 0.5) > 0.0
                                       ? percentile (nativeTimes.cpu, 0.5) / percentile (bareTimes.cpu, 0.5)
                                       : 0.0;
    bm.counters["rows"] = rows;
    bm.counters["load1"] = deze::bench::loadAverage();
}

void soundsByIds (benchmark::State& bm)
{
    auto& catalog = ZevirCatalog::get();
    std::vector<int> ids;
    for (int i = 0; i < 256; ++i)
        ids.push_back (1 + i * 781 % 200000);
    BareStatement statement;
    {
        std::lock_guard<std::mutex> lock (catalog.state->catalogMutex);
        juce::StringArray marks;
        for (const auto id : ids)
        {
            marks.add ("?");
            statement.values.push_back (deze::SqlValue::ofInteger (id));
        }
        statement.sql = "SELECT " + deze::ambience::zevirSoundColumnsSql (*catalog.state) +
                        " FROM sounds s WHERE s.id IN (" + marks.joinIntoString (",") + ");";
    }
    lookup (
        bm, [&] { return deze::ambience::querySoundsByIds (*catalog.state, ids); }, {statement}, "sounds");
}

const char* const packColumns =
    "SELECT p.id, p.name, p.slug, p.label_name, p.zevir_count, p.artwork, p.tagline, p.genres, p.tags, p.downloads ";

void packsUnfiltered (benchmark::State& bm)
{
    auto& state = *ZevirCatalog::get().state;
    const auto request = juce::JSON::parse ("{}");
    lookup (
        bm, [&] { return deze::ambience::queryZevirPacks (state, request); },
        {{juce::String (packColumns) + "FROM packs p WHERE p.zevir_count > 0 ORDER BY p.downloads DESC, "
                                       "p.zevir_count DESC, p.id DESC LIMIT 48 OFFSET 0;",
          {}}},
        "packs");
}

void packsByText (benchmark::State& bm)
{
    auto& state = *ZevirCatalog::get().state;
    const auto request = juce::JSON::parse ("{\"query\": \"Warm\"}");
    const juce::String from ("FROM packs_fts f CROSS JOIN packs p ON p.id = f.rowid WHERE packs_fts MATCH ? AND "
                             "p.zevir_count > 0");
    const std::vector<deze::SqlValue> match{deze::SqlValue::ofText ("\"Warm\"*")};
    lookup (
        bm, [&] { return deze::ambience::queryZevirPacks (state, request); },
        {{"SELECT COUNT(*) " + from + ";", match},
         {juce::String (packColumns) + from +
              " ORDER BY p.downloads DESC, p.zevir_count DESC, p.id DESC LIMIT 48 OFFSET 0;",
          match}},
        "packs");
}

void scopeStatistics (benchmark::State& bm)
{
    auto& state = *ZevirCatalog::get().state;
    std::vector<int> owned, recent;
    for (int i = 0; i < 4096; ++i)
    {
        owned.push_back (1 + i * 37 % 200000);
        recent.push_back (1 + i * 53 % 200000);
    }
    auto* object = new juce::DynamicObject();
    juce::Array<juce::var> ownedList, recentList;
    for (size_t i = 0; i < owned.size(); ++i)
    {
        ownedList.add (owned[i]);
        recentList.add (recent[i]);
    }
    object->setProperty ("ownedIds", ownedList);
    object->setProperty ("recentIds", recentList);
    const juce::var request (object);
    juce::String filter;
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        filter = deze::ambience::zevirSoundFilterSql (state, "s");
    }
    // The statement the lookup runs (both lists in one), or the three of the plain reading (a
    // count, the owned packs, the recent packs).
    std::vector<int> both (owned);
    both.insert (both.end(), recent.begin(), recent.end());
    std::sort (both.begin(), both.end());
    both.erase (std::unique (both.begin(), both.end()), both.end());
    const auto o = deze::ambience::joinIdList (owned), r = deze::ambience::joinIdList (recent);
    std::vector<BareStatement> bare;
    if (bm.range (0) == 1)
        bare = {{"SELECT COUNT(*) FROM sounds s WHERE s.id IN (" + o + ") AND " + filter + ";", {}},
                {"SELECT DISTINCT s.product_id FROM sounds s WHERE s.id IN (" + o + ") AND s.product_id > 0 AND " +
                     filter + ";",
                 {}},
                {"SELECT s.id, s.product_id FROM sounds s WHERE s.id IN (" + r + ") AND s.product_id > 0 AND " +
                     filter + ";",
                 {}}};
    else
        bare = {{"SELECT s.id, s.product_id FROM sounds s NOT INDEXED WHERE s.id IN (" +
                     deze::ambience::joinIdList (both) + ") AND " + filter + ";",
                 {}}};
    lookup (
        bm, [&] { return deze::ambience::queryScopeStats (state, request); }, bare, "recentPackIds");
}
} // namespace

// With a p95 goal of 20 ms.
BENCHMARK_CAPTURE (search, empty_browse, R"({})", false)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, text, R"({"query": "Glacier"})", false)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, text_role, R"({"query": "Glacier", "role": "nature"})", false)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, text_shuffle, R"({"query": "Glacier", "sort": "shuffle", "seed": 4242})", false)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, ids_256_preserve, R"({"ids": [IDS], "sort": "preserve", "limit": 250})", false)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
// The page's "Recent"/"Owned" scope at its cap of 4096 ids with a role, a page of 14, as the
// page sends it (the bare statements join the role's full-text matches with the id list).
BENCHMARK_CAPTURE (search, scope_4096_role, R"({"ids": [SCOPE], "sort": "preserve", "role": "drone", "limit": 14})",
                   false)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, scope_4096_role_style_page_3,
                   R"({"ids": [SCOPE], "sort": "preserve", "role": "nature", "style": "dark", "page": 3, "limit": 14})",
                   false)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
// Without a time goal (their statements scan the ambience sounds): reported with their plans.
BENCHMARK_CAPTURE (search, role_alone, R"({"role": "drone"})", false)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, style_alone, R"({"style": "dark"})", false)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, mood_alone, R"({"mood": "aetherium"})", false)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, shuffle_browse, R"({"sort": "shuffle", "seed": 4242})", false)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, text_without_sounds_fts, R"({"query": "Glacier"})", true)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, long_form_browse, R"({"longFormOnly": true})", false)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
// What a person types: one to three letters (the search tests them from the full-text index
// in memory; the bare statements join every match from SQLite's full-text index).
BENCHMARK_CAPTURE (search, typed_w, R"({"query": "w"})", false)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, typed_ra_newest, R"({"query": "ra", "sort": "newest"})", false)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, typed_d_loop, R"({"query": "d", "type": "loop"})", false)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, typed_gla_shuffle, R"({"query": "gla", "sort": "shuffle", "seed": 4242})", false)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
// Every form of the page in turn, with and without the ambience table; first calls after opening.
BENCHMARK_CAPTURE (pageForms, rotated, false)->Unit (benchmark::kMillisecond)->Iterations (400);
BENCHMARK_CAPTURE (pageForms, rotated_without_table, true)->Unit (benchmark::kMillisecond)->Iterations (60);
BENCHMARK (firstCalls)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (firstSearchDuringWarmup)->Unit (benchmark::kMillisecond)->Iterations (8);
BENCHMARK (pageFormsDuringWarmup)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (firstSearchOnFreshCatalog)->Unit (benchmark::kMillisecond)->Iterations (8);
BENCHMARK (rowConversion)->Unit (benchmark::kMillisecond)->MinTime (2.0);
// The page's lookups, with a p95 goal of 20 ms.
BENCHMARK (soundsByIds)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (packsUnfiltered)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (packsByText)->Unit (benchmark::kMillisecond)->MinTime (2.0);
// Argument 0: beside the statement it runs; 1: beside the three statements of the plain reading.
BENCHMARK (scopeStatistics)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->MinTime (2.0);

int main (int argc, char** argv)
{
    return deze::bench::runCatalogBenchmarks (argc, argv, catalogPath);
}
