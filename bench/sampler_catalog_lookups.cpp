// Latency of the sampler's pack search, patch inspirer and catalog status on generated
// 200,000-sound catalogs (half of their one-shots tonal).
//
// packs: `queryPacks` (lock, both statements, pack objects) beside the same statements run
// bare through SQLite (prepare, bind, step every row, finalize), alternated so both see the
// same load, on the two count sources: the packs' own `sampler_count` column (a catalog whose
// counts sum past 20,000) and the connection's temporary table (a catalog whose counts are 0).
// Reports p50/p95 wall-clock milliseconds of each, the ratio of the p95s and load1.
//
// inspire: one `generateInspiredPatch` call (template, variation, two relaxed picks), p50 and
// p95 milliseconds.
//
// statusWhileInspiring: the message thread's "getCatalogStatus" snapshot taken while another
// thread runs inspirer calls back to back (so it holds the catalog mutex most of the time),
// beside the same snapshot with the catalog free: p95 and max microseconds of both.
//
//   bench_sampler_catalog_lookups

#include <benchmark/benchmark.h>

#include "bench/CatalogBench.h"
#include "sampler/library/SamplerCatalogStatus.h"
#include "sampler/library/SamplerInspirer.h"
#include "sampler/library/SamplerPackLookups.h"
#include "suite/catalog/CatalogStatement.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{
using deze::bench::percentile;
using deze::bench::Timed;

juce::String unusedPath;

// A "Deze Sampler" state whose catalog connection is open on a generated catalog.
struct SamplerCatalog
{
    juce::File root;
    std::unique_ptr<deze::SuiteState> state;

    explicit SamplerCatalog (int samplerCountSum)
    {
        const juce::String name ("packs-" + juce::String (samplerCountSum));
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("deze-bench-sampler-lookups")
                   .getChildFile (name);
        root.createDirectory();
        const auto file = root.getChildFile ("catalog.db");
        if (!file.existsAsFile())
        {
            auto options = deze::bench::largeCatalogOptions();
            options.tonalOneShots = true;
            options.samplerCountSum = samplerCountSum;
            std::string error;
            if (!deze::fixtures::writeCatalog (file.getFullPathName().toStdString(), options, &error))
                std::fprintf (stderr, "cannot write the catalog: %s\n", error.c_str());
        }
        deze::SuiteFolders folders{root.getChildFile ("config"), root.getChildFile ("documents"),
                                   root.getChildFile ("cache")};
        state = std::make_unique<deze::SuiteState> (deze::SuiteProfile::sampler(), folders);
        state->initialise();
        {
            std::lock_guard<std::mutex> lock (state->catalogMutex);
            state->catalogDbFile = file;
            state->openCatalogDatabase();
        }
        state->waitForCatalogWarmup (600000);
    }

    static SamplerCatalog& column()
    {
        static SamplerCatalog catalog (300000);
        return catalog;
    }
    static SamplerCatalog& tempTable()
    {
        static SamplerCatalog catalog (0);
        return catalog;
    }
};

void runBare (deze::SuiteState& state, const deze::sampler::PackSearchPlan& plan)
{
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    deze::CatalogStatement count (state.catalogDb, plan.countSql);
    count.bind (plan.values);
    count.step();
    benchmark::DoNotOptimize (sqlite3_column_int (count.get(), 0));
    deze::CatalogStatement rows (state.catalogDb, plan.pageSql);
    rows.bind (plan.values);
    size_t bytes = 0;
    while (rows.step())
        for (int c = 0; c < sqlite3_column_count (rows.get()); ++c)
            bytes += static_cast<size_t> (sqlite3_column_bytes (rows.get(), c));
    benchmark::DoNotOptimize (bytes);
}

