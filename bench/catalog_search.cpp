// Latency of the library browser's searches on a generated 200,000-sound catalog, through
// the job the native functions run on their worker (runSoundSearch / runSoundsByIds: lock,
// SQL, sound objects), beside the same SQL run bare through SQLite in the same process
// (prepare, bind, step every row reading every column, finalize; plus the count statement
// when the search runs one).
//
// Each benchmark alternates the two so that both see the same machine load, and reports
// p50 and p95 wall-clock latency in milliseconds, the p50 of the calling thread's CPU time
// (steadier than wall-clock time on a shared machine), the rows returned, the ratio of the
// CPU p50s and the building cost per row (native CPU p50 - bare CPU p50, over the rows).
// json_ms is what turning the reply into text costs on top (the bridge does that when it
// answers the page).
//
// The native job runs some searches through faster statements than the ones it plans (one
// pass over the full-text matches for the rank order, totals kept per connection for
// repeated pages); "bare" always runs the planned statements. first_cpu_ms is the thread CPU
// time of the first native call of a request in the process, before anything is kept for it
// (the connection was warmed up when it opened: its indexes made, its tables built). load1 is
// the machine's one-minute load average when the benchmark ended. freshConnection times the
// warm-up of a fresh connection and the first call of requests on it (p95 of 8 reopens, wall
// and thread CPU, the page faults of the call's thread, and the same request called a second
// time right after it), the frequent words whose matches the warm-up read, and in how many
// reopens the warm-up had handed its tables over before the first call (tables_ready).
//
//   bench_catalog_search [--catalog=<file>]   (default: a generated catalog in the
//                                              temporary folder, made on first use)

#include <benchmark/benchmark.h>

#include "bench/CatalogBench.h"
#include "loops/library/LoopOrderTable.h"
#include "loops/library/LoopStackGenerator.h"
#include "loops/library/SoundSearch.h"
#include "suite/catalog/SoundRowJson.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
using deze::bench::Clock;
using deze::bench::millisecondsOf;
using deze::bench::percentile;
using deze::bench::Timed;

juce::String catalogPath;

struct Catalog
{
    static deze::bench::BenchCatalog& get()
    {
        static deze::bench::BenchCatalog catalog ("catalog-200k.db", deze::bench::largeCatalogOptions(), catalogPath);
        return catalog;
    }
};

// The same statements, run bare: every column of every row read, nothing built.
void runBare (deze::SuiteState& state, const deze::loops::SoundSearchPlan& plan)
{
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    if (plan.countSql.isNotEmpty())
    {
        deze::CatalogStatement count (state.catalogDb, plan.countSql);
        count.bind (plan.values);
        count.step();
        benchmark::DoNotOptimize (sqlite3_column_int (count.get(), 0));
    }
    deze::CatalogStatement rows (state.catalogDb, plan.rowsSql);
    rows.bind (plan.values);
    deze::bench::stepEveryColumn (rows);
}

// The CPU time of the first native call of each request in this process (Google Benchmark
// runs a benchmark's function more than once).
std::map<std::string, double> firstCalls;

void report (benchmark::State& bm, const std::string& request, const Timed& native, const Timed& bare,
             const std::vector<double>& json, int rows)
{
    if (!native.cpu.empty())
        firstCalls.emplace (request, native.cpu.front());
    const double nativeCpu = percentile (native.cpu, 0.5), bareCpu = percentile (bare.cpu, 0.5);
    deze::bench::setWallPercentiles (bm, native, bare);
    bm.counters["native_cpu_p50_ms"] = nativeCpu;
    bm.counters["bare_cpu_p50_ms"] = bareCpu;
    bm.counters["ratio_cpu_p50"] = bareCpu > 0.0 ? nativeCpu / bareCpu : 0.0;
    bm.counters["rows"] = rows;
    bm.counters["build_us_per_row"] = rows > 0 ? (nativeCpu - bareCpu) * 1000.0 / rows : 0.0;
    bm.counters["native_cpu_p95_ms"] = percentile (native.cpu, 0.95);
    bm.counters["bare_cpu_p95_ms"] = percentile (bare.cpu, 0.95);
    bm.counters["first_cpu_ms"] = firstCalls.count (request) > 0 ? firstCalls[request] : 0.0;
    bm.counters["json_ms"] = percentile (json, 0.5);
    bm.counters["load1"] = deze::bench::loadAverage();
}

