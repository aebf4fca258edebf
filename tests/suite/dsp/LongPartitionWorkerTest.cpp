#include "suite/dsp/LongPartitionWorker.h"
#include "suite/dsp/ImpulseResponses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace deze
{
TEST (LongPartitionWorker, JobsARestartSkipsCountAsDone)
{
    // Posted jobs the worker never started, then a restart past them before the next block
    // is posted: waiters on the skipped jobs and the idle check must not wait for them.
    std::vector<float> left ((size_t) kIrPartitionSize * 40, 0.0f), right (left.size(), 0.0f);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = 1.0f / (float) (1 + i);
    PreparedIr ir;
    buildPartitions (ir, left, right);
    LongPartitionWorker worker;
    ASSERT_GT (worker.prepare (ir, std::vector<float> ((size_t) ir.partitionCount, 1.0f), 1), 0);

    worker.hold (true);
    for (std::int64_t sequence = 0; sequence < 3; ++sequence)
    {
        worker.beginBlock (sequence);
        worker.post (sequence);
    }
    worker.restart (5);
    worker.hold (false);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (!worker.isIdle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_TRUE (worker.isIdle());
    EXPECT_TRUE (worker.isDone (2));
}
} // namespace deze
