// A page's calls and events reach the message thread in the order the page sent them, however
// the browser's connections deliver them: a message waits for every earlier one of its page,
// a refused or lost one holds up the rest only for the gap wait, and pages are apart.

#include "platform/bridge/MessageOrder.h"
#include "tests/platform/BridgeTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

using namespace deze::platform;
using namespace std::chrono_literals;

namespace
{
// Messages of one page that arrive in `arrival` order, each on its own thread as on the
// server's workers; each records its number once its turn came and then passes.
std::vector<std::uint64_t> handOn (MessageOrder& order, const std::vector<std::uint64_t>& arrival,
                                   const std::string& page = "page-0001")
{
    std::mutex mutex;
    std::vector<std::uint64_t> handedOn;
    std::vector<std::thread> threads;
    for (const auto number : arrival)
    {
        const auto waitingBefore = order.waitingCount();
        threads.emplace_back (
            [&, number]
            {
                const MessagePlace place{page, number};
                order.waitForTurn (place);
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    handedOn.push_back (number);
                }
                order.passed (place);
            });
        // The next one arrives once this one waits or has gone on.
        deze::test::pumpUntil (
            [&]
            {
                const std::lock_guard<std::mutex> lock (mutex);
                return order.waitingCount() > waitingBefore ||
                       std::find (handedOn.begin(), handedOn.end(), number) != handedOn.end();
            },
            60s);
    }
    for (auto& thread : threads)
        thread.join();
    return handedOn;
}
} // namespace

TEST (MessageOrder, MessagesGoInTheOrderThePageSentThemWhateverOrderTheyArriveIn)
{
    const std::vector<std::vector<std::uint64_t>> arrivals = {
        {0, 1, 2, 3}, {1, 0}, {3, 2, 1, 0}, {2, 0, 3, 1}, {1, 3, 0, 2},
    };
    for (const auto& arrival : arrivals)
    {
        MessageOrder order (60s);
        std::vector<std::uint64_t> sorted (arrival);
        std::sort (sorted.begin(), sorted.end());
        EXPECT_EQ (handOn (order, arrival), sorted) << ::testing::PrintToString (arrival);
    }
}

TEST (MessageOrder, AMessageThatNeverComesHoldsTheRestUpOnlyForTheGapWaitAndGoesAtOnceIfItStillComes)
{
    MessageOrder order (50ms);
    // 0 and 1 are lost on their way: 2 goes on once the gap wait ran out, and 3 follows it.
    EXPECT_EQ (handOn (order, {2}), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ (handOn (order, {3}), (std::vector<std::uint64_t>{3}));
    // 1 comes after all: it is not held behind anything.
    EXPECT_EQ (handOn (order, {1}), (std::vector<std::uint64_t>{1}));
}

TEST (MessageOrder, ARefusedMessageHoldsNothingUpAndPagesAreApart)
{
    MessageOrder order (60s);
    // 1 was refused before its turn (passed without waiting): 2 follows 0 directly.
    order.passed ({"page-0001", 1});
    EXPECT_EQ (handOn (order, {2, 0}), (std::vector<std::uint64_t>{0, 2}));
    // Another page (a reload) counts from 0 on its own.
    EXPECT_EQ (handOn (order, {0, 1}, "page-0002"), (std::vector<std::uint64_t>{0, 1}));
    // close() lets a waiting message go.
    std::thread waiting ([&] { order.waitForTurn ({"page-0003", 5}); });
    deze::test::pumpUntil ([&] { return order.waitingCount() == 1; }, 60s);
    order.close();
    waiting.join();
    EXPECT_EQ (order.waitingCount(), 0);
}

TEST (MessageOrder, OnlyAPageIdAndANumberArePlaces)
{
    const struct
    {
        const char* text;
        bool valid;
    } cases[] = {
        {"0123abcd:0", true},   {"0123abcd:18446744073", true},
        {"0123abc:1", false},   {"0123abcd:", false},
        {"0123abcd", false},    {":1", false},
        {"0123abcd:-1", false}, {"0123abcd:1x", false},
        {"0123 abcd:1", false}, {"0123abcd:99999999999999999999", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (MessagePlace::parse (c.text).has_value(), c.valid) << c.text;
    EXPECT_EQ (MessagePlace::parse ("0123abcd:42")->number, 42u);
}
