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

/** How far a job of runOfflineJobsFollowed has got: report (done) says that the job has
    written samples 0 .. done - 1 for good and will not touch them again. Reports of one job
    only grow. Called on the job's thread; takes a mutex at most every few thousand samples
    (and never waits on the follower). */
using OfflineProgressReport = std::function<void (int done)>;

/** Runs the jobs as runOfflineJobs does, on `threads` threads of their own (at least one),
    while the calling thread follows them through samples 0 .. length - 1: follow (first,
    end) is called here for consecutive ranges, in order, each as soon as every job has
    reported samples up to `end` (a job that returns counts as done with all of them). The
    follower waits on a condition while no range is ready, so it takes no core from the jobs.
    The job threads take the calling thread's floating-point modes. When a job throws, the
    follower gets no further ranges and the first exception is rethrown here once the jobs
    have finished; an exception from follow is rethrown after the jobs have finished too.
    When no thread can be started, the jobs run here first and follow gets everything at once.

    Called by offline render workers, never the audio thread: starts and joins threads,
    blocks until all jobs are done. */
void runOfflineJobsFollowed (int count, int threads, int length,
                             const std::function<void (int job, const OfflineProgressReport& report)>& job,
                             const std::function<void (int first, int end)>& follow);

/** Threads an offline mix of `jobs` lanes uses by default: one per lane, at most four and
    at most the machine's cores (at least 1). Any thread. */
int defaultOfflineThreads (int jobs) noexcept;
} // namespace deze::loops
