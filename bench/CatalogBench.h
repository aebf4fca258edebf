// What the library browser's benchmarks share: the generated catalogs they run on (the
// 200,000-sound catalog of the searches, made once in the temporary folder and reused), a
// "Deze Loops" state opened over one, the bare reading of a statement's rows, and the timing
// and percentile helpers.
#pragma once

#include "suite/catalog/CatalogStatement.h"
#include "suite/state/SuiteState.h"
#include "tools/fixtures/CatalogFixture.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace deze::bench
{
using Clock = std::chrono::steady_clock;

/** The options of the 200,000-sound catalog (seed 7, texts as the page reads them). */
inline fixtures::CatalogOptions largeCatalogOptions()
{
    fixtures::CatalogOptions options;
    options.soundCount = 200000;
    options.seed = 7;
    options.browserTexts = true;
    return options;
}

/** The catalog file the benchmarks run on: `path` when given, else `fileName` in `root` (the
    folder made when missing), written with `options` when it does not exist yet. */
inline juce::File benchCatalogFile (const juce::File& root, const juce::String& fileName,
                                    const fixtures::CatalogOptions& options, const juce::String& path = {})
{
    root.createDirectory();
    auto file = path.isNotEmpty() ? juce::File (path) : root.getChildFile (fileName);
    if (!file.existsAsFile())
    {
        std::string error;
        if (!fixtures::writeCatalog (file.getFullPathName().toStdString(), options, &error))
            std::fprintf (stderr, "cannot write the catalog: %s\n", error.c_str());
    }
    return file;
}

/** A state of `profile` in `folders` whose catalog connection is open on `file`; its warm-up
    is left running (the caller waits for it with waitForCatalogWarmup). */
inline std::unique_ptr<SuiteState> openCatalogState (const SuiteProfile& profile, const juce::File& file,
                                                     const SuiteFolders& folders)
{
    auto state = std::make_unique<SuiteState> (profile, folders);
    state->initialise();
    std::lock_guard<std::mutex> lock (state->catalogMutex);
    state->catalogDbFile = file;
    state->openCatalogDatabase();
    return state;
}

/** A "Deze Zevir" state open on the catalog the Zevir benchmarks share: the 200,000-sound
    catalog with half of it ambience sounds, in the temporary folder "deze-bench-zevir-search"
    (or `path` when given), with the state's settings and cache in `configName` and
    `cacheName` there. Its warm-up is left running. */
inline std::unique_ptr<SuiteState> openZevirBenchCatalog (const juce::String& path, const juce::String& configName,
                                                          const juce::String& cacheName)
{
    const auto root =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-bench-zevir-search");
    auto options = largeCatalogOptions();
    options.ambienceShare = 0.5;
    return openCatalogState (
        SuiteProfile::zevir(), benchCatalogFile (root, "zevir-catalog-200k.db", options, path),
        {root.getChildFile (configName), root.getChildFile ("documents"), root.getChildFile (cacheName)});
}

/** Steps through every row of `rows`, reading every column (integers by value, anything else
    as text and its size), so a bare statement does the reading a native call does. */
inline void stepEveryColumn (CatalogStatement& rows)
{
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

/** A catalog file in the benchmarks' temporary folder (written on first use, or `path` when
    given) with a "Deze Loops" state whose catalog connection is open on it.
*/
struct BenchCatalog
{
    juce::File root;
    std::unique_ptr<SuiteState> state;

    BenchCatalog (const juce::String& fileName, const fixtures::CatalogOptions& options, const juce::String& path = {})
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("deze-bench-catalog-search");
        state = openCatalogState (
            SuiteProfile::loops(), benchCatalogFile (root, fileName, options, path),
            {root.getChildFile ("config"), root.getChildFile ("documents"), root.getChildFile ("cache")});
        // The requests are timed on a warmed-up connection (its indexes made, its tables
        // built); the first-call benchmark times the warm-up itself.
        const auto start = Clock::now();
        state->waitForCatalogWarmup (600000);
        warmupMs = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    double warmupMs = 0.0; // the first open's warm-up (indexes made when the file lacked them)
};

inline double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto index = static_cast<size_t> (p * static_cast<double> (values.size() - 1) + 0.5);
    return values[std::min (index, values.size() - 1)];
}

inline double millisecondsOf (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

inline double threadCpuMilliseconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_nsec) / 1.0e6;
}

