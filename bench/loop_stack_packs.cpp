// Latency of the loop stack generator and the pack search on the generated 200,000-sound
// catalog (the catalog of bench_catalog_search), through the jobs the native functions run on
// their worker (generateLoopStackLanes, queryPacks: lock, SQL, reply), beside a reference run
// in the same process:
//
// - generator: the same request with every lane attempt run as its SQL statement (a scan of
//   the catalog with the role, genre, tempo and key conditions per attempt), which is what
//   the generator does when the connection's loop table cannot be made. The statements take
//   seconds per call, so the reference runs only a few times (ref_calls).
// - pack search, catalog with packs.loop_count: the same statements run bare through SQLite
//   (prepare, bind, step every row reading every column, finalize; the count statement when
//   the search runs one).
// - pack search, catalog without packs.loop_count: the statements with the correlated
//   subqueries on `sounds` that count a pack's loops, run once and interrupted after 30 s
//   (ref_interrupted 1).
// - the loops of one pack ("getPackSoundsSummary"): the same statement bare.
//
// Each benchmark reports p50 and p95 wall-clock latency in milliseconds, the p50 of the
// calling thread's CPU time (steadier than wall-clock time on a shared machine), the ratios
// native/reference of the p95s and of the CPU p50s, and load1, the one-minute load average
// when it ended. first_ms (first_cpu_ms: its thread CPU time) is the first call on a fresh connection, which reads the
// connection's loop table (generator) or loop counts (packs without loop_count) once.
//
// catalog_wait measures what the message thread sees: a worker runs generator calls and pack
// searches back to back while this thread calls `catalogStatus` (which takes `catalogMutex`)
// every 5 ms, as "getCatalogStatus" does; wait_max_ms is its longest wait, call_max_ms the longest call (after
// a first generator call has read the connection's loop table).
//
//   bench_loop_stack_packs [--catalog=<file>]   (default: the generated catalog in the
//                                                temporary folder, made on first use)

#include <benchmark/benchmark.h>

#include "bench/CatalogBench.h"
#include "loops/library/LoopStackGenerator.h"
#include "loops/library/PackQueries.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace
{
using namespace deze::bench;

juce::String catalogPath;

BenchCatalog& largeCatalog()
{
    static BenchCatalog catalog ("catalog-200k.db", largeCatalogOptions(), catalogPath);
    return catalog;
}

BenchCatalog& catalogWithoutLoopCount()
{
    auto options = largeCatalogOptions();
    options.packLoopCount = false;
    static BenchCatalog catalog ("catalog-200k-no-loop-count.db", options);
    return catalog;
}

// Closes and reopens the catalog connection: the next call starts without the tables a
// connection keeps.
void reopen (deze::SuiteState& state)
{
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    state.openCatalogDatabase();
}

juce::var withSeed (const char* requestJson, int seed)
{
    auto request = juce::JSON::parse (requestJson);
    if (auto* object = request.getDynamicObject())
        object->setProperty ("seed", seed);
    return request;
}

void report (benchmark::State& bm, const Timed& native, const Timed& reference, const Timed& first)
{
    const double nativeP95 = percentile (native.wall, 0.95), referenceP95 = percentile (reference.wall, 0.95);
    const double nativeCpu = percentile (native.cpu, 0.5), referenceCpu = percentile (reference.cpu, 0.5);
    bm.counters["native_p50_ms"] = percentile (native.wall, 0.5);
    bm.counters["native_p95_ms"] = nativeP95;
    bm.counters["native_cpu_p50_ms"] = nativeCpu;
    bm.counters["ref_p50_ms"] = percentile (reference.wall, 0.5);
    bm.counters["ref_p95_ms"] = referenceP95;
    bm.counters["ref_cpu_p50_ms"] = referenceCpu;
    bm.counters["ref_calls"] = static_cast<double> (reference.wall.size());
    bm.counters["ratio_p95"] = referenceP95 > 0.0 ? nativeP95 / referenceP95 : 0.0;
    bm.counters["ratio_cpu_p50"] = referenceCpu > 0.0 ? nativeCpu / referenceCpu : 0.0;
    bm.counters["first_ms"] = first.wall.empty() ? 0.0 : first.wall.front();
    bm.counters["first_cpu_ms"] = first.cpu.empty() ? 0.0 : first.cpu.front();
    bm.counters["load1"] = loadAverage();
}

//==============================================================================
void generator (benchmark::State& bm, const char* requestJson)
{
    auto& state = *largeCatalog().state;
    using deze::loops::LaneCandidateSource;

    reopen (state);
    Timed first;
    first.run ([&] { deze::loops::generateLoopStackLanes (state, withSeed (requestJson, 1)); });

    Timed native, reference;
    int seed = 1;
    for (auto _ : bm)
    {
        seed = seed % 899999 + 7919; // a new stack each call
        juce::var reply;
        native.run ([&] { reply = deze::loops::generateLoopStackLanes (state, withSeed (requestJson, seed)); });
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());

        if (reference.wall.size() < 3)
        {
            juce::var statements;
            reference.run (
                [&]
                {
                    statements = deze::loops::generateLoopStackLanes (state, withSeed (requestJson, seed),
                                                                      LaneCandidateSource::statements);
                });
            if (juce::JSON::toString (statements["lanes"], true) != juce::JSON::toString (reply["lanes"], true))
                bm.SkipWithError ("the statements chose other sounds");
        }
    }
    report (bm, native, reference, first);
}

