#pragma once

#include <functional>

namespace deze::loops
{
/** Runs job (0) .. job (count - 1), each at most once, on up to `threads` threads: the
    calling thread and at most threads - 1 helper threads started for this call and joined
    before it returns. With threads <= 1 (or one job) the jobs run here one after another
    in index order. Helpers take the calling thread's floating-point modes (flush-to-zero,
    rounding), so a job computes the same bits on whichever thread it runs; a helper that
    cannot be started leaves its share to the others. When a job throws, jobs not yet
    started are skipped and the first exception is rethrown here once every running job
    has finished.

    Called by offline render workers, never the audio thread: starts and joins threads,
    blocks until all jobs are done. The jobs must not touch each other's data. */
void runOfflineJobs (int count, int threads, const std::function<void (int)>& job);

/** Threads an offline mix of `jobs` lanes uses by default: one per lane, at most four and
    at most the machine's cores (at least 1). Any thread. */
int defaultOfflineThreads (int jobs) noexcept;
} // namespace deze::loops
