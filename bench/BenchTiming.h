#pragma once

// Clocks the benchmarks read beside Google Benchmark's own timing: the calling thread's CPU
// time (what a loaded machine does not distort) and the machine's load average, printed with
// each table so a figure can be judged against how busy the machine was.

#include <ctime>
#include <fstream>
#include <string>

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
} // namespace deze::bench