//==============================================================================
// The pack statements run bare: every column of every row read, nothing built. Interrupted
// once `deadline` (steady-clock milliseconds) has passed; whether it was.
bool runBare (deze::SuiteState& state, const deze::loops::PackSearchPlan& plan, bool withCount, double deadlineMs)
{
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    auto* db = state.catalogDb;
    struct Deadline
    {
        double endMs;
        bool hit = false;
    } deadline{deadlineMs};
    sqlite3_progress_handler (
        db, 10000,
        [] (void* context)
        {
            auto* d = static_cast<Deadline*> (context);
            d->hit = d->hit || juce::Time::getMillisecondCounterHiRes() > d->endMs;
            return d->hit ? 1 : 0;
        },
        &deadline);

    size_t bytes = 0;
    if (withCount)
    {
        deze::CatalogStatement count (db, plan.countSql);
        count.bind (plan.values);
        if (count.step())
            bytes += static_cast<size_t> (sqlite3_column_int (count.get(), 0));
    }
    deze::CatalogStatement rows (db, plan.packSql);
    rows.bind (plan.values);
    while (rows.step())
        for (int c = 0; c < sqlite3_column_count (rows.get()); ++c)
            bytes += static_cast<size_t> (sqlite3_column_bytes (rows.get(), c));
    benchmark::DoNotOptimize (bytes);
    sqlite3_progress_handler (db, 0, nullptr, nullptr);
    return deadline.hit;
}

void packs (benchmark::State& bm, bool loopCount, const char* requestJson)
{
    auto& state = *(loopCount ? largeCatalog() : catalogWithoutLoopCount()).state;
    const auto request = juce::JSON::parse (requestJson);
    const auto parsed = deze::loops::readPackSearchRequest (request);
    const bool counted = parsed.query.isNotEmpty() || parsed.packId > 0 || parsed.packIdsGiven ||
                         (parsed.genre.isNotEmpty() && parsed.genre.toLowerCase() != "all");

    reopen (state);
    Timed first;
    first.run ([&] { deze::loops::queryPacks (state, request); });

    // With loop_count the reference is the same statements bare; without it, the statements
    // with the subqueries, once.
    const auto plan = deze::loops::planPackSearch (parsed, state.hasPackLoopCount, false);
    const size_t referenceCalls = loopCount ? 1000000 : 1;
    bool interrupted = false;

    Timed native, reference;
    for (auto _ : bm)
    {
        juce::var reply;
        native.run ([&] { reply = deze::loops::queryPacks (state, request); });
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());
        if (reference.wall.size() < referenceCalls)
            reference.run (
                [&]
                { interrupted = runBare (state, plan, counted, juce::Time::getMillisecondCounterHiRes() + 30000.0); });
    }
    report (bm, native, reference, first);
    bm.counters["ref_interrupted"] = interrupted ? 1.0 : 0.0;
}