void search (benchmark::State& bm, const char* requestJson)
{
    auto& state = *Catalog::get().state;
    const auto request = juce::JSON::parse (requestJson);

    deze::loops::SoundSearchPlan plan;
    {
        std::lock_guard<std::mutex> lock (state.catalogMutex);
        plan = deze::loops::planSoundSearch (deze::loops::readSoundSearchRequest (request, state.catalogSeed),
                                             deze::soundSelectColumns (state));
    }

    Timed native, bare;
    std::vector<double> json;
    int rows = 0;
    for (auto _ : bm)
    {
        juce::var reply;
        native.run ([&] { reply = deze::loops::runSoundSearch (state, request); });
        rows = static_cast<int> (reply["count"]);
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());

        const auto start = Clock::now();
        benchmark::DoNotOptimize (juce::JSON::toString (reply, true).length());
        json.push_back (millisecondsOf (start));

        bare.run ([&] { runBare (state, plan); });
    }
    report (bm, requestJson, native, bare, json, rows);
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
        plan.rowsSql = "SELECT " + deze::soundSelectColumns (state) + " FROM sounds s WHERE s.id IN (" + list + ");";
    }

    Timed native, bare;
    std::vector<double> json;
    int rows = 0;
    for (auto _ : bm)
    {
        juce::var reply;
        native.run ([&] { reply = deze::loops::runSoundsByIds (state, ids); });
        rows = static_cast<int> (reply["count"]);

        const auto start = Clock::now();
        benchmark::DoNotOptimize (juce::JSON::toString (reply, true).length());
        json.push_back (millisecondsOf (start));

        bare.run ([&] { runBare (state, plan); });
    }
    report (bm, "lookupByIds", native, bare, json, rows);
}

// First calls on a fresh connection: each iteration reopens the catalog (as an update's
// install does), times the warm-up that the open starts (indexes the file lacks, the tables
// of the text search and the generator, built off the catalog lock), then the first call of
// each request on the new connection. Reports the p95 over the iterations.
// The page faults (minor and major) of the calling thread so far.
double threadPageFaults()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return static_cast<double> (usage.ru_minflt + usage.ru_majflt);
}

