#pragma once

// Clocks the benchmarks read beside Google Benchmark's own timing: the calling thread's CPU
// time (what a loaded machine does not distort), the machine's load average, printed with
// each table so a figure can be judged against how busy the machine was, and per-block
// render times summarised as shares of the block period.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace deze::bench
{
/** CPU time the calling thread has used, in seconds. Any thread; never blocks. */
inline double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

/** The first three fields of /proc/loadavg ("1-minute 5-minute 15-minute"): how busy the
    shared machine was. Any thread; reads a small file. */
inline std::string loadAverageText()
{
    std::ifstream in ("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

/** Block render times as shares of the block period. */
struct BlockShares
{
    double mean = 0.0, p99 = 0.0, cpuMean = 0.0; // wall-clock mean, wall-clock 99th percentile, CPU-time mean
    double cpuP99 = 0.0; // CPU-time 99th percentile: the blocks' own work, without waits for a core
};

/** Spaces calls a block period apart on the wall clock, as a host's audio device does: wait()
    sleeps until a period after the last call's start. A caller that falls more than a period
    behind (a busy machine kept it from a core) starts afresh from then instead of catching up
    with blocks back to back. */
class BlockPacer
{
public:
    explicit BlockPacer (double periodSeconds)
        : period (std::chrono::duration_cast<std::chrono::steady_clock::duration> (
              std::chrono::duration<double> (periodSeconds)))
    {
    }

    void wait()
    {
        const auto now = std::chrono::steady_clock::now();
        if (!started || now > next + period)
            next = now;
        else
            std::this_thread::sleep_until (next);
        started = true;
        next += period;
    }

private:
    std::chrono::steady_clock::duration period;
    std::chrono::steady_clock::time_point next{};
    bool started = false;
};

/** Calls `render` `blocksPerIteration` times in each of the benchmark's iterations and times
    every call by the wall clock and by the thread's CPU clock (unlike the wall clock, it
    leaves out the time the thread waits for a core). Sets the counters "mean_share",
    "p99_share", "cpu_mean_share" and "cpu_p99_share" and returns them as shares of the block period
    (`blockSize` / `sampleRate`); nothing when no block ran. Room for `reservedIterations`
    iterations' times is made before the timing starts. With a `pacer` the calls are a block
    period apart (its waits are not timed), else back to back. Benchmark thread. */
template <typename RenderBlock>
std::optional<BlockShares> timeBlocks (benchmark::State& state, int blockSize, double sampleRate,
                                       int blocksPerIteration, int reservedIterations, RenderBlock&& render,
                                       BlockPacer* pacer = nullptr)
{
    std::vector<double> seconds, cpuSeconds;
    seconds.reserve ((size_t) blocksPerIteration * (size_t) reservedIterations);
    cpuSeconds.reserve ((size_t) blocksPerIteration * (size_t) reservedIterations);
    for (auto _ : state)
        for (int b = 0; b < blocksPerIteration; ++b)
        {
            if (pacer != nullptr)
                pacer->wait();
            const double cpuStart = threadCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            render();
            const auto end = std::chrono::steady_clock::now();
            cpuSeconds.push_back (threadCpuSeconds() - cpuStart);
            seconds.push_back (std::chrono::duration<double> (end - start).count());
        }
    if (seconds.empty())
        return std::nullopt;

    const double period = blockSize / sampleRate;
    auto sorted = seconds;
    std::sort (sorted.begin(), sorted.end());
    BlockShares shares;
    for (double v : sorted)
        shares.mean += v;
    shares.mean /= (double) sorted.size() * period;
    shares.p99 = sorted[(size_t) std::min<double> ((double) sorted.size() - 1, 0.99 * (double) sorted.size())] / period;
    for (double v : cpuSeconds)
        shares.cpuMean += v;
    shares.cpuMean /= (double) cpuSeconds.size() * period;
    std::sort (cpuSeconds.begin(), cpuSeconds.end());
    shares.cpuP99 =
        cpuSeconds[(size_t) std::min<double> ((double) cpuSeconds.size() - 1, 0.99 * (double) cpuSeconds.size())] /
        period;
    state.counters["mean_share"] = shares.mean;
    state.counters["p99_share"] = shares.p99;
    state.counters["cpu_mean_share"] = shares.cpuMean;
    state.counters["cpu_p99_share"] = shares.cpuP99;
    return shares;
}
} // namespace deze::bench
