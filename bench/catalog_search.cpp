// Latency of the library browser's searches on a generated 200,000-sound catalog, through
// the job the native functions run on their worker (runSoundSearch / runSoundsByIds: lock,
// SQL, sound objects), beside the same SQL run bare through SQLite in the same process
// (prepare, bind, step every row reading every column, finalize; plus the count statement
// when the search runs one).
//
// Each benchmark alternates the two so that both see the same machine load, and reports
// p50 and p95 in milliseconds, the rows returned, the ratio of the p50s and the building
// cost per row (native p50 - bare p50, over the rows). json_ms is what turning the reply
// into text costs on top (the bridge does that when it answers the page).
//
//   bench_catalog_search [--catalog=<file>]   (default: a generated catalog in the
//                                              temporary folder, made on first use)

#include <benchmark/benchmark.h>

#include "loops/library/CatalogQueryHelpers.h"
#include "loops/library/SoundSearch.h"
#include "suite/state/SuiteState.h"
#include "tools/fixtures/CatalogFixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

juce::String catalogPath;

struct Catalog
{
    juce::File root;
    std::unique_ptr<deze::SuiteState> state;

    Catalog()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-bench-catalog-search");
        root.createDirectory();

        auto file = catalogPath.isNotEmpty() ? juce::File (catalogPath) : root.getChildFile ("catalog-200k.db");
        if (!file.existsAsFile())
        {
            deze::fixtures::CatalogOptions options;
            options.soundCount = 200000;
            options.seed = 7;
            options.browserTexts = true;
            std::string error;
            if (!deze::fixtures::writeCatalog (file.getFullPathName().toStdString(), options, &error))
                std::fprintf (stderr, "cannot write the catalog: %s\n", error.c_str());
        }

        deze::SuiteFolders folders{root.getChildFile ("config"), root.getChildFile ("documents"),
                                   root.getChildFile ("cache")};
        state = std::make_unique<deze::SuiteState> (deze::SuiteProfile::loops(), folders);
        state->initialise();
        std::lock_guard<std::mutex> lock (state->catalogMutex);
        state->catalogDbFile = file;
        state->openCatalogDatabase();
    }

    static Catalog& get()
    {
        static Catalog catalog;
        return catalog;
    }
};

// The same statements, run bare: every column of every row read, nothing built.
void runBare (deze::SuiteState& state, const deze::loops::SoundSearchPlan& plan)
{
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    if (plan.countSql.isNotEmpty())
    {
        deze::loops::CatalogStatement count (state.catalogDb, plan.countSql);
        count.bind (plan.values);
        count.step();
        benchmark::DoNotOptimize (sqlite3_column_int (count.get(), 0));
    }
    deze::loops::CatalogStatement rows (state.catalogDb, plan.rowsSql);
    rows.bind (plan.values);
    size_t bytes = 0;
    while (rows.step())
    {
        const int columns = sqlite3_column_count (rows.get());
        for (int c = 0; c < columns; ++c)
        {
            if (sqlite3_column_type (rows.get(), c) == SQLITE_INTEGER)
                bytes += static_cast<size_t> (sqlite3_column_int (rows.get(), c));
            else
                bytes += static_cast<size_t> (sqlite3_column_bytes (rows.get(), c)) +
                         (sqlite3_column_text (rows.get(), c) != nullptr);
        }
    }
    benchmark::DoNotOptimize (bytes);
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto index = static_cast<size_t> (p * static_cast<double> (values.size() - 1) + 0.5);
    return values[std::min (index, values.size() - 1)];
}

double millisecondsOf (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

void report (benchmark::State& bm, const std::vector<double>& native, const std::vector<double>& bare,
             const std::vector<double>& json, int rows)
{
    const double nativeP50 = percentile (native, 0.5), bareP50 = percentile (bare, 0.5);
    bm.counters["native_p50_ms"] = nativeP50;
    bm.counters["native_p95_ms"] = percentile (native, 0.95);
    bm.counters["bare_p50_ms"] = bareP50;
    bm.counters["bare_p95_ms"] = percentile (bare, 0.95);
    bm.counters["ratio_p50"] = bareP50 > 0.0 ? nativeP50 / bareP50 : 0.0;
    bm.counters["rows"] = rows;
    bm.counters["build_us_per_row"] = rows > 0 ? (nativeP50 - bareP50) * 1000.0 / rows : 0.0;
    bm.counters["json_ms"] = percentile (json, 0.5);
}

void search (benchmark::State& bm, const char* requestJson)
{
    auto& state = *Catalog::get().state;
    const auto request = juce::JSON::parse (requestJson);

    deze::loops::SoundSearchPlan plan;
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        plan = deze::loops::planSoundSearch (deze::loops::readSoundSearchRequest (request, state.catalogSeed),
                                             deze::loops::soundSelectColumns (state));
    }

    std::vector<double> native, bare, json;
    int rows = 0;
    for (auto _ : bm)
    {
        auto start = Clock::now();
        const auto reply = deze::loops::runSoundSearch (state, request);
        native.push_back (millisecondsOf (start));
        rows = static_cast<int> (reply["count"]);
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());

        start = Clock::now();
        benchmark::DoNotOptimize (juce::JSON::toString (reply, true).length());
        json.push_back (millisecondsOf (start));

        start = Clock::now();
        runBare (state, plan);
        bare.push_back (millisecondsOf (start));
    }
    report (bm, native, bare, json, rows);
}

void lookupByIds (benchmark::State& bm)
{
    auto& state = *Catalog::get().state;
    std::vector<int> ids;
    juce::String list;
    for (int i = 0; i < 75; ++i)
    {
        ids.push_back (1 + i * 2617 % 200000);
        list << (i > 0 ? "," : "") << ids.back();
    }

    deze::loops::SoundSearchPlan plan;
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        plan.rowsSql =
            "SELECT " + deze::loops::soundSelectColumns (state) + " FROM sounds s WHERE s.id IN (" + list + ");";
    }

    std::vector<double> native, bare, json;
    int rows = 0;
    for (auto _ : bm)
    {
        auto start = Clock::now();
        const auto reply = deze::loops::runSoundsByIds (state, ids);
        native.push_back (millisecondsOf (start));
        rows = static_cast<int> (reply["count"]);

        start = Clock::now();
        benchmark::DoNotOptimize (juce::JSON::toString (reply, true).length());
        json.push_back (millisecondsOf (start));

        start = Clock::now();
        runBare (state, plan);
        bare.push_back (millisecondsOf (start));
    }
    report (bm, native, bare, json, rows);
}
} // namespace

BENCHMARK_CAPTURE (search, empty_browse, "{}")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, text_query, R"({"query": "dark"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, text_two_words, R"({"query": "warm pads"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, role_and_genre, R"({"role": "bass", "genre": "house"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, random_diversified, R"({"sort": "random", "seed": 99})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, tempo_window, R"({"bpm": 120, "bpm_tolerance": 3})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, ids_preserve,
                   R"({"ids": [5, 3, 17, 2000, 150000, 99, 77777, 4242, 31337, 123456], "sort": "preserve"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK (lookupByIds)->Unit (benchmark::kMillisecond)->MinTime (2.0);

int main (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--catalog=", 10) == 0)
            catalogPath = argv[i] + 10;

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