/** Wall-clock and thread CPU time of calls. */
struct Timed
{
    std::vector<double> wall, cpu;

    template <typename Fn> void run (Fn&& fn)
    {
        const auto start = Clock::now();
        const auto cpuStart = threadCpuMilliseconds();
        fn();
        cpu.push_back (threadCpuMilliseconds() - cpuStart);
        wall.push_back (millisecondsOf (start));
    }
};

/** Watches the catalog lock from a thread of its own while a call runs, polling it every
    0.1 ms: the longest time it stayed taken (the call is the only user of the catalog here). */
class LockWatch
{
public:
    explicit LockWatch (std::mutex& m)
        : mutex (m)
        , thread ([this] { run(); })
    {
    }
    ~LockWatch()
    {
        stop = true;
        thread.join();
    }

    void begin()
    {
        longestMs = 0.0;
        watching = true;
        waitForPolls (2);
    }

    // The longest hold since `begin`, once the watcher has seen the lock free again.
    double end()
    {
        waitForPolls (2);
        watching = false;
        waitForPolls (1);
        return longestMs;
    }

private:
    void waitForPolls (int count)
    {
        const auto target = polls.load() + count;
        while (polls.load() < target)
            std::this_thread::sleep_for (std::chrono::microseconds (50));
    }

    void run()
    {
        bool held = false;
        Clock::time_point since;
        while (!stop)
        {
            if (watching)
            {
                const auto now = Clock::now();
                if (mutex.try_lock())
                {
                    mutex.unlock();
                    if (held)
                        longestMs = std::max (longestMs.load(),
                                              std::chrono::duration<double, std::milli> (now - since).count());
                    held = false;
                }
                else if (!held)
                {
                    held = true;
                    since = now;
                }
            }
            else
                held = false;
            ++polls;
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    }

    std::mutex& mutex;
    std::atomic<bool> stop{false}, watching{false};
    std::atomic<double> longestMs{0.0};
    std::atomic<int> polls{0};
    std::thread thread;
};

/** Runs `statements` (each with its `sql` and bound `values`) bare under the catalog lock,
    every column of every row read. */
template <typename Statements> void stepStatements (SuiteState& state, const Statements& statements)
{
    std::lock_guard<std::mutex> lock (state.catalogMutex);
    for (const auto& statement : statements)
    {
        CatalogStatement rows (state.catalogDb, statement.sql);
        rows.bind (statement.values);
        stepEveryColumn (rows);
    }
}

/** Sets the counters "native_p50_ms", "native_p95_ms", "bare_p50_ms" and "bare_p95_ms": the
    wall-clock percentiles (each `Times` has a `wall` list in milliseconds) of the native calls
    and of the same statements run bare. */
template <typename Times> void setWallPercentiles (benchmark::State& bm, const Times& native, const Times& bare)
{
    bm.counters["native_p50_ms"] = percentile (native.wall, 0.5);
    bm.counters["native_p95_ms"] = percentile (native.wall, 0.95);
    bm.counters["bare_p50_ms"] = percentile (bare.wall, 0.5);
    bm.counters["bare_p95_ms"] = percentile (bare.wall, 0.95);
}

/** The machine's one-minute load average, or -1. */
inline double loadAverage()
{
    double load[1] = {-1.0};
    return getloadavg (load, 1) == 1 ? load[0] : -1.0;
}
/** A request form of a product's page: the native's job, and the bare statements it stands
    beside as the reference. */
struct PageForm
{
    std::function<juce::var (SuiteState&)> call;
    std::function<void (SuiteState&)> bare;
};
using PageForms = std::vector<std::pair<juce::String, PageForm>>;

/** Calls the form `name` of `forms` repeatedly, each call beside its bare statements, and
    reports the wall and thread CPU percentiles of both, how long the call held the catalog
    lock (lock_hold_p95_ms, lock_hold_max_ms), the rows of the reply and load1. */
inline void runPageForm (benchmark::State& bm, SuiteState& state, const PageForms& forms, const char* name)
{
    const auto it = std::find_if (forms.begin(), forms.end(), [name] (const auto& f) { return f.first == name; });
    if (it == forms.end())
    {
        bm.SkipWithError ("no such form");
        return;
    }
    LockWatch watch (state.catalogMutex);
    Timed native, bare;
    std::vector<double> holds;
    int rows = 0;
    for (auto _ : bm)
    {
        juce::var reply;
        watch.begin();
        native.run ([&] { reply = it->second.call (state); });
        holds.push_back (watch.end());
        // A bare array (a list of ids) is a reply too: only an object can say it failed.
        if (reply.isObject() && !reply.isArray() && !static_cast<bool> (reply["success"]))
            bm.SkipWithError (reply["error"].toString().toRawUTF8());
        rows = reply.isArray() ? reply.size()
                               : std::max ({reply["sounds"].size(), reply["packs"].size(), reply["lanes"].size()});
        bare.run ([&] { it->second.bare (state); });
    }
    setWallPercentiles (bm, native, bare);
    bm.counters["native_cpu_p95_ms"] = percentile (native.cpu, 0.95);
    bm.counters["bare_cpu_p95_ms"] = percentile (bare.cpu, 0.95);
    bm.counters["lock_hold_p95_ms"] = percentile (holds, 0.95);
    bm.counters["lock_hold_max_ms"] = holds.empty() ? 0.0 : *std::max_element (holds.begin(), holds.end());
    bm.counters["rows"] = rows;
    bm.counters["load1"] = loadAverage();
}

/** Each iteration opens the catalog of `state` again and waits for its warm-up alone
    (warmup_p50_ms), then opens it once more, measuring the lock the opening holds
    (open_lock_p95_ms, open_lock_max_ms), and sends every form once at once, while that
    warm-up runs: the lock any first call holds (first_lock_p95_ms, first_lock_max_ms) and the
    first calls' wall time (first_wall_p95_ms, first_wall_max_ms; a first call waits for the
    warm-up off the lock). A first call that held the lock over 50 ms is named on stderr. */
inline void runOpenAndFirstCalls (benchmark::State& bm, SuiteState& state, const PageForms& forms)
{
    LockWatch watch (state.catalogMutex);
    std::vector<double> openHolds, firstHolds, firstWalls, warmups;
    for (auto _ : bm)
    {
        {
            std::lock_guard<std::mutex> lock (state.catalogMutex);
            state.openCatalogDatabase();
        }
        const auto warmStart = Clock::now();
        state.waitForCatalogWarmup (600000);
        warmups.push_back (millisecondsOf (warmStart));

        watch.begin();
        {
            std::lock_guard<std::mutex> lock (state.catalogMutex);
            state.openCatalogDatabase();
        }
        openHolds.push_back (watch.end());
        for (const auto& form : forms)
        {
            watch.begin();
            const auto start = Clock::now();
            benchmark::DoNotOptimize (form.second.call (state));
            firstWalls.push_back (millisecondsOf (start));
            firstHolds.push_back (watch.end());
            if (firstHolds.back() > 50.0)
                std::fprintf (stderr, "first call %s held the lock %.1f ms (wall %.1f ms)\n", form.first.toRawUTF8(),
                              firstHolds.back(), firstWalls.back());
        }
    }
    const auto most = [] (const std::vector<double>& v)
    { return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end()); };
    bm.counters["open_lock_p95_ms"] = percentile (openHolds, 0.95);
    bm.counters["open_lock_max_ms"] = most (openHolds);
    bm.counters["first_lock_p95_ms"] = percentile (firstHolds, 0.95);
    bm.counters["first_lock_max_ms"] = most (firstHolds);
    bm.counters["first_wall_p95_ms"] = percentile (firstWalls, 0.95);
    bm.counters["first_wall_max_ms"] = most (firstWalls);
    bm.counters["warmup_p50_ms"] = percentile (warmups, 0.5);
    bm.counters["forms"] = static_cast<double> (forms.size());
    bm.counters["load1"] = loadAverage();
}

