// Latency of the "Deze Zevir" soundscape generator on the generated 200,000-sound catalog
// (about half of it ambience sounds; the same file as bench_zevir_sound_search): a
// four-layer "generateSoundscape" called through the registered native function (worker
// start, catalog lock, the ladder's statements, sound objects, scoring, the reply posted to
// the message thread and delivered there), beside the statements that generation ran, run
// bare through SQLite in the same process (prepare, bind, step every row reading every
// column, finalize). Native and bare alternate in each iteration, so both see the same
// machine load; the statements of each iteration are those of a generation of the same
// request made just before (untimed), since every generation draws anew.
//
// Reported: p50 and p95 wall-clock latency (ms) of the native call and of the bare
// statements, their p50 ratio, the p50s of the process's CPU time and their ratio (steadier
// under a heavy machine load), the statements per generation, how long a generation held the
// catalog lock (lock_hold_p95_ms, lock_hold_max_ms; polled every 0.1 ms; the goal: a
// generation within 100 ms, no hold over 50 ms), and load1, the machine's one-minute load average when the benchmark
// ended. The status benchmark calls the catalog status 2000 times while generations run back to back on another thread,
// and reports its p99 and maximum latency (it never waits for the catalog).
//
//   bench_zevir_soundscape [--catalog=<file>]   (default: the generated catalog in the
//                                                temporary folder, made on first use)

#include <benchmark/benchmark.h>

#include "ambience/editor/ZevirSoundscapeNatives.h"
#include "ambience/library/ZevirCatalogStatus.h"
#include "ambience/library/ZevirSoundscape.h"
#include "bench/CatalogBench.h"
#include "platform/bridge/NativeDispatcher.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <time.h>

namespace
{
using deze::bench::percentile;

juce::String catalogPath;

// The catalog and a "Deze Zevir" state opened on it (warm-up finished).
struct ZevirCatalog
{
    std::unique_ptr<deze::SuiteState> state;

    static ZevirCatalog& get()
    {
        static ZevirCatalog catalog;
        return catalog;
    }

private:
    ZevirCatalog()
    {
        state = deze::bench::openZevirBenchCatalog (catalogPath, "config-soundscape", "cache-soundscape");
        state->waitForCatalogWarmup (600000);
    }
};

// The page side of the bridge: the registered natives and a stand-in editor whose
// existence lets the replies through.
struct Bridge
{
    juce::ScopedJuceInitialiser_GUI gui;
    deze::platform::WorkerGroup workers;
    juce::Component editor;
    std::unique_ptr<deze::platform::NativeDispatcher> dispatcher;

    explicit Bridge (deze::SuiteState& state)
    {
        dispatcher = std::make_unique<deze::platform::NativeDispatcher> (
            deze::ambience::withZevirSoundscapeNatives ({}, {workers, editor, state}));
    }

    /** Calls the native on this (the message) thread and turns the message loop until the
        reply has been delivered. */
    juce::var call (const juce::var& request)
    {
        juce::var reply;
        bool answered = false;
        dispatcher->call ("generateSoundscape", {request},
                          [&] (const juce::var& r)
                          {
                              reply = r;
                              answered = true;
                          });
        for (int i = 0; i < 60000 && !answered; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        return reply;
    }
};

double processCpuMilliseconds()
{
    timespec t{};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_nsec) / 1.0e6;
}

/** Wall-clock and process CPU time of calls: the native's work runs on a worker thread, and
    nothing else of this process runs meanwhile, so the process's CPU time is the call's. */
struct TimedProcess
{
    std::vector<double> wall, cpu;

