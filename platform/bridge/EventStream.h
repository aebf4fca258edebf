#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace deze::platform
{
/** Fans messages for the page out to its open event connections, each through a queue of
    bounded length: with no connection open a message is dropped, and a connection that
    reads too slowly loses its oldest messages, so a slow or vanished page never makes
    memory grow. */
class EventStream
{
public:
    class Subscriber
    {
    public:
        /** Waits up to the timeout for the next message. Returns nothing on time-out and
            once the stream is closed (see isClosed). Called by the connection's thread. */
        std::optional<std::string> next (std::chrono::milliseconds timeout);

        bool isClosed() const;
        size_t getQueuedCount() const;

    private:
        friend class EventStream;
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::string> queue;
        bool closed = false;
    };

    explicit EventStream (size_t capacityPerSubscriber = 64);
    ~EventStream();

    /** A new connection's queue. When `maximumOpen` connections are open already, the oldest
        are closed to make room (their readers see isClosed). A closed stream hands out a
        closed subscriber. Any thread. */
    std::shared_ptr<Subscriber> subscribe (size_t maximumOpen = SIZE_MAX);
    void unsubscribe (const std::shared_ptr<Subscriber>& subscriber);

    /** Queues a message for every open connection. Any thread; never blocks on a reader. */
    void publish (const std::string& message);

    /** Counts a message its sender dropped without building it, because nobody listened. */
    void countDropped();

    /** Wakes and closes every connection and refuses new ones. Any thread. */
    void close();

    size_t getSubscriberCount() const;
    /** Connections opened since the stream was made (closed ones included): a change tells
        that a page has connected since it was last read. Any thread. */
    size_t getSubscriptionCount() const;
    size_t getDroppedCount() const;
    size_t getCapacity() const noexcept { return capacity; }

private:
    const size_t capacity;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    size_t dropped = 0;
    size_t subscriptions = 0;
    bool closed = false;
};
} // namespace deze::platform