/** A person's first search on a fresh catalog: each round copies `pristine` (a generated
    catalog that no state has opened, so it lacks the indexes the warm-up adds, as a catalog
    an update has just unpacked may) to a new file in `root`, opens a new state of `profile`
    on it, and at once sends the next of `forms` (in turn), while the warm-up runs. Reported:
    the search's wall time from the end of the opening (first_answer_p95_ms,
    first_answer_max_ms; the goal is a second), the longest the catalog lock was held while
    it ran (first_lock_p95_ms, first_lock_max_ms; by the search or the warm-up's hand-over;
    the goal is 50 ms), the lock the opening held (open_lock_max_ms), how many searches
    answered while the warm-up still ran, and the warm-up's duration (warmup_p50_ms); each
    round's form, answer and lock hold are printed on stderr. */
inline void runFirstSearchOnFreshCatalog (benchmark::State& bm, const SuiteProfile& profile, const juce::File& pristine,
                                          const juce::File& root, const PageForms& forms)
{
    std::vector<double> answers, holds, openHolds, warmups;
    int round = 0, duringWarmup = 0;
    for (auto _ : bm)
    {
        const auto& form = forms[static_cast<size_t> (round++) % forms.size()];
        const auto folder = root.getChildFile ("fresh-" + juce::String (round));
        folder.deleteRecursively();
        folder.createDirectory();
        const auto file = folder.getChildFile ("catalog.db");
        if (!pristine.copyFileTo (file))
        {
            bm.SkipWithError ("cannot copy the catalog");
            break;
        }
        {
            auto state = std::make_unique<SuiteState> (profile, SuiteFolders{folder.getChildFile ("config"),
                                                                             folder.getChildFile ("documents"),
                                                                             folder.getChildFile ("cache")});
            state->initialise();
            LockWatch watch (state->catalogMutex);
            watch.begin();
            const auto opened = Clock::now();
            {
                std::lock_guard<std::mutex> lock (state->catalogMutex);
                state->catalogDbFile = file;
                state->openCatalogDatabase();
            }
            openHolds.push_back (watch.end());

            watch.begin();
            const auto start = Clock::now();
            const auto reply = form.second.call (*state);
            answers.push_back (millisecondsOf (start));
            holds.push_back (watch.end());
            if (reply.isObject() && !reply.isArray() && !static_cast<bool> (reply["success"]))
                bm.SkipWithError (reply["error"].toString().toRawUTF8());
            if (!state->waitForCatalogWarmup (0))
                ++duringWarmup;
            std::fprintf (stderr, "first search %s: answer %.1f ms, lock held %.1f ms\n", form.first.toRawUTF8(),
                          answers.back(), holds.back());
            state->waitForCatalogWarmup (600000);
            warmups.push_back (millisecondsOf (opened));
        }
        folder.deleteRecursively();
    }
    const auto most = [] (const std::vector<double>& v)
    { return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end()); };
    bm.counters["first_answer_p95_ms"] = percentile (answers, 0.95);
    bm.counters["first_answer_max_ms"] = most (answers);
    bm.counters["first_lock_p95_ms"] = percentile (holds, 0.95);
    bm.counters["first_lock_max_ms"] = most (holds);
    bm.counters["open_lock_max_ms"] = most (openHolds);
    bm.counters["during_warmup"] = duringWarmup;
    bm.counters["rounds"] = round;
    bm.counters["warmup_p50_ms"] = percentile (warmups, 0.5);
    bm.counters["load1"] = loadAverage();
}

/** Reads "--catalog=FILE" (a catalog to use instead of the generated one) into
    `catalogPath`, then runs the registered benchmarks. */
inline int runCatalogBenchmarks (int argc, char** argv, juce::String& catalogPath)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--catalog=", 10) == 0)
            catalogPath = argv[i] + 10;

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace deze::bench
