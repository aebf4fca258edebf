/*
 * Runs each job on a thread of its own and keeps that thread until it is joined. start() and
 * stopAndWait() use the worker list and stop flag under one mutex, so a new worker is either in
 * the list before the stop takes it or refused. Finished threads are collected by the next
 * successful pass through start(), the others by the stop.
 */
#include "platform/workers/WorkerGroup.h"

#include <juce_core/juce_core.h>

#include <system_error>

namespace deze::platform
{
WorkerGroup::~WorkerGroup()
{
    stopAndWait();
}

bool WorkerGroup::start (Job job)
{
    std::lock_guard<std::mutex> lock (mutex);
    if (stopFlag.load())
        return false;

    joinFinishedLocked();

    auto worker = std::make_unique<Worker>();
    auto* raw = worker.get();
    // Counted before the thread exists, since a short job may subtract itself before the
    // std::thread constructor returns.
    running.fetch_add (1);

    try
    {
        raw->thread = std::thread (
            [this, raw, job = std::move (job)]
            {
                const WorkerStop stop (stopFlag);
                try
                {
                    job (stop);
                }
                catch (...)
                {
                    // A job reports its failures in its reply; nothing
                    // may escape the thread.
                }
                running.fetch_sub (1);
                raw->finished.store (true);
            });
    }
    catch (const std::system_error&)
    {
        running.fetch_sub (1);
        return false;
    }

    workers.push_back (std::move (worker));
    started.fetch_add (1);
    return true;
}

// The caller holds the mutex. Joining under it does not wait for a job, because a worker sets
// finished only after its job has returned.
void WorkerGroup::joinFinishedLocked()
{
    for (auto it = workers.begin(); it != workers.end();)
    {
        if ((*it)->finished.load())
        {
            (*it)->thread.join();
            it = workers.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void WorkerGroup::stopAndWait()
{
    std::list<std::unique_ptr<Worker>> toJoin;
    {
        std::lock_guard<std::mutex> lock (mutex);
        stopFlag.store (true, std::memory_order_release);
        // Taking the list out lets the joins run without the mutex, so a job that calls start()
        // meanwhile gets false instead of a deadlock.
        toJoin.swap (workers);
    }

    const auto self = std::this_thread::get_id();
    for (auto& worker : toJoin)
    {
        if (worker->thread.get_id() == self)
        {
            jassertfalse; // a worker must not stop its own group
            worker->thread.detach();
            continue;
        }
        if (worker->thread.joinable())
            worker->thread.join();
    }
}

WorkerGroup& WorkerGroup::forModule()
{
    static WorkerGroup moduleWorkers;
    return moduleWorkers;
}
} // namespace deze::platform
