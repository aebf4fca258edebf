#include "platform/bridge/EventStream.h"

#include <gtest/gtest.h>

#include <thread>

using namespace deze::platform;
using namespace std::chrono_literals;

TEST (EventStream, QueuesAreBoundedAndDropTheOldest)
{
    EventStream stream (8);

    // Nobody listening: nothing is kept.
    for (int i = 0; i < 100; ++i)
        stream.publish ("unheard " + std::to_string (i));
    EXPECT_EQ (stream.getDroppedCount(), 100u);

    auto slowPage = stream.subscribe();
    auto fastPage = stream.subscribe();
    for (int i = 0; i < 1000; ++i)
    {
        stream.publish ("tick " + std::to_string (i));
        ASSERT_EQ (fastPage->next (0ms).value_or (""), "tick " + std::to_string (i));
    }

    EXPECT_EQ (slowPage->getQueuedCount(), 8u);
    EXPECT_EQ (stream.getDroppedCount(), 100u + 992u);
    for (int i = 992; i < 1000; ++i)
        EXPECT_EQ (slowPage->next (0ms).value_or (""), "tick " + std::to_string (i));
    EXPECT_FALSE (slowPage->next (0ms).has_value());
}

TEST (EventStream, CloseWakesAWaitingReaderAndRefusesNewOnes)
{
    EventStream stream;
    auto page = stream.subscribe();

    std::thread closer (
        [&]
        {
            std::this_thread::sleep_for (30ms);
            stream.close();
        });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE (page->next (10s).has_value());
    closer.join();
    EXPECT_LT (std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE (page->isClosed());
    EXPECT_EQ (stream.getSubscriberCount(), 0u);
    EXPECT_TRUE (stream.subscribe()->isClosed());
}
