// What the library browser's benchmarks share: the generated catalogs they run on (the
// 200,000-sound catalog of the searches, made once in the temporary folder and reused), a
// "Deze Loops" state opened over one, and the timing and percentile helpers.
#pragma once

#include "suite/state/SuiteState.h"
#include "tools/fixtures/CatalogFixture.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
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
        root.createDirectory();

        auto file = path.isNotEmpty() ? juce::File (path) : root.getChildFile (fileName);
        if (!file.existsAsFile())
        {
            std::string error;
            if (!fixtures::writeCatalog (file.getFullPathName().toStdString(), options, &error))
                std::fprintf (stderr, "cannot write the catalog: %s\n", error.c_str());
        }

        SuiteFolders folders{root.getChildFile ("config"), root.getChildFile ("documents"),
                             root.getChildFile ("cache")};
        state = std::make_unique<SuiteState> (SuiteProfile::loops(), folders);
        state->initialise();
        {
            std::lock_guard<std::mutex> lock (state->catalogMutex);
            state->catalogDbFile = file;
            state->openCatalogDatabase();
        }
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

/** The machine's one-minute load average, or -1. */
inline double loadAverage()
{
    double load[1] = {-1.0};
    return getloadavg (load, 1) == 1 ? load[0] : -1.0;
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