void freshConnection (benchmark::State& bm)
{
    auto& state = *Catalog::get().state;
    const char* requests[] = {R"({"query": "loop"})", R"({"query": "dark"})", R"({"query": "deep house"})",
                              R"({"packId": 17})",    R"({"sort": "bpm"})",   R"({"sort": "random", "seed": 5})"};
    constexpr int requestCount = static_cast<int> (sizeof (requests) / sizeof (requests[0]));
    std::vector<double> warmup, generator, lockWait;
    double frequentWords = 0.0, builtBeforeCalls = 0.0;
    std::vector<std::vector<double>> calls (requestCount), callCpu (requestCount), callFaults (requestCount),
        secondCalls (requestCount);
    for (auto _ : bm)
    {
        {
            std::lock_guard<std::mutex> lock (state.catalogMutex);
            state.openCatalogDatabase();
        }
        auto start = Clock::now();
        state.waitForCatalogWarmup (600000);
        warmup.push_back (millisecondsOf (start));
        {
            std::lock_guard<std::mutex> lock (state.catalogMutex);
            if (const auto* table = deze::loops::loopOrderTableOf (state.catalogDb))
            {
                frequentWords = static_cast<double> (table->frequentMatches.size());
                builtBeforeCalls += table->tableBuilt ? 1.0 : 0.0;
            }
        }

        // The generator's first call holds the catalog lock for all its catalog reads.
        start = Clock::now();
        benchmark::DoNotOptimize (
            deze::loops::generateLoopStackLanes (state, juce::JSON::parse (R"({"genre": "House", "seed": 77})")));
        generator.push_back (millisecondsOf (start));

        for (int i = 0; i < requestCount; ++i)
        {
            start = Clock::now();
            const auto cpuStart = deze::bench::threadCpuMilliseconds();
            const auto faultStart = threadPageFaults();
            const auto reply = deze::loops::runSoundSearch (state, juce::JSON::parse (requests[i]));
            calls[static_cast<size_t> (i)].push_back (millisecondsOf (start));
            callCpu[static_cast<size_t> (i)].push_back (deze::bench::threadCpuMilliseconds() - cpuStart);
            callFaults[static_cast<size_t> (i)].push_back (threadPageFaults() - faultStart);
            if (!static_cast<bool> (reply["success"]))
                bm.SkipWithError (reply["error"].toString().toRawUTF8());
            start = Clock::now();
            deze::loops::runSoundSearch (state, juce::JSON::parse (requests[i]));
            secondCalls[static_cast<size_t> (i)].push_back (millisecondsOf (start));
        }
    }
    bm.counters["warmup_p95_ms"] = percentile (warmup, 0.95);
    bm.counters["frequent_words"] = frequentWords;
    bm.counters["tables_ready"] = builtBeforeCalls;
    bm.counters["first_open_warmup_ms"] = Catalog::get().warmupMs;
    bm.counters["generator_p95_ms"] = percentile (generator, 0.95);
    const char* names[] = {"loop", "dark", "deep_house", "pack", "bpm", "random"};
    for (int i = 0; i < requestCount; ++i)
    {
        bm.counters[std::string (names[i]) + "_p95_ms"] = percentile (calls[static_cast<size_t> (i)], 0.95);
        bm.counters[std::string (names[i]) + "_cpu_p95_ms"] = percentile (callCpu[static_cast<size_t> (i)], 0.95);
        bm.counters[std::string (names[i]) + "_faults_p95"] = percentile (callFaults[static_cast<size_t> (i)], 0.95);
        bm.counters[std::string (names[i]) + "_second_p95_ms"] =
            percentile (secondCalls[static_cast<size_t> (i)], 0.95);
    }
    bm.counters["load1"] = deze::bench::loadAverage();
}
} // namespace

BENCHMARK_CAPTURE (search, empty_browse, "{}")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, text_query, R"({"query": "dark"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, text_two_words, R"({"query": "warm pads"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
// Common single words ("loop" is in three quarters of the titles) and two-word queries.
BENCHMARK_CAPTURE (search, word_loop, R"({"query": "loop"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, word_house, R"({"query": "house"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, word_loop_page_3, R"({"query": "loop", "page": 3})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, two_words_deep_house, R"({"query": "deep house"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, two_words_dark_bass, R"({"query": "dark bass"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, word_with_sort, R"({"query": "dark", "sort": "bpm"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
// A pack's page, and a later page of another pack in another order.
BENCHMARK_CAPTURE (search, pack_page, R"({"packId": 17})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, pack_page_newest, R"({"packId": 4321, "sort": "newest", "limit": 20, "page": 2})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
// Every sort key of the browser without a query.
BENCHMARK_CAPTURE (search, sort_popular, R"({"sort": "popular"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_recommended, R"({"sort": "recommended"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_newest, R"({"sort": "newest"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_bpm, R"({"sort": "bpm"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_bpm_desc, R"({"sort": "bpm_desc"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_name, R"({"sort": "name"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_name_desc, R"({"sort": "name_desc"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_key_asc, R"({"sort": "key_asc"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK_CAPTURE (search, sort_key_desc, R"({"sort": "key_desc"})")->Unit (benchmark::kMillisecond)->MinTime (2.0);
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
BENCHMARK (freshConnection)->Unit (benchmark::kMillisecond)->Iterations (8);

int main (int argc, char** argv)
{
    return deze::bench::runCatalogBenchmarks (argc, argv, catalogPath);
}