void packs (benchmark::State& bm, bool fromColumn, const char* requestJson)
{
    auto& state = *(fromColumn ? SamplerCatalog::column() : SamplerCatalog::tempTable()).state;
    const auto request = juce::JSON::parse (requestJson);
    deze::sampler::PackSearchPlan plan;
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        if (state.samplerCountsFromPacks != fromColumn)
            bm.SkipWithError ("the catalog does not give the count source asked for");
        plan = deze::sampler::planPackSearch (state, deze::sampler::readPackSearchRequest (request), 1337);
    }

    Timed native, bare;
    int rows = 0;
    for (auto _ : bm)
    {
        juce::var reply;
        native.run ([&] { reply = deze::sampler::queryPacks (state, request); });
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());
        rows = reply["packs"].size();
        bare.run ([&] { runBare (state, plan); });
    }
    bm.counters["native_p50_ms"] = percentile (native.wall, 0.5);
    bm.counters["native_p95_ms"] = percentile (native.wall, 0.95);
    bm.counters["bare_p95_ms"] = percentile (bare.wall, 0.95);
    bm.counters["ratio_p95"] =
        percentile (bare.wall, 0.95) > 0.0 ? percentile (native.wall, 0.95) / percentile (bare.wall, 0.95) : 0.0;
    bm.counters["packs"] = rows;
    bm.counters["load1"] = deze::bench::loadAverage();
}

void inspire (benchmark::State& bm)
{
    auto& state = *SamplerCatalog::column().state;
    const auto request = juce::JSON::parse (R"({"category": "keys_lofi", "key": "A", "mood": "dark"})");
    Timed calls;
    for (auto _ : bm)
    {
        juce::var reply;
        calls.run ([&] { reply = deze::sampler::generateInspiredPatch (state, request); });
        if (!static_cast<bool> (reply["success"]) || !reply["layerA"].isObject())
            bm.SkipWithError ("no patch");
    }
    bm.counters["p50_ms"] = percentile (calls.wall, 0.5);
    bm.counters["p95_ms"] = percentile (calls.wall, 0.95);
    bm.counters["load1"] = deze::bench::loadAverage();
}

void statusWhileInspiring (benchmark::State& bm)
{
    auto& state = *SamplerCatalog::column().state;
    deze::sampler::SamplerCatalogStatusSource status (state);
    status.snapshot(); // the first snapshot remembers the catalog's figures

    Timed idle, busy;
    std::atomic<bool> running{true};
    std::atomic<int> generated{0};
    for (auto _ : bm)
    {
        idle.run ([&] { benchmark::DoNotOptimize (status.snapshot().tonalCount); });
        running = true;
        std::thread generator (
            [&]
            {
                while (running.load())
                {
                    deze::sampler::generateInspiredPatch (state, {});
                    ++generated;
                }
            });
        for (int i = 0; i < 20; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
            busy.run ([&] { benchmark::DoNotOptimize (status.snapshot().tonalCount); });
        }
        running = false;
        generator.join();
    }
    const auto maxOf = [] (const std::vector<double>& v)
    { return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end()); };
    bm.counters["busy_p95_us"] = percentile (busy.wall, 0.95) * 1000.0;
    bm.counters["busy_max_us"] = maxOf (busy.wall) * 1000.0;
    bm.counters["idle_p95_us"] = percentile (idle.wall, 0.95) * 1000.0;
    bm.counters["inspirer_calls"] = generated.load();
    bm.counters["load1"] = deze::bench::loadAverage();
}
} // namespace

BENCHMARK_CAPTURE (packs, column_default, true, "{}")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (packs, column_text, true, R"({"query": "deep house"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (packs, column_genre_count, true, R"({"genre": "Jazz", "sort": "count"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (packs, temp_default, false, "{}")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (packs, temp_text, false, R"({"query": "deep house"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (packs, temp_genre_count, false, R"({"genre": "Jazz", "sort": "count"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK (inspire)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (statusWhileInspiring)->Unit (benchmark::kMillisecond)->MinTime (3.0);

int main (int argc, char** argv)
{
    return deze::bench::runCatalogBenchmarks (argc, argv, unusedPath);
}
