/*
 * Keeps one counter per page, `next`, and blocks a thread until its message's number is no greater
 * than that. A thread calls waitForTurn before it hands its message on and passed afterwards;
 * passed moves `next` forward and wakes the waiters, which share one condition variable across the
 * pages. Both reach their page through pageFor, which adds and evicts entries and so must run
 * under the mutex.
 */
#include "platform/bridge/MessageOrder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace deze::platform
{
std::optional<MessagePlace> MessagePlace::parse (const std::string& text)
{
    // At most 19 digits are taken: the largest such number, 9999999999999999999, still fits in 64
    // bits, so strtoull cannot overflow. A second colon fails the digit check.
    const auto colon = text.find (':');
    if (colon == std::string::npos || colon < 8 || colon > 64 || colon + 1 >= text.size() ||
        text.size() - colon - 1 > 19)
        return std::nullopt;
    const auto id = text.substr (0, colon);
    if (!std::all_of (id.begin(), id.end(), [] (unsigned char c) { return std::isalnum (c) || c == '-'; }))
        return std::nullopt;
    const auto digits = text.substr (colon + 1);
    if (!std::all_of (digits.begin(), digits.end(), [] (unsigned char c) { return std::isdigit (c); }))
        return std::nullopt;
    return MessagePlace{id, std::strtoull (digits.c_str(), nullptr, 10)};
}

MessageOrder::MessageOrder (std::chrono::milliseconds gapWaitToUse, std::size_t pagesKeptToUse)
    : gapWait (gapWaitToUse)
    , pagesKept (std::max<std::size_t> (1, pagesKeptToUse))
{
}

MessageOrder::Page& MessageOrder::pageFor (const std::string& id)
{
    auto found = pages.find (id);
    if (found == pages.end())
    {
        // A reload brings a new page id; the least recently heard page nobody waits on goes.
        if (pages.size() >= pagesKept)
        {
            // A page with waiters is never evicted, because their threads keep a reference to its
            // entry while they sleep. If every page has some, the map grows past `pagesKept`.
            auto oldest = pages.end();
            for (auto it = pages.begin(); it != pages.end(); ++it)
                if (it->second.waiting.empty() &&
                    (oldest == pages.end() || it->second.lastUse < oldest->second.lastUse))
                    oldest = it;
            if (oldest != pages.end())
                pages.erase (oldest);
        }
        found = pages.emplace (id, Page{}).first;
    }
    found->second.lastUse = ++uses;
    return found->second;
}

void MessageOrder::advance (Page& page)
{
    // With `next` 5 and `ahead` {3, 5, 6, 8}, the 3 is dropped, 5 and 6 take `next` to 7, and 8
    // stays.
    while (!page.ahead.empty() && *page.ahead.begin() <= page.next)
    {
        if (*page.ahead.begin() == page.next)
            ++page.next;
        page.ahead.erase (page.ahead.begin());
    }
}

void MessageOrder::waitForTurn (const MessagePlace& place)
{
    std::unique_lock<std::mutex> lock (mutex);
    auto& page = pageFor (place.page);
    const auto mine = page.waiting.insert (place.number);
    const auto myTurn = [&] { return closed || page.next >= place.number; };
    while (!myTurn())
    {
        if (changed.wait_for (lock, gapWait, myTurn))
            break;
        // Earlier messages that have not come by now are given up: the lowest of those
        // waiting goes on, and the rest follow it in their order.
        page.next = std::max (page.next, *page.waiting.begin());
        // With `next` 3, `ahead` {4} and 6 and 7 waiting, `next` has just become 6 and the 4 is
        // discarded here; 7 still waits for 6 to pass or for another gap wait.
        advance (page);
        changed.notify_all();
    }
    page.waiting.erase (mine);
}

void MessageOrder::passed (const MessagePlace& place)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto& page = pageFor (place.page);
        // Passed before or given up, so no waiter depends on it.
        if (place.number < page.next)
            return;
        page.ahead.insert (place.number);
        advance (page);
    }
    changed.notify_all();
}

void MessageOrder::close()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        closed = true;
    }
    changed.notify_all();
}

int MessageOrder::waitingCount()
{
    const std::lock_guard<std::mutex> lock (mutex);
    int count = 0;
    for (const auto& entry : pages)
        count += (int) entry.second.waiting.size();
    return count;
}
} // namespace deze::platform