// The loops of one pack; the reference is the same statement bare.
void packSoundsSummary (benchmark::State& bm)
{
    auto& state = *largeCatalog().state;
    Timed native, reference;
    int packId = 1;
    for (auto _ : bm)
    {
        packId = packId % 4000 + 37;
        juce::var reply;
        native.run ([&] { reply = deze::loops::queryPackSoundsSummary (state, packId); });
        if (!static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());
        reference.run (
            [&]
            {
                std::lock_guard<std::mutex> lock (state.catalogMutex);
                deze::CatalogStatement rows (state.catalogDb,
                                             "SELECT id, title, category, bpm FROM sounds WHERE product_id = "
                                             "? AND category = 'loop' ORDER BY id ASC;");
                rows.bind ({deze::SqlValue::ofInteger (packId)});
                size_t bytes = 0;
                while (rows.step())
                    bytes += static_cast<size_t> (sqlite3_column_bytes (rows.get(), 1));
                benchmark::DoNotOptimize (bytes);
            });
    }
    report (bm, native, reference, {});
}

//==============================================================================
void catalogWait (benchmark::State& bm)
{
    auto& state = *largeCatalog().state;
    deze::loops::generateLoopStackLanes (state, withSeed ("{}", 1)); // the connection's loop table is read
    for (auto _ : bm)
    {
        std::atomic<bool> stop{false};
        std::vector<double> calls;
        std::thread worker (
            [&]
            {
                for (int seed = 1; !stop; seed += 7919)
                {
                    const auto start = Clock::now();
                    if (seed % 2 == 0)
                        deze::loops::generateLoopStackLanes (state, withSeed ("{}", seed));
                    else
                        deze::loops::queryPacks (state, juce::JSON::parse (R"({"genre": "house"})"));
                    calls.push_back (millisecondsOf (start));
                }
            });

        std::vector<double> waits;
        const auto end = Clock::now() + std::chrono::seconds (3);
        while (Clock::now() < end)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            const auto start = Clock::now();
            benchmark::DoNotOptimize (deze::catalogStatus (state).isReady);
            waits.push_back (millisecondsOf (start));
        }
        stop = true;
        worker.join();

        bm.counters["wait_p95_ms"] = percentile (waits, 0.95);
        bm.counters["wait_max_ms"] = percentile (waits, 1.0);
        bm.counters["call_p95_ms"] = percentile (calls, 0.95);
        bm.counters["call_max_ms"] = percentile (calls, 1.0);
        bm.counters["calls"] = static_cast<double> (calls.size());
        bm.counters["load1"] = loadAverage();
    }
}
} // namespace

BENCHMARK_CAPTURE (generator, default_preset, "{}")->Unit (benchmark::kMillisecond)->Iterations (100);
BENCHMARK_CAPTURE (generator, genre_and_key, R"({"preset": "techno_warehouse", "key": "F#m"})")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (100);
// No genre match and no loop near the tempo: every lane runs all five attempts.
BENCHMARK_CAPTURE (generator, all_fallback_attempts, R"({"genre": "No Such Genre", "targetBpm": 230})")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (100);

BENCHMARK_CAPTURE (packs, popular, true, "{}")->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK_CAPTURE (packs, genre, true, R"({"genre": "hip hop"})")->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK_CAPTURE (packs, text, true, R"({"query": "dusty"})")->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK_CAPTURE (packs, by_sound_count, true, R"({"sort": "sounds", "page": 3})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (1.0);
BENCHMARK_CAPTURE (packs, largest_page, true, R"({"sort": "name", "limit": 200})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (1.0);
BENCHMARK_CAPTURE (packs, no_loop_count_popular, false, "{}")->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK_CAPTURE (packs, no_loop_count_genre, false, R"({"genre": "hip hop", "sort": "sounds"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (1.0);

BENCHMARK (packSoundsSummary)->Unit (benchmark::kMillisecond)->MinTime (1.0);

BENCHMARK (catalogWait)->Unit (benchmark::kMillisecond)->Iterations (1);

int main (int argc, char** argv)
{
    return deze::bench::runCatalogBenchmarks (argc, argv, catalogPath);
}
