/*
 * Drives an event stream from publisher to subscribers, each reading its own queue through next().
 * The tests cover what a full queue loses, and how closing the stream or exceeding the subscriber
 * cap ends a wait that is under way.
 */
#include "platform/bridge/EventStream.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace deze::platform;
using namespace std::chrono_literals;

TEST (EventStream, QueuesAreBoundedAndDropTheOldest)
{
    EventStream stream (8);

    // Nobody listening: nothing is kept.
    for (int i = 0; i < 100; ++i)
        stream.publish ("unheard " + std::to_string (i));
    // Publishing with no subscriber counts as a drop, so the later total starts from 100.
    EXPECT_EQ (stream.getDroppedCount(), 100u);

    auto slowPage = stream.subscribe();
    auto fastPage = stream.subscribe();
    for (int i = 0; i < 1000; ++i)
    {
        stream.publish ("tick " + std::to_string (i));
        // Reading after every publish keeps this queue at one event at most, so all the drops
        // below come from the slow page: 1000 published less 8 kept is 992.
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
            // Gives the main thread time to be waiting in next() before the close.
            std::this_thread::sleep_for (30ms);
            stream.close();
        });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE (page->next (10s).has_value());
    closer.join();
    // The 5 s bound lies below the 10 s timeout, so a reader that merely timed out would fail
    // here.
    EXPECT_LT (std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE (page->isClosed());
    EXPECT_EQ (stream.getSubscriberCount(), 0u);
    // Subscribing after the close still returns an object, already closed, rather than null.
    EXPECT_TRUE (stream.subscribe()->isClosed());
}

TEST (EventStream, ANewConnectionBeyondTheCapClosesTheOldest)
{
    EventStream stream;
    std::vector<std::shared_ptr<EventStream::Subscriber>> subscribers;
    for (int i = 0; i < 3; ++i)
        subscribers.push_back (stream.subscribe (3));

    // A reader of the oldest waits; the fourth connection wakes it closed.
    std::thread reader ([first = subscribers.front()] { EXPECT_FALSE (first->next (10s).has_value()); });
    std::this_thread::sleep_for (20ms);
    const auto start = std::chrono::steady_clock::now();
    // The reader holds its own shared_ptr copy, so this push_back may reallocate the vector while
    // it waits.
    subscribers.push_back (stream.subscribe (3));
    reader.join();
    EXPECT_LT (std::chrono::steady_clock::now() - start, 5s);

    EXPECT_TRUE (subscribers[0]->isClosed());
    for (size_t i = 1; i < subscribers.size(); ++i)
        EXPECT_FALSE (subscribers[i]->isClosed()) << i;
    EXPECT_EQ (stream.getSubscriberCount(), 3u);

    stream.publish ("tick");
    for (size_t i = 1; i < subscribers.size(); ++i)
        EXPECT_EQ (subscribers[i]->next (0ms).value_or (""), "tick") << i;
}