    template <typename Fn> void run (Fn&& fn)
    {
        const auto start = deze::bench::Clock::now();
        const auto cpuStart = processCpuMilliseconds();
        fn();
        cpu.push_back (processCpuMilliseconds() - cpuStart);
        wall.push_back (deze::bench::millisecondsOf (start));
    }
};

void generate (benchmark::State& bm, const char* json)
{
    auto& state = *ZevirCatalog::get().state;
    static Bridge bridge (state);
    const auto request = juce::JSON::parse (json);

    TimedProcess native, bare;
    deze::bench::LockWatch watch (state.catalogMutex);
    std::vector<double> holds;
    size_t statements = 0;
    for (auto _ : bm)
    {
        juce::var reply;
        watch.begin();
        native.run ([&] { reply = bridge.call (request); });
        holds.push_back (watch.end());
        if (!static_cast<bool> (reply["success"]) || reply["layers"].size() != 4)
            bm.SkipWithError ("the generation failed");

        std::vector<deze::ambience::LayerCandidatePlan> plans;
        deze::ambience::generateSoundscapeLayers (state, request, &plans);
        statements = plans.size();
        bare.run ([&] { deze::bench::stepStatements (state, plans); });
    }
    const double nativeWall = percentile (native.wall, 0.5), bareWall = percentile (bare.wall, 0.5);
    deze::bench::setWallPercentiles (bm, native, bare);
    bm.counters["ratio_p50"] = bareWall > 0.0 ? nativeWall / bareWall : 0.0;
    bm.counters["ratio_p95"] =
        percentile (bare.wall, 0.95) > 0.0 ? percentile (native.wall, 0.95) / percentile (bare.wall, 0.95) : 0.0;
    const double nativeCpu = percentile (native.cpu, 0.5), bareCpu = percentile (bare.cpu, 0.5);
    bm.counters["native_cpu_p50_ms"] = nativeCpu;
    bm.counters["bare_cpu_p50_ms"] = bareCpu;
    bm.counters["ratio_cpu_p50"] = bareCpu > 0.0 ? nativeCpu / bareCpu : 0.0;
    bm.counters["statements"] = static_cast<double> (statements);
    bm.counters["lock_hold_p95_ms"] = percentile (holds, 0.95);
    bm.counters["lock_hold_max_ms"] = percentile (holds, 1.0);
    bm.counters["load1"] = deze::bench::loadAverage();
}

// The catalog status while generations hold the catalog back to back.
void statusDuringGeneration (benchmark::State& bm)
{
    auto& state = *ZevirCatalog::get().state;
    deze::ambience::ZevirCatalogStatusSource status (state);
    status.snapshot();

    std::atomic<bool> stop{false};
    std::atomic<int> generations{0};
    std::thread generator (
        [&]
        {
            const auto request = juce::JSON::parse ("{}");
            while (!stop)
            {
                deze::ambience::generateSoundscapeLayers (state, request);
                ++generations;
            }
        });
    while (generations == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    std::vector<double> latencies;
    for (auto _ : bm)
        for (int i = 0; i < 2000; ++i)
        {
            const auto start = deze::bench::Clock::now();
            benchmark::DoNotOptimize (status.snapshot().isReady);
            latencies.push_back (deze::bench::millisecondsOf (start));
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    stop = true;
    generator.join();
    bm.counters["status_p99_ms"] = percentile (latencies, 0.99);
    bm.counters["status_max_ms"] = percentile (latencies, 1.0);
    bm.counters["generations"] = generations.load();
    bm.counters["load1"] = deze::bench::loadAverage();
}
} // namespace

BENCHMARK_CAPTURE (generate, long_mix, R"({})")->Unit (benchmark::kMillisecond)->MinTime (5.0);
BENCHMARK_CAPTURE (generate, long_mix_mood_genre_keywords,
                   R"({"mood": "lofi", "genre": "ambient", "layerKeywords": [["rain"], [], ["deep sea"]]})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (5.0);
// As the page sends it: the same words for every layer, a genre, the loaded sounds excluded.
BENCHMARK_CAPTURE (generate, page_keywords_genre,
                   R"({"mood": "horror", "genre": "dark", "lockedLayers": [false, false, false, false],
                       "excludeIds": [12, 400, 9001], "layerKeywords": [["rain", "deep sea"], ["rain", "deep sea"],
                       ["rain", "deep sea"], ["rain", "deep sea"]]})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (5.0);
BENCHMARK_CAPTURE (generate, page_one_layer, R"({"mood": "arctic", "genre": "all", "targetLayer": 2,
                                                 "lockedLayers": [true, false, false, false]})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (5.0);
BENCHMARK_CAPTURE (generate, foley_oneshots, R"({"soundStyle": "foley_oneshots", "mood": "horror"})")
    ->Unit (benchmark::kMillisecond)
    ->MinTime (5.0);
BENCHMARK (statusDuringGeneration)->Unit (benchmark::kMillisecond)->Iterations (1);

int main (int argc, char** argv)
{
    return deze::bench::runCatalogBenchmarks (argc, argv, catalogPath);
}
