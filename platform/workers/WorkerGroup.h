#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace deze::platform
{
/** What a worker reads at its long steps to learn that its owner is going away. */
class WorkerStop
{
public:
    explicit WorkerStop (const std::atomic<bool>& flagToRead) noexcept
        : flag (flagToRead)
    {
    }
    bool requested() const noexcept { return flag.load (std::memory_order_acquire); }

private:
    const std::atomic<bool>& flag;
};

/** The worker threads started on behalf of one owner (a processor, or the module).

    Each worker runs on its own thread; the group keeps every thread and joins it, so no
    worker outlives the owner: stopAndWait() (also run by the destructor) raises the stop
    flag, refuses new workers and waits until every running worker has returned. Workers
    must look at the stop flag at their long steps and must never wait for the message
    thread (the owner may be waiting for them there). */
class WorkerGroup
{
public:
    using Job = std::function<void (const WorkerStop&)>;

    WorkerGroup() = default;
    ~WorkerGroup();

    WorkerGroup (const WorkerGroup&) = delete;
    WorkerGroup& operator= (const WorkerGroup&) = delete;

    /** Starts the job on a new thread. Returns false, without running the job, when the
        group is stopping or the system refuses a thread. Any thread. */
    bool start (Job job);

    /** Raises the stop flag, refuses new workers and joins every worker. Any thread except
        a worker of this group; blocks until the workers have returned. */
    void stopAndWait();

    bool isStopping() const noexcept { return stopFlag.load(); }

    /** Workers whose job has not returned yet. Any thread. */
    int getRunningCount() const noexcept { return running.load(); }

    /** Workers started since the group was made. Any thread. */
    int getStartedCount() const noexcept { return started.load(); }

    /** The group of workers that belong to no processor: they may use only module-wide
        objects; the module's teardown waits for them. */
    static WorkerGroup& forModule();

private:
    struct Worker
    {
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void joinFinishedLocked();

    std::mutex mutex;
    std::list<std::unique_ptr<Worker>> workers;
    std::atomic<bool> stopFlag{false};
    std::atomic<int> running{0};
    std::atomic<int> started{0};
};
} // namespace deze::platform
