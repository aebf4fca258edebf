/*
 * Copies each published message into a bounded queue per subscriber, which a consumer empties by
 * blocking in next(). The stream's mutex guards the subscriber list and the counters, while each
 * subscriber's own mutex guards its queue and closed flag. Where both are held, the stream's is
 * taken first. A closed subscriber loses what it had queued and never reopens.
 */
#include "platform/bridge/EventStream.h"

#include <algorithm>

namespace deze::platform
{
std::optional<std::string> EventStream::Subscriber::next (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock (mutex);
    // The predicate absorbs spurious wake-ups. A time-out and a closed subscriber both return
    // nothing, so the caller needs isClosed() to tell them apart.
    wake.wait_for (lock, timeout, [this] { return closed || !queue.empty(); });
    if (closed || queue.empty())
        return std::nullopt;

    auto message = std::move (queue.front());
    queue.pop_front();
    return message;
}

bool EventStream::Subscriber::isClosed() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return closed;
}

size_t EventStream::Subscriber::getQueuedCount() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return queue.size();
}

EventStream::EventStream (size_t capacityPerSubscriber)
    : capacity (std::max<size_t> (1, capacityPerSubscriber))
{
}

EventStream::~EventStream()
{
    close();
}

std::shared_ptr<EventStream::Subscriber> EventStream::subscribe (size_t maximumOpen)
{
    auto subscriber = std::make_shared<Subscriber>();
    std::vector<std::shared_ptr<Subscriber>> evicted;
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (closed)
        {
            // No other thread has this subscriber yet, so its mutex is not needed.
            subscriber->closed = true;
            return subscriber;
        }
        // The newest connection wins: a page that reloads opens a new stream while its old
        // ones may not be noticed gone for seconds, so the oldest make room.
        const size_t keep = std::max<size_t> (1, maximumOpen) - 1;
        // With maximumOpen 3, keep is 2: of three open streams the oldest goes, and the new one
        // makes three again. A maximum of 0 acts as 1.
        while (subscribers.size() > keep)
        {
            evicted.push_back (subscribers.front());
            subscribers.erase (subscribers.begin());
        }
        subscribers.push_back (subscriber);
        ++subscriptions;
    }
    // Already off the list, these get no further messages, so they can be closed without holding
    // up the stream's mutex.
    for (auto& old : evicted)
    {
        std::lock_guard<std::mutex> subscriberLock (old->mutex);
        old->closed = true;
        old->queue.clear();
        old->wake.notify_all();
    }
    return subscriber;
}

// Does not close the subscriber or wake its next(); one already evicted is simply not found.
void EventStream::unsubscribe (const std::shared_ptr<Subscriber>& subscriber)
{
    std::lock_guard<std::mutex> lock (mutex);
    subscribers.erase (std::remove (subscribers.begin(), subscribers.end(), subscriber), subscribers.end());
}

void EventStream::publish (const std::string& message)
{
    std::lock_guard<std::mutex> lock (mutex);
    if (closed || subscribers.empty())
    {
        // Counted once and not kept for later subscribers.
        ++dropped;
        return;
    }

    for (auto& subscriber : subscribers)
    {
        {
            std::lock_guard<std::mutex> subscriberLock (subscriber->mutex);
            // At capacity 2, a queue of A, B that receives C becomes B, C, and the drop count
            // rises by one for this subscriber.
            if (subscriber->queue.size() >= capacity)
            {
                subscriber->queue.pop_front();
                ++dropped;
            }
            subscriber->queue.push_back (message);
        }
        subscriber->wake.notify_one();
    }
}

void EventStream::countDropped()
{
    std::lock_guard<std::mutex> lock (mutex);
    ++dropped;
}

void EventStream::close()
{
    std::vector<std::shared_ptr<Subscriber>> toClose;
    {
        std::lock_guard<std::mutex> lock (mutex);
        closed = true;
        // Leaves the list empty, so a repeated close(), such as the destructor's, has nobody left
        // to wake.
        toClose.swap (subscribers);
    }

    for (auto& subscriber : toClose)
    {
        {
            std::lock_guard<std::mutex> subscriberLock (subscriber->mutex);
            subscriber->closed = true;
            subscriber->queue.clear();
        }
        subscriber->wake.notify_all();
    }
}

size_t EventStream::getSubscriberCount() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return subscribers.size();
}

size_t EventStream::getSubscriptionCount() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return subscriptions;
}

size_t EventStream::getDroppedCount() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return dropped;
}
} // namespace deze::platform
