#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace deze::platform
{
/** A message's place in what its page sent: the page's own id (made anew on each load) and
    the message's number, counted from 0 across its native calls and events. */
struct MessagePlace
{
    std::string page;
    std::uint64_t number = 0;

    /** Reads "<page>:<number>" (the page id 8 to 64 letters, digits or '-'); nothing for
        anything else, which is then handed on as it comes. */
    static std::optional<MessagePlace> parse (const std::string& text);
};

/** Hands on each page's messages in the order the page sent them. A browser sends a page's
    requests over several connections at once, so two calls made one after the other (a knob's
    last two values) can reach the server the other way round; the thread serving each waits
    here until every earlier message of its page has been handed on. A message that never
    comes (its request cut before its body arrived) holds the later ones up for at most
    `gapWait`; after that they go on in their order, and it goes at once if it still comes.
    Thread-safe. */
class MessageOrder
{
public:
    explicit MessageOrder (std::chrono::milliseconds gapWait = std::chrono::seconds (3), std::size_t pagesKept = 16);

    /** Blocks until every earlier message of `place.page` has passed, the gap wait has run
        out, or close() was called. */
    void waitForTurn (const MessagePlace& place);

    /** The message at `place` has been handed on (or refused): later ones may go. */
    void passed (const MessagePlace& place);

    /** Lets every waiting message go, now and from now on. */
    void close();

    /** Messages waiting for their turn now, of every page. */
    int waitingCount();

private:
    struct Page
    {
        std::uint64_t next = 0;               // the first number not passed yet
        std::set<std::uint64_t> ahead;        // numbers past `next` that have passed
        std::multiset<std::uint64_t> waiting; // numbers waiting for their turn
        std::uint64_t lastUse = 0;
    };

    Page& pageFor (const std::string& id);
    static void advance (Page& page);

    const std::chrono::milliseconds gapWait;
    const std::size_t pagesKept;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Page> pages;
    std::uint64_t uses = 0;
    bool closed = false;
};
} // namespace deze::platform
